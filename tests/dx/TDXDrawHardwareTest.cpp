// The display's choice of 3-D device: the hardware device where one can be made (here Mesa's
// llvmpipe, taken as hardware by the switch), the software device silently otherwise, and the
// fall-back when a hardware device fails while running.
#include "app/TApplication.h"
#include "dx/TDXDraw.h"
#include "support/QtEnvironment.h"

#include "DisplayFixture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QVBoxLayout>

#include <cstdlib>

MORVATH_QT_TEST_ENVIRONMENT;

namespace {

GlesDeviceOptions Accepting()
{
    GlesDeviceOptions o;
    o.acceptSoftwareRenderer = true;
    return o;
}

class TDXDrawHardwareTest : public DisplayFixture {
protected:
    void SetUp() override
    {
        MakeDisplay(Accepting);
        // As the demo's surface handler: bilinear sampling on a hardware device.
        draw->OnInitializeSurface = [this](QObject*) {
            events.push_back("surface");
            if (draw->ActiveOptions().Has(doHardware))
                draw->D3DRMDevice->SetTextureQuality(D3DRMTEXTURE_LINEAR);
        };
    }
    // Skips only where the machine has no EGL at all.
    bool NoEgl() const { return draw->HardwareReason().rfind("no EGL display", 0) == 0; }
};

#define HARDWARE_OR_SKIP()                                                                            \
    do {                                                                                              \
        if (!draw->ActiveOptions().Has(doHardware)) {                                                 \
            if (NoEgl())                                                                              \
                GTEST_SKIP() << "no EGL on this machine: " << draw->HardwareReason();                 \
            FAIL() << "no hardware device: " << draw->HardwareReason();                               \
        }                                                                                             \
    } while (0)

TEST_F(TDXDrawHardwareTest, HardwareDeviceWithItsOwnColourModel)
{
    draw->SetOptions(kStored.Without(doRGB));  // Mono asked of a software device only
    ShowAndSettle();
    HARDWARE_OR_SKIP();
    EXPECT_TRUE(draw->D3DRMDevice->IsHardware());
    EXPECT_EQ(draw->ActiveOptions().Bits(),
              TDXDrawOptions({doCenter, do3D, doHardware, doRetainedMode, doZBuffer, doRGB, doDither}).Bits());
    EXPECT_EQ(draw->D3DRMDevice->GetColorModel(), D3DRMCOLORMODEL::RGB);
    EXPECT_EQ(draw->D3DRMDevice->GetTextureQuality(), D3DRMTEXTURE_LINEAR);
    EXPECT_TRUE(boxes.empty());
    // A frame lands in the back buffer: the scene's background, set to a colour of its own.
    draw->Scene->SetSceneBackground(0xff3366cc);
    ASSERT_TRUE(draw->CanDraw());
    draw->Render();
    EXPECT_EQ(draw->Surface->Pixels(5, 5), 0xff3366ccu & 0xffffffu);
}

TEST_F(TDXDrawHardwareTest, ResizeMakesANewHardwareDeviceWithBilinearSampling)
{
    ShowAndSettle();
    HARDWARE_OR_SKIP();
    auto old = draw->D3DRMDevice;
    events.clear();
    form->resize(300, 200);
    QCoreApplication::processEvents();
    EXPECT_EQ(events, (std::vector<std::string>{"surface"}));
    ASSERT_NE(draw->D3DRMDevice, old);
    EXPECT_TRUE(draw->D3DRMDevice->IsHardware());
    EXPECT_TRUE(draw->ActiveOptions().Has(doHardware));
    EXPECT_EQ(draw->D3DRMDevice->GetWidth(), 300);
    EXPECT_EQ(draw->D3DRMDevice->GetTextureQuality(), D3DRMTEXTURE_LINEAR);
    draw->Scene->SetSceneBackground(0xff00ff00);
    ASSERT_TRUE(draw->CanDraw());
    draw->Render();
    EXPECT_EQ(draw->Surface->Pixels(299, 199), 0x00ff00u);
}

// Every way the hardware device cannot be had ends in the software device, without a message.
TEST_F(TDXDrawHardwareTest, SoftwareDeviceWhenNoHardwareDeviceCanBeMade)
{
    struct Case {
        const char* what;
        std::function<GlesDeviceOptions()> options;
        TDXDrawOptions stored;
    };
    const Case cases[] = {
        {"no EGL display", [] {
             GlesDeviceOptions o = Accepting();
             o.tryDevicePlatform = o.trySurfacelessPlatform = false;
             return o;
         }, kStored},
        {"no context", [] {
             GlesDeviceOptions o = Accepting();
             o.contextMajorVersion = 99;
             return o;
         }, kStored},
        {"hardware not ticked", Accepting, kStored.Without(doHardware)},
        {"system memory", Accepting, kStored.With(doSystemMemory)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TDXDraw::HardwareOptions = c.options;
        TDXDraw d;
        d.resize(64, 48);
        d.SetOptions(c.stored);
        int surfaces = 0;
        d.OnInitializeSurface = [&](QObject*) { ++surfaces; };
        d.Initialize();
        ASSERT_TRUE(d.Initialized());
        EXPECT_FALSE(d.D3DRMDevice->IsHardware());
        EXPECT_FALSE(d.ActiveOptions().Has(doHardware));
        EXPECT_EQ(d.D3DRMDevice->GetColorModel(), D3DRMCOLORMODEL::RGB);
        EXPECT_EQ(surfaces, 1);
        EXPECT_TRUE(d.CanDraw());
        d.Render();
    }
    EXPECT_TRUE(boxes.empty());
}

// The real thing behind "no EGL display", run only by its own ctest entry, with libglvnd pointed
// at no vendor library (tests/CMakeLists.txt): the display makes its software device, silently,
// and the reason is the one the hardware tests skip on.
using WithoutEgl = TDXDrawHardwareTest;

TEST_F(WithoutEgl, TheDisplayMakesItsSoftwareDevice)
{
    if (!std::getenv("__EGL_VENDOR_LIBRARY_FILENAMES"))
        GTEST_SKIP() << "run by ctest with EGL's vendor libraries taken away";
    TDXDraw::HardwareOptions = nullptr;  // the defaults, as the program uses them
    setenv(kAcceptSoftwareGl, "1", 1);
    ShowAndSettle();
    unsetenv(kAcceptSoftwareGl);
    ASSERT_TRUE(draw->Initialized());
    EXPECT_TRUE(NoEgl()) << draw->HardwareReason();
    EXPECT_FALSE(draw->ActiveOptions().Has(doHardware));
    EXPECT_FALSE(draw->D3DRMDevice->IsHardware());
    EXPECT_TRUE(boxes.empty());
    // And it draws: a frame of the scene's background lands in the back buffer.
    draw->Scene->SetSceneBackground(0xff3366cc);
    ASSERT_TRUE(draw->CanDraw());
    draw->Render();
    EXPECT_EQ(draw->Surface->Pixels(5, 5), 0x3366ccu);
}

TEST_F(TDXDrawHardwareTest, EightBitsHaveNoHardwareDeviceSixteenAndThirtyTwoDo)
{
    TDXDraw::DriverLookup = [](const std::optional<TGUID>&) {
        return TDXDraw::DriverInfo{{{640, 480, 8}, {640, 480, 16}, {640, 480, 24}, {640, 480, 32}},
                                   QGuiApplication::primaryScreen()};
    };
    for (int bits : {8, 16, 24, 32}) {
        SCOPED_TRACE(bits);
        TDXDraw d;
        d.Display.SetWidth(640);
        d.Display.SetHeight(480);
        d.Display.SetBitCount(bits);
        d.SetOptions(kStored.With(doFullScreen));
        d.Initialize();
        ASSERT_TRUE(d.Initialized());
        EXPECT_EQ(BitsPerPixel(d.Surface->Format()), bits);
        if (bits == 8) {
            EXPECT_FALSE(d.ActiveOptions().Has(doHardware));
            EXPECT_FALSE(d.D3DRMDevice->IsHardware());
        } else {
            if (!d.ActiveOptions().Has(doHardware) && d.HardwareReason().rfind("no EGL display", 0) == 0)
                GTEST_SKIP() << "no EGL on this machine";
            EXPECT_TRUE(d.ActiveOptions().Has(doHardware)) << d.HardwareReason();
        }
        d.Finalize();
    }
}

// A hardware device that fails while running: that frame is drawn in software, the reason goes
// once to standard error, and before the next frame the surface is made again with a software
// device ("Device: Software" from then on), which a later resize keeps.
TEST_F(TDXDrawHardwareTest, AFailingHardwareDeviceFallsBackToSoftwareOnce)
{
    ShowAndSettle();
    HARDWARE_OR_SKIP();
    ASSERT_TRUE(draw->CanDraw());
    draw->Render();
    ASSERT_TRUE(LoseGlesContextForTest(*draw->D3DRMDevice));
    events.clear();
    draw->Scene->SetSceneBackground(0xff102030);
    ::testing::internal::CaptureStderr();
    draw->Render();
    EXPECT_EQ(draw->Surface->Pixels(3, 3), 0x102030u) << "the failing frame went on in software";
    ASSERT_TRUE(draw->CanDraw());
    form->resize(200, 150);
    QCoreApplication::processEvents();
    ASSERT_TRUE(draw->CanDraw());
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(events, (std::vector<std::string>{"surface", "surface"}));
    EXPECT_FALSE(draw->ActiveOptions().Has(doHardware));
    EXPECT_FALSE(draw->D3DRMDevice->IsHardware());
    EXPECT_EQ(draw->D3DRMDevice->GetTextureQuality(), D3DRMTEXTURE_NEAREST);
    EXPECT_NE(said.find("The hardware 3-D device failed (the GL context was lost)"), std::string::npos) << said;
    EXPECT_EQ(said.find("failed", said.find("failed") + 1), std::string::npos) << "said once: " << said;
    EXPECT_TRUE(boxes.empty());
}

} // namespace
