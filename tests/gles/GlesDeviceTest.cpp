// The hardware device itself: what it is made of, when it cannot be made, and what it does when
// its context goes away.
#include "GlesFixture.h"

#include "retained/DeviceBackEnd.h"
#include "retained/gles/EglContext.h"
#include "retained/gles/GlesDevice.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using rendertest::Scene;
using rendertest::Square;

// A 32 x 32 X8R8G8B8 target over `memory`.
RenderTarget Target32(std::vector<std::byte>& memory)
{
    memory.assign(32 * 32 * 4, std::byte{});
    RenderTarget t;
    t.pixels = memory.data();
    t.width = t.height = 32;
    t.pitch = 32 * 4;
    return t;
}

TEST(GlesDeviceTest, IsHardwareWithTheRgbModelAndNamesItsRenderer)
{
    Scene s(32, 32, PixelFormat::X8R8G8B8, DeviceOptions{D3DRMCOLORMODEL::Mono, true, true});
    GLES_DEVICE_OR_SKIP(s, (DeviceOptions{D3DRMCOLORMODEL::Mono, true, true}));
    EXPECT_TRUE(s.device->IsHardware());
    EXPECT_EQ(s.device->GetColorModel(), D3DRMCOLORMODEL::RGB) << "taken with its own colour model";
    EXPECT_FALSE(s.device->RendererName().empty());
    EXPECT_TRUE(s.device->DepthBuffer().empty()) << "the depth lives in GL";
    EXPECT_FALSE(s.device->Lost());
}

TEST(GlesDeviceTest, SoftwareRenderersCountOnlyWithTheSwitch)
{
    for (const char* name : {"llvmpipe (LLVM 15.0.6, 256 bits)", "softpipe", "Software Rasterizer", "swrast"})
        EXPECT_TRUE(IsSoftwareRenderer(name)) << name;
    for (const char* name : {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0)", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)"})
        EXPECT_FALSE(IsSoftwareRenderer(name)) << name;

    // Without the switch, on a machine whose only renderer is software, no device is made.
    std::string accepting, refusing;
    std::vector<std::byte> memory;
    const RenderTarget t = Target32(memory);
    Ref<IDirect3DRMDevice> with = CreateGlesDevice(t, {}, glestest::Accepting(), &accepting);
    if (!with && glestest::NoEglAtAll(accepting))
        GTEST_SKIP() << "no EGL on this machine: " << accepting;
    ASSERT_TRUE(with) << accepting;
    const bool softwareOnly = IsSoftwareRenderer(with->RendererName());
    Ref<IDirect3DRMDevice> without = CreateGlesDevice(t, {}, GlesDeviceOptions{}, &refusing);
    if (softwareOnly) {
        EXPECT_FALSE(without);
        EXPECT_NE(refusing.find("software"), std::string::npos) << refusing;
    }
}

// Whether a GL driver's renderer has been loaded into this process (Mesa's drivers and the
// compiler llvmpipe runs on).
bool RendererLoaded()
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        for (const char* lib : {"_dri.so", "libgallium", "libLLVM"})
            if (line.find(lib) != std::string::npos)
                return true;
    return false;
}

TEST(GlesDeviceTest, RefusingOnlySoftwareDevicesLoadsNoRenderer)
{
    // A program told "no hardware here" by the device platform must not pay for a software
    // renderer's tens of megabytes just to refuse it. (Each test runs in a process of its own.)
    ASSERT_FALSE(RendererLoaded()) << "nothing drawn yet";
    std::vector<std::byte> memory;
    const RenderTarget t = Target32(memory);
    std::string why;
    Ref<IDirect3DRMDevice> device = CreateGlesDevice(t, {}, GlesDeviceOptions{}, &why);
    if (device)
        GTEST_SKIP() << "this machine has a hardware renderer: " << device->RendererName();
    if (glestest::NoEglAtAll(why))
        GTEST_SKIP() << "no EGL on this machine: " << why;
    EXPECT_FALSE(RendererLoaded()) << why;
}

// Run only by its own ctest entry, with libglvnd pointed at no vendor library
// (tests/CMakeLists.txt): no device, no renderer loaded, and the reason is the one every
// hardware test skips on, and only on.
TEST(WithoutEgl, NoDeviceAndTheReasonTheTestsSkipOn)
{
    if (!std::getenv("__EGL_VENDOR_LIBRARY_FILENAMES"))
        GTEST_SKIP() << "run by ctest with EGL's vendor libraries taken away";
    std::vector<std::byte> memory;
    const RenderTarget t = Target32(memory);
    std::string reason;
    EXPECT_FALSE(CreateGlesDevice(t, {}, glestest::Accepting(), &reason));
    EXPECT_TRUE(glestest::NoEglAtAll(reason)) << reason;
    EXPECT_FALSE(RendererLoaded()) << reason;
}

TEST(GlesDeviceTest, NotMadeWithoutDisplayContextOrForEightBits)
{
    std::vector<std::byte> memory;
    const RenderTarget t = Target32(memory);
    std::string reason;

    GlesDeviceOptions noPlatform = glestest::Accepting();
    noPlatform.tryDevicePlatform = noPlatform.trySurfacelessPlatform = false;
    EXPECT_FALSE(CreateGlesDevice(t, {}, noPlatform, &reason));
    EXPECT_EQ(reason, "no EGL display");

    GlesDeviceOptions noContext = glestest::Accepting();
    noContext.contextMajorVersion = 99;
    EXPECT_FALSE(CreateGlesDevice(t, {}, noContext, &reason));
    EXPECT_FALSE(reason.empty());

    RenderTarget eight = t;
    eight.format = PixelFormat::Indexed8;
    eight.pitch = 32;
    EXPECT_FALSE(CreateGlesDevice(eight, {}, glestest::Accepting(), &reason));
    EXPECT_NE(reason.find("8-bit"), std::string::npos) << reason;
}

// A clear alone lands in the target at the device's update, as the display's Render does it.
TEST(GlesDeviceTest, AClearLandsAtTheUpdate)
{
    Scene s(16, 8, PixelFormat::R5G6B5);
    GLES_DEVICE_OR_SKIP(s, DeviceOptions{});
    s.root->SetSceneBackground(0xff204080);
    s.viewport->Clear();
    s.device->Update();
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(s.Raw(x, y), PackPixel(PixelFormat::R5G6B5, {0x20, 0x40, 0x80})) << x << ", " << y;
}

// Without a clear, the old depth stays, as on the software device.
TEST(GlesDeviceTest, DepthStaysWithoutAClear)
{
    Scene s;
    GLES_DEVICE_OR_SKIP(s, DeviceOptions{});
    s.Add(Square(0, 0, 10, 2, 0xffffffff), D3DRMRENDER_UNLITFLAT);
    s.Draw();
    s.Add(Square(0, 0, 12, 3, 0xffff0000), D3DRMRENDER_UNLITFLAT);
    s.viewport->Render(s.root.get());
    s.device->Update();
    EXPECT_EQ(s.Color(32, 32), (Rgb8{255, 255, 255}));
    EXPECT_EQ(s.Color(18, 32), (Rgb8{255, 0, 0}));
}

// The context goes away: the device says so with a reason, and from the next frame on draws in
// software, the same picture as the software device.
TEST(GlesDeviceTest, ALostContextIsReportedAndDrawingGoesOnInSoftware)
{
    Scene soft, hard;
    GLES_DEVICE_OR_SKIP(hard, DeviceOptions{});
    for (Scene* s : {&soft, &hard}) {
        s->Add(rendertest::Sphere(16, 8, 2.5f, 0xffd08040), D3DRMRENDER_GOURAUD, {0, 0, 9});
        s->Light(D3DRMLIGHT_DIRECTIONAL, 1, 1, 1, {0.3f, -0.4f, 1});
    }
    hard.Draw();
    hard.device->Update();
    ASSERT_TRUE(LoseGlesContextForTest(*hard.device));
    hard.Draw();  // the failing frame: reported, nothing drawn into memory that is not there
    hard.device->Update();
    EXPECT_TRUE(hard.device->Lost());
    EXPECT_NE(hard.device->LostReason().find("lost"), std::string::npos) << hard.device->LostReason();
    EXPECT_TRUE(hard.device->IsHardware()) << "it was made as one";
    EXPECT_EQ(hard.device->BackEnd(), nullptr);
    soft.Draw();
    hard.Draw();
    hard.device->Update();
    EXPECT_EQ(rendertest::Encode(hard.target), rendertest::Encode(soft.target));
}

// Devices come and go (every resize makes a new one); each has its own context and none
// disturbs another's picture.
TEST(GlesDeviceTest, SeveralDevicesKeepTheirOwnPictures)
{
    Scene a(48, 32), b(32, 48, PixelFormat::B8G8R8);
    GLES_DEVICE_OR_SKIP(a, DeviceOptions{});
    GLES_DEVICE_OR_SKIP(b, DeviceOptions{});
    a.Add(Square(0, 0, 10, 2, 0xff00ff00), D3DRMRENDER_UNLITFLAT);
    b.Add(Square(0, 0, 10, 2, 0xffff0000), D3DRMRENDER_UNLITFLAT);
    for (int i = 0; i < 3; ++i) {
        a.Draw();
        b.Draw();
        Scene c(20, 20);
        GLES_DEVICE_OR_SKIP(c, DeviceOptions{});
        c.Draw();
    }
    a.device->Update();
    b.device->Update();
    EXPECT_EQ(a.Color(24, 16), (Rgb8{0, 255, 0}));
    EXPECT_EQ(b.Color(16, 24), (Rgb8{255, 0, 0}));
}

} // namespace
