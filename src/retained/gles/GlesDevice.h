// The hardware 3-D device: the scene drawn by OpenGL ES 3 on an EGL context of its own, the
// image brought back into the target in the target's own pixel format.
#pragma once

#include "retained/Device.h"

#include <string>

struct GlesDeviceOptions {
    // Takes a software GL renderer (llvmpipe, softpipe, swrast) as if it were hardware.
    bool acceptSoftwareRenderer = false;
    // The GL ES major version asked of EGL; tests ask for one no driver has.
    int contextMajorVersion = 3;
    // Names the platforms tried, in order; tests leave some out.
    bool tryDevicePlatform = true;
    bool trySurfacelessPlatform = true;

    // The defaults, with acceptSoftwareRenderer from the environment (see kAcceptSoftwareGl).
    static GlesDeviceOptions FromEnvironment();
};

// The environment variable that, set to 1, takes a software GL renderer as hardware.
inline constexpr const char* kAcceptSoftwareGl = "MORVATH_ACCEPT_SOFTWARE_GL";

// A hardware device for the target, or null with the reason when none can be made: no EGL,
// no context, only a software renderer, a target of 8 bits or beyond the driver's sizes, or a
// first frame that does not come back as drawn.
Ref<IDirect3DRMDevice> CreateGlesDevice(const RenderTarget& target, const DeviceOptions& options,
                                        const GlesDeviceOptions& gles, std::string* reason = nullptr);

// Test seam: makes a hardware device's context go away, as a lost one would. False for any
// other device.
bool LoseGlesContextForTest(IDirect3DRMDevice& device);
