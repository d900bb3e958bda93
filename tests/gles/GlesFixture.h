// Scenes drawn by the software device and by the hardware device, and how two pictures differ.
#pragma once

#include "RenderFixture.h"

#include "retained/gles/GlesDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace glestest {

// The switch the tests run with: llvmpipe counts as hardware here.
inline GlesDeviceOptions Accepting()
{
    GlesDeviceOptions o;
    o.acceptSoftwareRenderer = true;
    return o;
}

// Only a machine without any EGL display skips; anything else that fails is a failure.
inline bool NoEglAtAll(const std::string& reason) { return reason.rfind("no EGL display", 0) == 0; }

// Puts a hardware device (and a viewport on it) in place of the scene's software device.
// Empty string on success, else the reason.
inline std::string MakeHardware(rendertest::Scene& s, const DeviceOptions& options,
                                const GlesDeviceOptions& gles = Accepting())
{
    std::string reason;
    Ref<IDirect3DRMDevice> device = CreateGlesDevice(s.target, options, gles, &reason);
    if (!device)
        return reason.empty() ? "no device" : reason;
    const D3DRMTEXTUREQUALITY q = s.device->GetTextureQuality();
    s.device = device;
    s.device->SetTextureQuality(q);
    s.viewport.reset();
    s.d3drm.CreateViewport(s.device, s.camera, 0, 0, s.target.width, s.target.height, s.viewport);
    s.viewport->SetBack(5000);
    return {};
}

#define GLES_DEVICE_OR_SKIP(scene, options)                                                   \
    do {                                                                                      \
        const std::string why_ = glestest::MakeHardware(scene, options);                      \
        if (!why_.empty()) {                                                                  \
            if (glestest::NoEglAtAll(why_))                                                   \
                GTEST_SKIP() << "no EGL on this machine: " << why_;                           \
            FAIL() << "no hardware device: " << why_;                                         \
        }                                                                                     \
    } while (0)

// How two pictures of the same size and format differ. Colours compare in the format's own
// levels (5-6-5 levels on 16 bits, bytes otherwise).
struct Difference {
    int pixels = 0;
    int covered = 0;        // not background in the reference
    int coverage = 0;       // background in one picture only
    int colour = 0;         // covered in both, some channel off by more than the tolerance
    int largest = 0;        // largest channel difference where both are covered
};

inline void Levels(PixelFormat f, std::uint32_t raw, int (&out)[3])
{
    if (f == PixelFormat::R5G6B5) {
        out[0] = int(raw >> 11) & 31, out[1] = int(raw >> 5) & 63, out[2] = int(raw) & 31;
        return;
    }
    const Rgb8 c = UnpackPixel(f, raw);
    out[0] = c.r, out[1] = c.g, out[2] = c.b;
}

inline Difference Compare(const RenderTarget& reference, const RenderTarget& actual, std::uint32_t background,
                          int tolerance)
{
    Difference d;
    for (int y = 0; y < reference.height; ++y)
        for (int x = 0; x < reference.width; ++x) {
            const std::uint32_t a = reference.Read(x, y), b = actual.Read(x, y);
            ++d.pixels;
            const bool inA = a != background, inB = b != background;
            d.covered += inA;
            if (inA != inB) {
                ++d.coverage;
                continue;
            }
            int la[3], lb[3];
            Levels(reference.format, a, la);
            Levels(reference.format, b, lb);
            int worst = 0;
            for (int k = 0; k < 3; ++k)
                worst = std::max(worst, std::abs(la[k] - lb[k]));
            d.largest = std::max(d.largest, worst);
            d.colour += worst > tolerance;
        }
    return d;
}

inline std::ostream& operator<<(std::ostream& o, const Difference& d)
{
    return o << d.pixels << " pixels, " << d.covered << " covered; coverage differs at " << d.coverage
             << ", colour beyond tolerance at " << d.colour << ", largest channel difference " << d.largest;
}

} // namespace glestest
