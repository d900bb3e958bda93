/*
 * Checks a display component through its life: first showing, resize, failure at each set-up step,
 * loss of the primary surface, closing, and the plain calculations behind it. The fixture tests
 * show a window, let Qt deliver its events, then compare the logged handler names, the collected
 * message boxes and the component's objects with what is expected. The log is filled by handlers
 * installed before the window is shown, because the first showing is what starts initialisation.
 * Option derivation, mode search, image fitting and flip pacing are tested on plain values,
 * without a window.
 */
#include "app/Exception.h"
#include "app/TApplication.h"
#include "dx/TDXDraw.h"
#include "support/QtEnvironment.h"

#include "DisplayFixture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QVBoxLayout>

MORVATH_QT_TEST_ENVIRONMENT;

namespace {

// The same device on every machine: the software one (the hardware device's own tests are in
// TDXDrawHardwareTest).
class TDXDrawTest : public DisplayFixture {
protected:
    // The three handlers append their names to the event log, so a test can compare order and
    // count in one step. A test that replaces a handler has to push the name itself, or its log
    // comes up short.
    void SetUp() override
    {
        MakeDisplay([] {
            GlesDeviceOptions o;
            o.tryDevicePlatform = o.trySurfacelessPlatform = false;
            return o;
        });
        draw->OnInitializing = [this](QObject*) { events.push_back("initializing"); };
        draw->OnInitialize = [this](QObject*) { events.push_back("initialize"); };
        draw->OnInitializeSurface = [this](QObject*) { events.push_back("surface"); };
    }
};

} // namespace

TEST(TDXDrawOptionsTest, DerivationForEveryMember)
{
    // The options as the program set them, and the subset expected to take effect. For example,
    // without doFullScreen the third row loses doNoWindowChange, doAllowReboot, doAllowPalette256
    // and doFlip, and only doWaitVBlank remains.
    struct Case {
        TDXDrawOptions stored, active;
    };
    const Case cases[] = {
        // Windowed: the full-screen-only members go; doHardware always goes.
        {kStored, {doCenter, do3D, doRetainedMode, doSelectDriver, doZBuffer, doRGB, doMono, doDither}},
        {{doFullScreen, doNoWindowChange, doAllowReboot, doAllowPalette256, doFlip, doWaitVBlank},
         {doFullScreen, doNoWindowChange, doAllowReboot, doAllowPalette256, doFlip, doWaitVBlank}},
        {{doNoWindowChange, doAllowReboot, doAllowPalette256, doFlip, doWaitVBlank}, {doWaitVBlank}},
        // Without 3-D, every 3-D member goes.
        {{doHardware, doRetainedMode, doSelectDriver, doZBuffer, doRGB, doMono, doDither, doStretch}, {doStretch}},
        {{do3D, doHardware, doRetainedMode, doSelectDriver, doZBuffer, doRGB, doMono, doDither},
         {do3D, doRetainedMode, doSelectDriver, doZBuffer, doRGB, doMono, doDither}},
        // System memory cannot flip, even in full screen.
        {{doFullScreen, doSystemMemory, doFlip}, {doFullScreen, doSystemMemory}},
        {{doCenter, doStretch, doSystemMemory}, {doCenter, doStretch, doSystemMemory}},
        {{doFullScreen, do3D, doHardware}, {doFullScreen, do3D}},
        {{}, {}},
    };
    // Whole bit sets are compared, so an option wrongly kept fails just as one wrongly dropped
    // does.
    for (const Case& c : cases)
        EXPECT_EQ(DeriveActiveOptions(c.stored).Bits(), c.active.Bits()) << std::hex << c.stored.Bits();
    // Bit n is worth 1 << n.
    EXPECT_EQ(TDXDrawOptions({doFullScreen}).Bits(), 1u);
    // Pins the member's position: placing a new option ahead of doDither would shift its bit and
    // fail here.
    EXPECT_EQ(TDXDrawOptions({doDither}).Bits(), 1u << 16);
}

TEST(FindDisplayModeTest, ExactThenSameAspectThenLarger)
{
    // Several depths are mixed on purpose: 1024x768 at 16 bits must find nothing, although
    // 1600x1200 is listed at 32 bits.
    const std::vector<TDisplayMode> listed = {
        {640, 480, 16}, {800, 600, 16}, {1280, 1024, 32}, {1600, 1200, 32}, {1280, 720, 8}, {1920, 1200, 8},
    };
    struct Case {
        TDisplayMode wanted;
        std::optional<TDisplayMode> found;
    };
    // How rows are decided: 400x300 is 4:3, as are 640x480 and 800x600, and the smaller wins.
    // 1280x800 cannot take 1280x720, which is 80 lines too short, so it gets 1920x1200. A zero
    // width finds nothing, although larger modes of that depth exist.
    const Case cases[] = {
        {{640, 480, 16}, TDisplayMode{640, 480, 16}},
        {{400, 300, 16}, TDisplayMode{640, 480, 16}},     // same ratio, smallest that is large enough
        {{1024, 768, 32}, TDisplayMode{1600, 1200, 32}},  // 4:3 preferred over the closer 1280x1024
        {{1280, 800, 8}, TDisplayMode{1920, 1200, 8}},    // 16:10 available
        {{1024, 600, 8}, TDisplayMode{1280, 720, 8}},     // no 1024:600 mode: any large enough
        {{1024, 768, 16}, std::nullopt},                  // nothing large enough at 16 bits
        {{640, 480, 24}, std::nullopt},                   // no mode of that depth
        {{0, 480, 16}, std::nullopt},
        {{640, 480, 12}, std::nullopt},
    };
    for (const Case& c : cases) {
        auto found = FindDisplayMode(listed, c.wanted);
        EXPECT_EQ(found.has_value(), c.found.has_value()) << c.wanted.Width << "x" << c.wanted.Height;
        // Both must hold a value before they are dereferenced; a mismatch has already been
        // recorded by the check above.
        if (found && c.found) {
            EXPECT_EQ(*found, *c.found) << c.wanted.Width << "x" << c.wanted.Height;
        }
    }
}

TEST(TDXDrawDisplayTest, RefusesOddBitCountsAndNegativeSizes)
{
    TDXDrawDisplay d;
    // A negative size is stored as 0 and does not throw, unlike a bad bit count below.
    d.SetWidth(-5);
    EXPECT_EQ(d.Width(), 0);
    for (int bits : {8, 16, 24, 32}) {
        d.SetBitCount(bits);
        EXPECT_EQ(d.BitCount(), bits);
    }
    // FAIL returns from the test if the setter accepts 15. An exception of another type would
    // leave the try block and fail the test too.
    try {
        d.SetBitCount(15);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "It should be either of 8 or 16 or 24 or 32");
    }
    // The loop ended on 32, so this shows that a refused value leaves the previous one in place.
    EXPECT_EQ(d.BitCount(), 32);
}

TEST_F(TDXDrawTest, FirstShowRaisesTheThreeEventsInOrderOnce)
{
    draw->OnInitializing = [this](QObject*) {
        events.push_back("initializing");
        EXPECT_TRUE(form->isVisible());  // the window is already on screen
        EXPECT_FALSE(draw->DDraw);       // and no display object exists yet
    };
    // Scene code in this handler may use the 3-D objects at once: they exist, the camera is
    // already a child of the scene, and the defaults are set.
    draw->OnInitialize = [this](QObject*) {
        events.push_back("initialize");
        EXPECT_TRUE(draw->Initialized());
        EXPECT_TRUE(draw->DDraw && draw->Surface && draw->D3DRM && draw->D3DRMDevice && draw->Scene && draw->Camera &&
                    draw->Viewport);
        EXPECT_EQ(draw->Camera->Parent(), draw->Scene.get());
        EXPECT_EQ(draw->Viewport->GetBack(), 5000.0f);
        EXPECT_EQ(draw->D3DRMDevice->GetQuality(), D3DRMRENDER_GOURAUD);
        EXPECT_EQ(draw->D3DRMDevice->GetTextureQuality(), D3DRMTEXTURE_NEAREST);
    };
    ShowAndSettle();
    // Hiding and showing again must add nothing to the log, which is why the three names are
    // compared only after the second showing.
    form->hide();
    ShowAndSettle();
    EXPECT_EQ(events, (std::vector<std::string>{"initializing", "initialize", "surface"}));
    EXPECT_TRUE(boxes.empty());
    // Windowed at the control's size, in the desktop's format, software device in RGB.
    EXPECT_EQ(draw->SurfaceWidth(), 160);
    EXPECT_EQ(draw->SurfaceHeight(), 120);
    EXPECT_EQ(draw->Surface->Format(), PixelFormat::X8R8G8B8);
    EXPECT_EQ(draw->ActiveOptions().Bits(),
              TDXDrawOptions({doCenter, do3D, doRetainedMode, doZBuffer, doRGB, doDither}).Bits());
    EXPECT_EQ(draw->D3DRMDevice->GetColorModel(), D3DRMCOLORMODEL::RGB);
    EXPECT_TRUE(draw->CanDraw());
}

TEST_F(TDXDrawTest, ColourModelRule)
{
    struct Case {
        bool rgb, mono;
        D3DRMCOLORMODEL model;
    };
    // RGB wins when both options are set and is also the fallback when neither is; mono needs
    // doMono alone.
    for (const Case c : {Case{true, false, D3DRMCOLORMODEL::RGB}, Case{false, true, D3DRMCOLORMODEL::Mono},
                         Case{true, true, D3DRMCOLORMODEL::RGB}, Case{false, false, D3DRMCOLORMODEL::RGB}}) {
        TDXDraw d;
        d.resize(32, 32);
        d.SetOptions(kStored.Set(doRGB, c.rgb).Set(doMono, c.mono));
        // Called directly, so the component is initialised here without being shown.
        d.Initialize();
        EXPECT_EQ(d.D3DRMDevice->GetColorModel(), c.model) << c.rgb << c.mono;
        // The active options report the model actually chosen: with both stored, doMono
        // disappears, and with neither stored, doRGB appears.
        EXPECT_EQ(d.ActiveOptions().Has(doMono), c.model == D3DRMCOLORMODEL::Mono);
        EXPECT_EQ(d.ActiveOptions().Has(doRGB), c.model == D3DRMCOLORMODEL::RGB);
        EXPECT_FALSE(d.ActiveOptions().Has(doHardware));
    }
}

TEST_F(TDXDrawTest, ResizeRecreatesTheSurfaceAndKeepsTheScene)
{
    ShowAndSettle();
    // Kept from before the resize, so the checks below can tell whether these are still the same
    // objects or new ones with equal content.
    Ref<IDirect3DRMFrame> scene = draw->Scene, camera = draw->Camera;
    Ref<IDirect3DRMFrame> child;
    draw->D3DRM->CreateFrame(scene.get(), child);
    auto oldDevice = draw->D3DRMDevice;
    events.clear();

    form->resize(300, 200);
    QCoreApplication::processEvents();
    // Only the surface handler runs again. A program that builds its scene in OnInitialize
    // therefore does not build it twice, but anything tied to the surface size belongs in the
    // surface handler.
    EXPECT_EQ(events, (std::vector<std::string>{"surface"}));
    EXPECT_EQ(draw->SurfaceWidth(), 300);
    EXPECT_EQ(draw->Surface->Width(), 300);
    EXPECT_EQ(draw->Surface->Height(), 200);
    EXPECT_EQ(draw->Viewport->GetWidth(), 300);
    EXPECT_NE(draw->D3DRMDevice, oldDevice);
    EXPECT_EQ(draw->Scene, scene);
    EXPECT_EQ(draw->Camera, camera);
    // Frames the program added stay attached, since the scene outlives the device and viewport
    // size it was drawn with.
    EXPECT_EQ(child->Parent(), scene.get());

    form->resize(0, 0);  // shrinking to nothing still leaves a 1 x 1 back buffer
    draw->resize(0, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(draw->Surface->Width(), 1);
    EXPECT_EQ(draw->Surface->Height(), 1);
    EXPECT_TRUE(draw->CanDraw());
}

// A back buffer wider than any surface may be: the re-creation fails, the display finalises and
// reports it, and stays finalised for the rest of the run, whatever size comes next.
TEST_F(TDXDrawTest, FailedReCreationAfterAResizeFinalisesForGood)
{
    ShowAndSettle();
    // A weak reference, so the test does not keep the scene alive itself and its expiry below
    // proves that the display let go of it.
    std::weak_ptr<IDirect3DRMFrame> scene = draw->Scene;
    events.clear();
    // One pixel over the limit is enough to fail, and the small height keeps the window's area
    // low.
    form->resize(TDirectDrawSurface::MaxSurfaceDimension + 1, 8);
    QCoreApplication::processEvents();
    // If the window had been given a smaller width, the surface would be valid and the checks
    // below would mean nothing, so the test stops here.
    ASSERT_EQ(draw->width(), TDirectDrawSurface::MaxSurfaceDimension + 1);
    EXPECT_EQ(boxes, (std::vector<QString>{"Surface cannot be made."}));
    EXPECT_TRUE(events.empty());  // no surface handler for a surface that was not made
    EXPECT_FALSE(draw->Initialized());
    EXPECT_FALSE(draw->CanDraw());
    EXPECT_FALSE(draw->DDraw || draw->Surface || draw->D3DRM || draw->Viewport);
    EXPECT_TRUE(scene.expired());
    EXPECT_TRUE(form->isVisible());
    // Both calls must return quietly on a finalised display, whose surface and 3-D objects are
    // gone.
    draw->Render();
    draw->Flip();

    // A valid size and then a new showing are the two occasions on which the display could try
    // again; neither may bring it back or open a second box.
    form->resize(300, 200);
    QCoreApplication::processEvents();
    form->hide();
    ShowAndSettle();
    EXPECT_FALSE(draw->Initialized());
    EXPECT_FALSE(draw->Surface);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(boxes.size(), 1u);
}

// No frame is drawn while the program is inactive: a resize then shows the re-created back
// buffer's black, not the area's plain background, until the next frame.
TEST_F(TDXDrawTest, ResizeWithoutAFrameShowsTheNewBackBuffer)
{
    ShowAndSettle();
    draw->Surface->Fill(PackPixel(PixelFormat::X8R8G8B8, {255, 0, 0}));
    draw->Flip();
    // Establishes that red really was on display, so the black found later comes from the new
    // buffer.
    ASSERT_EQ(QColor(draw->grab().toImage().pixel(80, 60)), QColor(255, 0, 0));

    form->resize(300, 200);
    QCoreApplication::processEvents();
    ASSERT_EQ(draw->Surface->Width(), 300);
    const QImage shown = draw->grab().toImage();
    ASSERT_EQ(shown.size(), QSize(300, 200));
    // Opposite corners and the middle; the last point lies outside the former 160 x 120 area, so
    // the newly gained part is covered too.
    for (const QPoint p : {QPoint(0, 0), QPoint(150, 100), QPoint(299, 199)})
        EXPECT_EQ(QColor(shown.pixel(p)), QColor(0, 0, 0)) << p.x() << "," << p.y();
}

TEST_F(TDXDrawTest, SizeBeforeInitialisationIsOnlyRemembered)
{
    // The window has not been shown yet, so the call has no surface to re-create and raises no
    // event; the size is used when the display initialises.
    draw->SetSurfaceSize(77, 55);
    EXPECT_EQ(draw->SurfaceWidth(), 77);
    EXPECT_FALSE(draw->Surface);
    EXPECT_TRUE(events.empty());
}

TEST_F(TDXDrawTest, EachFailingStepIsReportedAndLeavesTheWindowOpen)
{
    struct Case {
        std::optional<TDXDrawStep> step;  // none: full screen in a mode the screen's driver does not list
        const char* message;
    };
    const Case cases[] = {
        {TDXDrawStep::DirectDraw, "DirectDraw cannot be initialized."},
        // Qt's offscreen screen is 800 x 600: no mode of 1024 x 768 or more is listed.
        {std::nullopt, "Display mode cannot be changed (1024x768 32bit)"},
        {TDXDrawStep::PrimarySurface, "Primary Surface cannot be made."},
        {TDXDrawStep::BackBuffer, "Surface cannot be made."},
        {TDXDrawStep::RetainedMode, "Direct3D RetainedMode cannot be initialized."},
        {TDXDrawStep::FindDevice, "3D device not found."},
        {TDXDrawStep::CreateDevice3, "IDirect3DDevice3 cannot be made."},
        {TDXDrawStep::Device3D, "IDirect3DRMDevice2 cannot be made."},
    };
    for (const Case& c : cases) {
        // A failed display stays finalised, so each case needs a fresh window. The fixture has
        // already been set up once by the framework, hence tearing down first.
        TearDown();
        SetUp();
        if (c.step) {
            // The function refers to the current case, so it is cleared before the loop moves on.
            TDXDraw::FailStep = [&](TDXDrawStep s) { return s == c.step; };
        } else {
            draw->SetOptions(kStored.Set(doFullScreen, true));
            draw->Display.SetWidth(1024);
            draw->Display.SetHeight(768);
            draw->Display.SetBitCount(32);
        }
        ShowAndSettle();
        ASSERT_EQ(boxes.size(), 1u) << c.message << " / " << (boxes.empty() ? "" : boxes.back().toStdString());
        EXPECT_EQ(boxes[0], c.message);
        // The first handler runs before any step is attempted, so it is logged even when the very
        // first step fails; the other two never run.
        EXPECT_EQ(events, (std::vector<std::string>{"initializing"}));
        EXPECT_TRUE(form->isVisible());
        EXPECT_FALSE(form->isFullScreen());
        EXPECT_FALSE(draw->Initialized());
        EXPECT_FALSE(draw->DDraw || draw->Surface || draw->D3DRM || draw->Scene || draw->Viewport);
        EXPECT_FALSE(draw->CanDraw());
        draw->Flip();
        draw->Render();
        // Never retried: another showing attempts nothing.
        TDXDraw::FailStep = nullptr;
        // With the failure switched off, a new attempt could succeed without opening a box, so the
        // check that the display is still uninitialised is needed beside the box count.
        form->hide();
        ShowAndSettle();
        EXPECT_EQ(boxes.size(), 1u);
        EXPECT_FALSE(draw->Initialized());
    }
}

TEST_F(TDXDrawTest, FailingSceneHandlerSkipsTheSurfaceHandler)
{
    // The exception must not escape into Qt's event handling: it becomes one message box, with a
    // full stop added to its text.
    draw->OnInitialize = [this](QObject*) {
        events.push_back("initialize");
        throw Exception("Cannot open file 3.bmp");
    };
    ShowAndSettle();
    EXPECT_EQ(events, (std::vector<std::string>{"initializing", "initialize"}));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Cannot open file 3.bmp.");
    // Unlike a failed set-up step, a failing handler leaves the display usable, because its
    // objects were complete before the handler ran.
    EXPECT_TRUE(draw->Initialized());
    EXPECT_TRUE(draw->CanDraw());
}

TEST_F(TDXDrawTest, ClosingFinalisesFirstAndFreesEverySurface)
{
    ShowAndSettle();
    // A surface the program makes belongs to the display object; the reference only observes it,
    // and the lock in the next line lasts for that one statement.
    TSurfaceRef overlay = draw->DDraw->CreateSurface();
    overlay.lock()->SetSize(8, 8);
    std::weak_ptr<IDirect3DRMFrame> scene = draw->Scene;
    form->close();
    EXPECT_FALSE(draw->Initialized());
    EXPECT_TRUE(overlay.expired());
    EXPECT_TRUE(scene.expired());
    EXPECT_FALSE(draw->CanDraw());
    EXPECT_FALSE(draw->DDraw);
}

TEST_F(TDXDrawTest, LostPrimaryIsRestoredByCanDraw)
{
    ShowAndSettle();
    // A nonzero colour, so that reading 0 afterwards shows the buffer was refilled and did not
    // just keep its content.
    draw->Surface->Fill(0x123456);
    draw->MarkPrimaryLost();
    // The query has a side effect: it restores the surfaces and clears the back buffer. Code must
    // call it before drawing a frame, or a loss would wipe what was drawn.
    EXPECT_TRUE(draw->CanDraw());
    EXPECT_EQ(draw->Surface->Pixels(3, 3), 0u);  // restored and filled with 0
}

TEST_F(TDXDrawTest, FlipCentresASmallerBackBuffer)
{
    // With AutoSize on, the back buffer would follow the control's size and there would be no
    // margin to test.
    draw->AutoSize = false;
    draw->SetSurfaceSize(100, 50);
    ShowAndSettle();
    ASSERT_EQ(draw->Surface->Width(), 100);
    draw->Surface->Fill(PackPixel(PixelFormat::X8R8G8B8, {255, 0, 0}));
    draw->Flip();
    const QImage shown = draw->grab().toImage();
    ASSERT_EQ(shown.size(), QSize(160, 120));
    // Offsets of half the difference: (30, 35).
    EXPECT_EQ(QColor(shown.pixel(30, 35)), QColor(255, 0, 0));
    // The last red pixel: 30 + 100 - 1 = 129 across and 35 + 50 - 1 = 84 down. The two checks that
    // follow look one column outside on either side.
    EXPECT_EQ(QColor(shown.pixel(129, 84)), QColor(255, 0, 0));
    EXPECT_NE(QColor(shown.pixel(29, 35)), QColor(255, 0, 0));
    EXPECT_NE(QColor(shown.pixel(130, 84)), QColor(255, 0, 0));
}

TEST(TDXDrawFullScreenTest, ImageIsScaledWithItsAspectKept)
{
    struct Case {
        QSize image, window;
        QRect fitted;
    };
    // The smaller of the two ratios sets the scale. For 640x480 in 1920x1080 these are 3 and 2.25,
    // giving 1440x1080 and a left bar of (1920 - 1440) / 2 = 240. An empty image gives an empty
    // rectangle.
    const Case cases[] = {
        {{640, 480}, {1280, 960}, {0, 0, 1280, 960}},
        {{640, 480}, {1920, 1080}, {240, 0, 1440, 1080}},  // bars left and right
        {{800, 600}, {800, 1000}, {0, 200, 800, 600}},     // bars above and below
        {{0, 0}, {800, 600}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TDXDraw::FitRect(c.image, c.window), c.fitted) << c.window.width();
}

// Each display paces its own flips: one display's flips never hold back another's.
TEST(TFlipPacerTest, EachDisplayKeepsItsOwnLastFlip)
{
    using namespace std::chrono_literals;
    // Times are passed in as values, so the test needs no sleeping and does not depend on the
    // machine's speed.
    const TFlipPacer::TimePoint t0 = TFlipPacer::TimePoint{} + 10s;
    TFlipPacer first, second;
    EXPECT_EQ(first.Due(t0, 50.0), t0 + 20ms) << "the first flip waits one period";
    first.Flipped(t0 + 20ms);
    // Counted from the last flip, not from now: 20 ms + 20 ms = 40 ms, where counting from the
    // moment of asking would give 45 ms.
    EXPECT_EQ(first.Due(t0 + 25ms, 50.0), t0 + 40ms);
    EXPECT_EQ(second.Due(t0 + 25ms, 50.0), t0 + 45ms) << "not paced by the other display's flips";
    first.Flipped(t0 + 41ms);
    // The rate is given with each call, so the period is now 10 ms and 41 + 10 = 51 ms. That is
    // already past at 100 ms, and it is returned as it is, not moved up to the present.
    EXPECT_EQ(first.Due(t0 + 100ms, 100.0), t0 + 51ms) << "late: due at once";
}
