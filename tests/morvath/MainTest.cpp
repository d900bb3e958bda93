// The main window's handlers on the real display component: scene construction, the frame
// tick, the setup choice and closing.
#include "app/Clock.h"
#include "app/Exception.h"
#include "app/TApplication.h"
#include "morvath/Config.h"
#include "morvath/Main.h"
#include "morvath/Random.h"
#include "support/QtEnvironment.h"
#include "support/SetupAnswer.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

void ExpectNear(D3DVECTOR a, D3DVECTOR b, float tolerance = 1e-3f)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

// Runs in a copy of the asset folder, so a test can take files away.
class MainTest : public ::testing::Test {
protected:
    std::unique_ptr<QTemporaryDir> dir;
    fs::path oldCwd;
    std::unique_ptr<TForm1> form;
    std::vector<std::pair<QString, QString>> boxes;  // caption, text

    void SetUp() override
    {
        dir = std::make_unique<QTemporaryDir>();
        boxes.clear();
        for (const auto& entry : fs::directory_iterator(MORVATH_ASSET_DIR))
            fs::copy(entry.path(), fs::path(dir->path().toStdString()) / entry.path().filename());
        oldCwd = fs::current_path();
        fs::current_path(dir->path().toStdString());
        ResetMainUnit();
        ResetRandom(0);
        Application().Title = QStringLiteral("Morvath FX study");
        Application().SetActiveOverride(true);
        Application().MessageBoxHook = [this](const QString& c, const QString& t, TMsgIcon) { boxes.emplace_back(c, t); };
        // The same device on every machine: software unless a test asks for the hardware one.
        TDXDraw::HardwareOptions = [] {
            GlesDeviceOptions o;
            o.tryDevicePlatform = o.trySurfacelessPlatform = false;
            return o;
        };
    }
    void TearDown() override
    {
        form.reset();
        TDXDraw::HardwareOptions = nullptr;
        TForm1::CreateConfigForm = nullptr;
        ResetMainUnit();
        Application().MessageBoxHook = nullptr;
        Application().SetActiveOverride(std::nullopt);
        Clock::UseReal();
        fs::current_path(oldCwd);
        dir.reset();
    }
    void Remove(const char* name) { fs::remove(fs::path(dir->path().toStdString()) / name); }

    // Creates and shows the main window, confirming the setup dialog untouched.
    void Start(std::function<void(TConfigForm&)> answer = ConfirmUntouched)
    {
        form = std::make_unique<TForm1>();
        form->DXInput->IsForeground = [] { return true; };
        form->DXTimer->SetEnabled(false);  // the tests tick by hand
        SetupAnswer setup(answer);
        form->show();
        while (!form->DXDraw->InitializeAttempted())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::processEvents();
    }
    void Tick() { form->DXTimerTimer(form->DXTimer, 1); }
    // The application's own loop with the main window; false if it had to be stopped (20 s: only
    // a guard against a loop that never ends, nothing is measured).
    static bool RunUntilTheProgramEnds()
    {
        bool stuck = false;
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [&] {
            stuck = true;
            QCoreApplication::exit(1);
        });
        guard.start(20000);
        Application().Run();
        return !stuck;
    }
    // 640x480 32bit, as the user picks it (which ticks FullScreen), then Okay.
    static void PickFullScreenMode(TConfigForm& d)
    {
        QTest::keyClick(d.DisplayModeBox, Qt::Key_Down);
        QTest::keyClick(d.DisplayModeBox, Qt::Key_Down);
        d.SpeedButton2->click();
    }
    IDirect3DRMFrame* Scene() const { return form->DXDraw->Scene.get(); }
    D3DVECTOR PositionOf(IDirect3DRMFrame* f) const
    {
        D3DVECTOR p;
        f->GetPosition(Scene(), &p);
        return p;
    }
};

} // namespace

TEST_F(MainTest, SceneFollowsTheGeneratorsFixedStart)
{
    Start();
    ASSERT_TRUE(form->DXDraw->Initialized());
    EXPECT_TRUE(boxes.empty());
    // 1600 draws for the stars, 3 for the planet, 123 for the 41 debris pieces.
    EXPECT_EQ(RandomDraws(), 1600u + 3u + 123u);

    const float n = std::sqrt(25.0f * 25 + 24 * 24 + 18 * 18);
    ExpectNear(PositionOf(StarFrames[0].get()), {25 * 20 / n, 24 * 20 / n, -18 * 20 / n});
    for (const auto& star : StarFrames) {
        D3DVECTOR p;
        star->GetPosition(StarShellFrame.get(), &p);
        EXPECT_NEAR(std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z), 20.0f, 1e-3f);
    }
    // Every star shows the one mesh, in the last star's grey (k = 37: 94 per channel).
    ASSERT_FALSE(StarMesh->Data().faces.empty());
    for (const auto& face : StarMesh->Data().faces)
        EXPECT_EQ(face.color, 0xff5e5e5eu);
    EXPECT_EQ(StarMesh->GetQuality(), D3DRMRENDER_WIREFRAME);

    // The planet: raw direction (21, -7, 9), 10 below the shell's centre.
    const float m = std::sqrt(21.0f * 21 + 7 * 7 + 9 * 9);
    ExpectNear(PositionOf(PlanetFrame.get()), {21 * 20 / m, -10, 9 * 20 / m});
    EXPECT_NEAR(PositionOf(PlanetFrame.get()).x, 17.6f, 0.05f);
    EXPECT_NEAR(PositionOf(PlanetFrame.get()).z, 7.5f, 0.05f);

    // The tree, children in order of creation.
    const auto& top = Scene()->Children();
    ASSERT_EQ(top.size(), 1u + 1 + 1 + 1 + 1 + 41);
    EXPECT_EQ(top[0], form->DXDraw->Camera);
    EXPECT_EQ(top[1], StarShellFrame);
    EXPECT_EQ(top[2], TeapotFrame);
    EXPECT_EQ(top[3], LightFrame);
    ASSERT_EQ(StarShellFrame->Children().size(), 401u);
    EXPECT_EQ(StarShellFrame->Children()[400], PlanetFrame);
    ASSERT_EQ(LightFrame->Lights().size(), 1u);
    EXPECT_EQ(LightFrame->Lights()[0], SceneLight);
    EXPECT_EQ(top[4]->Lights().size(), 1u);  // the debris field's white light

    // Three keyed overlays of the stored sizes.
    const int sizes[3][2] = {{240, 32}, {125, 32}, {92, 92}};
    for (int i = 0; i < 3; ++i) {
        auto overlay = Overlays[i].lock();
        ASSERT_TRUE(overlay);
        EXPECT_EQ(overlay->Width(), sizes[i][0]);
        EXPECT_EQ(overlay->Height(), sizes[i][1]);
        EXPECT_TRUE(overlay->HasColorKey());
        EXPECT_EQ(overlay->TransparentColor(), overlay->Pixels(0, 0));
    }
}

// The main window as stored, shown as the program shows it: caption, a 640 x 527 inside with the
// display area above a 33-pixel panel, the credit labels, the window (648 x 556 outside) and the
// setup dialog (289 x 164 inside) each centred on the desktop, and a frame timer that keeps its
// settings and ticks from the real idle processing.
TEST_F(MainTest, MainWindowAsStoredCentredAndTicking)
{
    form = std::make_unique<TForm1>();
    form->DXInput->IsForeground = [] { return true; };
    EXPECT_TRUE(form->DXTimer->ActiveOnly);
    EXPECT_TRUE(form->DXTimer->Enabled());
    EXPECT_EQ(form->DXTimer->Interval(), 1u);
    EXPECT_EQ(form->DXTimer->MaxLag, 10);
    int ticks = 0;
    auto onTimer = form->DXTimer->OnTimer;
    form->DXTimer->OnTimer = [&](QObject* sender, int lag) {
        ++ticks;
        onTimer(sender, lag);
    };

    QPoint dialogAt;
    SetupAnswer setup([&](TConfigForm& d) {
        dialogAt = d.pos();
        d.SpeedButton2->click();
    });
    form->show();
    // Only a guard against a loop that never ends; nothing is measured.
    QElapsedTimer waited;
    waited.start();
    while (ticks < 3 && waited.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_TRUE(form->DXDraw->Initialized());
    EXPECT_GE(ticks, 3);
    EXPECT_EQ(form->DXDraw->FrontImage().size(), QSize(640, 494));  // a frame was presented

    const QRect desk = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(form->pos(), desk.topLeft() + QPoint((desk.width() - 648) / 2, (desk.height() - 556) / 2));
    EXPECT_EQ(dialogAt, desk.topLeft() + QPoint((desk.width() - 289) / 2, (desk.height() - 164) / 2));

    EXPECT_EQ(form->windowTitle(), "Morvath FX study Test #4");
    EXPECT_EQ(form->size(), QSize(640, 527));
    EXPECT_EQ(form->font().family(), "MS Sans Serif");
    EXPECT_EQ(form->font().pixelSize(), 11);
    EXPECT_EQ(form->DXDraw->geometry(), QRect(0, 0, 640, 494));
    EXPECT_EQ(form->DXDraw->Surface->Width(), 640);
    EXPECT_EQ(form->DXDraw->Surface->Height(), 494);
    EXPECT_EQ(form->Panel1->geometry(), QRect(0, 494, 640, 33));
    EXPECT_EQ(form->Panel1->frameShape(), QFrame::NoFrame);
    struct Label {
        QLabel* label;
        QRect bounds;
    };
    for (const Label& l : {Label{form->Label1, {320, 8, 319, 11}}, Label{form->Label2, {328, 20, 309, 11}}}) {
        SCOPED_TRACE(l.label->objectName().toStdString());
        EXPECT_EQ(l.label->parentWidget(), form->Panel1);
        EXPECT_EQ(l.label->geometry(), l.bounds);
        EXPECT_EQ(l.label->font().family(), "Tahoma");
        EXPECT_EQ(l.label->font().pixelSize(), 9);
        EXPECT_EQ(l.label->palette().color(QPalette::WindowText), QColor(0x80, 0x80, 0x80));  // clGray
        EXPECT_EQ(l.label->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
        EXPECT_FALSE(l.label->text().isEmpty());
    }

    // Inactive, the timer pauses.
    Application().SetActiveOverride(false);
    QCoreApplication::processEvents();
    const int before = ticks;
    for (int i = 0; i < 50; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(ticks, before);
}

// Qt's scaling for the screen's pixel density stays on: at a scale of 2 the window and its
// controls keep their stored sizes in logical pixels and are shown twice as large, and the back
// buffer keeps its stored 640 x 494 (not the 1280 x 988 device pixels it covers). The scale is
// read when Qt starts, so the test runs itself again in a process of its own with QT_SCALE_FACTOR=2.
TEST_F(MainTest, BackBufferKeepsItsStoredSizeAtAScaleOfTwo)
{
    if (qEnvironmentVariable("QT_SCALE_FACTOR") != QLatin1String("2")) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=MainTest.BackBufferKeepsItsStoredSizeAtAScaleOfTwo")});
        ASSERT_TRUE(child.waitForFinished(120000));
        const QString output = QString::fromLocal8Bit(child.readAll());
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
        return;
    }
    Start();
    ASSERT_TRUE(form->DXDraw->Initialized());
    EXPECT_EQ(form->devicePixelRatio(), 2.0);
    EXPECT_EQ(form->size(), QSize(640, 527));
    EXPECT_EQ(form->DXDraw->size(), QSize(640, 494));
    EXPECT_EQ(form->DXDraw->Surface->Width(), 640);
    EXPECT_EQ(form->DXDraw->Surface->Height(), 494);
    Tick();
    const QPixmap shown = form->DXDraw->grab();
    EXPECT_EQ(shown.size(), QSize(1280, 988));
    EXPECT_EQ(shown.devicePixelRatio(), 2.0);
}

// The three meshes as stored: quality, scale (against the file's own vertices) and colour, and
// the teapot's starting orientation, direction (0, -1, -1) with up (0, 1, 0) projected off it.
TEST_F(MainTest, MeshesHaveTheirQualityScaleAndColourAndTheTeapotItsStartingOrientation)
{
    Start();
    struct Row {
        const Ref<IDirect3DRMMeshBuilder>& mesh;
        const char* file;
        D3DRMRENDERQUALITY quality;
        double sx, sy, sz;
        D3DCOLOR colour;  // 0.51 each: byte 130; the stars: the last star's k = 37, byte 94
    };
    const Row rows[] = {
        {StarMesh, "trash.x", 0x40, 0.0001, 0.0001, 0.0001, 0xff5e5e5e},
        {PlanetMesh, "planet.x", 0x89, 0.025, 0.022, 0.025, 0xff828282},
        {TeapotMesh, "teapot.x", 0x89, 0.5, 0.5, 0.5, 0xff828282},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        EXPECT_EQ(row.mesh->GetQuality(), row.quality);
        IDirect3DRMMeshBuilder raw;
        ASSERT_TRUE(raw.Load(row.file));
        const auto& scaled = row.mesh->Data().positions;
        ASSERT_EQ(scaled.size(), raw.Data().positions.size());
        ASSERT_FALSE(scaled.empty());
        for (std::size_t i = 0; i < scaled.size(); i += 1 + scaled.size() / 50) {
            const D3DVECTOR r = raw.Data().positions[i];
            EXPECT_NEAR(scaled[i].x, r.x * row.sx, 1e-6 * std::abs(r.x * row.sx) + 1e-12) << i;
            EXPECT_NEAR(scaled[i].y, r.y * row.sy, 1e-6 * std::abs(r.y * row.sy) + 1e-12) << i;
            EXPECT_NEAR(scaled[i].z, r.z * row.sz, 1e-6 * std::abs(r.z * row.sz) + 1e-12) << i;
        }
        ASSERT_FALSE(row.mesh->Data().faces.empty());
        for (const auto& face : row.mesh->Data().faces)
            ASSERT_EQ(face.color, row.colour);
    }
    D3DVECTOR d, u;
    TeapotFrame->GetOrientation(Scene(), &d, &u);
    const float h = std::sqrt(0.5f);
    ExpectNear(d, {0, -h, -h}, 1e-6f);
    ExpectNear(u, {0, h, -h}, 1e-6f);
}

TEST_F(MainTest, TeapotStaysAheadAndTurnsPerTick)
{
    Start();
    D3DVECTOR d0, u0, d, u;
    TeapotFrame->GetOrientation(Scene(), &d0, &u0);
    for (int i = 0; i < 100; ++i)
        Tick();
    ExpectNear(PositionOf(TeapotFrame.get()), {0, 0, 80});
    TeapotFrame->GetOrientation(Scene(), &d, &u);
    // 100 ticks of 0.005 rad about the vertical: the horizontal part of the direction turned 0.5 rad.
    const float before = std::atan2(d0.x, d0.z), after = std::atan2(d.x, d.z);
    EXPECT_NEAR(std::remainder(after - before, 2 * float(M_PI)), 0.5f, 1e-3f);
    EXPECT_NEAR(d.y, d0.y, 1e-4f);
}

TEST_F(MainTest, StarShellTrailsTheCameraByOneTick)
{
    TVirtualJoystick stick(3);
    ASSERT_TRUE(stick.Attached());
    stick.SetAxis(2, -32768);  // full throttle: 5 units per tick along +z

    Start();
    for (int tick = 1; tick <= 4; ++tick) {
        Tick();
        ExpectNear(PositionOf(form->DXDraw->Camera.get()), {0, 0, 5.0f * tick});
        ExpectNear(PositionOf(StarShellFrame.get()), {0, 0, 5.0f * (tick - 1)});
    }
}

// On the real clock and in the real event loop: the debris field's 100 ms timer fires between
// frame ticks, never inside one, and not more often than its interval. The camera is put far
// away after every tick, so each recycle has pieces to move.
TEST_F(MainTest, DebrisRecyclesFallBetweenFrameTicksOnTheRealClock)
{
    Start();
    ASSERT_FALSE(Clock::IsSimulated());
    bool inTick = false;
    int ticks = 0;
    auto onTimer = form->DXTimer->OnTimer;
    form->DXTimer->OnTimer = [&](QObject* sender, int lag) {
        inTick = true;
        onTimer(sender, lag);
        inTick = false;
        ++ticks;
        form->DXDraw->Camera->SetPosition(Scene(), ticks % 2 ? 10000.0f : -10000.0f, 0, 0);
    };
    // Each recycle as the timer event that raises it reaches the debris field's timer.
    struct Recycle {
        int ticksBefore;
        bool inTick;
    };
    std::vector<Recycle> recycles;
    struct Watch : QObject {
        std::function<void()> seen;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Timer)
                if (auto* t = qobject_cast<QTimer*>(watched); t && t->interval() == 100 && !t->isSingleShot())
                    seen();
            return false;
        }
    } watch;
    watch.seen = [&] { recycles.push_back({ticks, inTick}); };
    QCoreApplication::instance()->installEventFilter(&watch);

    const std::uint64_t drawsBefore = RandomDraws();
    form->DXTimer->SetEnabled(true);
    QElapsedTimer run;
    run.start();
    // Bounded only against a loop that never ends; nothing is measured.
    while (recycles.size() < 6 && run.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const qint64 elapsed = run.elapsed();
    form->DXTimer->SetEnabled(false);
    QCoreApplication::instance()->removeEventFilter(&watch);

    ASSERT_GE(recycles.size(), 6u);
    EXPECT_GT(RandomDraws(), drawsBefore);  // the recycles moved pieces
    for (const Recycle& r : recycles)
        EXPECT_FALSE(r.inTick);
    // Frames were drawn between the recycles, and the recycles came no faster than every 100 ms
    // (a coarse timer may fire up to 5 % early): load can only space them out further.
    EXPECT_GT(recycles.back().ticksBefore, recycles.front().ticksBefore);
    EXPECT_LE(qint64(recycles.size()) - 1, elapsed / 95) << elapsed << " ms";
}

TEST_F(MainTest, TickBeforeAndAfterTheDisplayChangesNothing)
{
    form = std::make_unique<TForm1>();
    Tick();  // not initialised: nothing happens and nothing breaks
    EXPECT_FALSE(StarShellFrame);
    form.reset();

    Start();
    Ref<IDirect3DRMFrame> camera = form->DXDraw->Camera;
    Ref<IDirect3DRMFrame> teapot = TeapotFrame;
    camera->SetVelocity(nullptr, 0, 0, 1, false);
    form->close();  // finalises, then shows the information box
    ASSERT_EQ(boxes.size(), 1u);
    D3DVECTOR before, after;
    teapot->GetPosition(nullptr, &before);
    Tick();
    teapot->GetPosition(nullptr, &after);
    EXPECT_EQ(before, after);
    EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(MainTest, InformationBoxOnlyOnCloseAndExactlyOnce)
{
    Start();
    for (int i = 0; i < 5; ++i)
        Tick();
    EXPECT_TRUE(boxes.empty());
    form->close();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, "Information");
    EXPECT_EQ(boxes[0].second.split('\n').mid(0, 4),
              QStringList({"Morvath FX study #4", "Created: Jan/24/1999  last update: Jan/24/1999", "",
                           "This app is a study for the forthcoming space combat sim called Morvath."}));
    EXPECT_EQ(boxes[0].second.split('\n').size(), 8);
    EXPECT_FALSE(form->DXDraw->Initialized());
    // Overlays went with the DirectDraw object.
    for (const auto& overlay : Overlays)
        EXPECT_TRUE(overlay.expired());
}

TEST_F(MainTest, MissingMeshesGiveEmptyVisualsWithoutAMessage)
{
    Remove("teapot.x");
    Remove("trash2.x");
    Start();
    EXPECT_TRUE(boxes.empty());
    ASSERT_TRUE(TeapotFrame);
    EXPECT_TRUE(TeapotMesh->IsEmpty());
    ExpectNear(PositionOf(TeapotFrame.get()), {0, 0, 80});
    // The field is there and working, only invisible.
    EXPECT_EQ(Scene()->Children().size(), 46u);
    EXPECT_EQ(RandomDraws(), 1726u);
    for (int i = 0; i < 3; ++i)
        Tick();
    EXPECT_FALSE(PlanetMesh->IsEmpty());
}

TEST_F(MainTest, MissingOverlayIsReportedAndTheOthersAreAsDescribed)
{
    Remove("3.bmp");
    Start();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, "Morvath FX study");
    EXPECT_EQ(boxes[0].second, "Cannot open file 3.bmp.");
    auto first = Overlays[0].lock(), second = Overlays[1].lock();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Width(), 240);
    EXPECT_FALSE(first->HasColorKey());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->Width(), 0);
    EXPECT_TRUE(Overlays[2].expired());
    EXPECT_TRUE(StarShellFrame && TeapotFrame && LightFrame);
    for (int i = 0; i < 3; ++i)
        Tick();  // the tick skips what is missing
    EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(MainTest, ConfirmingUntouchedGivesTheStoredWindowedSettings)
{
    TDXDrawOptions before;
    form = std::make_unique<TForm1>();
    form->DXTimer->SetEnabled(false);
    auto handler = form->DXDraw->OnInitializing;
    form->DXDraw->OnInitializing = [&](QObject* s) {
        handler(s);
        before = form->DXDraw->ActiveOptions();
    };
    SetupAnswer setup(ConfirmUntouched);
    form->show();
    while (!form->DXDraw->InitializeAttempted())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(before.Bits(), TDXDrawOptions({doCenter, do3D, doRetainedMode, doZBuffer, doRGB, doDither}).Bits());
    EXPECT_EQ(form->DXDraw->Options().Bits(),
              TDXDrawOptions({doAllowReboot, doCenter, doFlip, do3D, doHardware, doRetainedMode, doZBuffer, doRGB,
                              doDither})
                  .Bits());
    EXPECT_FALSE(form->DXDraw->DriverGuid);
    EXPECT_EQ(form->DXDraw->Display.Width(), 640);
    EXPECT_EQ(form->DXDraw->Display.Height(), 480);
    EXPECT_EQ(form->DXDraw->Display.BitCount(), 16);
    EXPECT_FALSE(form->DXDraw->FullScreen());
    EXPECT_FALSE(Application().Terminated());
    EXPECT_TRUE(boxes.empty());

    // A second initialisation shows no dialog and keeps the settings.
    const auto options = form->DXDraw->Options();
    SetupAnswer second(CloseWithoutConfirming);
    form->DXDraw->Initialize();
    QCoreApplication::processEvents();
    EXPECT_FALSE(second.Answered());
    EXPECT_EQ(form->DXDraw->Options(), options);
    EXPECT_TRUE(form->DXDraw->Initialized());
}

TEST_F(MainTest, ColourModelFollowsTheTickedBoxes)
{
    struct Case {
        bool rgb, mono;
        D3DRMCOLORMODEL model;
    };
    for (const Case c : {Case{true, false, D3DRMCOLORMODEL::RGB}, Case{false, true, D3DRMCOLORMODEL::Mono},
                         Case{true, true, D3DRMCOLORMODEL::RGB}, Case{false, false, D3DRMCOLORMODEL::RGB}}) {
        TearDown();
        SetUp();
        Start([c](TConfigForm& d) {
            if (d.RGBCheckBox->isChecked() != c.rgb)
                d.RGBCheckBox->click();
            if (d.MonoCheckBox->isChecked() != c.mono)
                d.MonoCheckBox->click();
            d.SpeedButton2->click();
        });
        ASSERT_TRUE(form->DXDraw->Initialized());
        EXPECT_EQ(form->DXDraw->Options().Has(doRGB), c.rgb);
        EXPECT_EQ(form->DXDraw->Options().Has(doMono), c.mono);
        EXPECT_EQ(form->DXDraw->D3DRMDevice->GetColorModel(), c.model) << c.rgb << c.mono;
    }
}

TEST_F(MainTest, DriverIsUsedOnlyForAHardwareFullScreenInVideoMemory)
{
    // A second driver whose GUID the lookup records.
    const TGUID second{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::vector<std::optional<TGUID>> asked;
    TDXDraw::DriverLookup = [&](const std::optional<TGUID>& guid) {
        asked.push_back(guid);
        return TDXDraw::DriverInfo{{{640, 480, 16}, {800, 600, 16}}, QGuiApplication::primaryScreen()};
    };
    struct Case {
        bool fullScreen, hardware, systemMemory, usesDriver;
    };
    for (const Case c : {Case{true, true, false, true}, Case{true, false, false, false}, Case{false, true, false, false},
                         Case{true, true, true, false}}) {
        form = std::make_unique<TForm1>();
        form->DXTimer->SetEnabled(false);
        form->DXDraw->OnInitializing = [&](QObject*) {
            form->DXDraw->DriverGuid = second;
            form->DXDraw->Display.SetBitCount(16);
            form->DXDraw->SetOptions(form->DXDraw->Options()
                                         .Set(doFullScreen, c.fullScreen)
                                         .Set(doHardware, c.hardware)
                                         .Set(doSystemMemory, c.systemMemory));
        };
        asked.clear();
        form->show();
        while (!form->DXDraw->InitializeAttempted())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].has_value(), c.usesDriver) << c.fullScreen << c.hardware << c.systemMemory;
        EXPECT_TRUE(form->DXDraw->Initialized());
        form->close();
        form.reset();
        ResetMainUnit();
    }
    TDXDraw::DriverLookup = nullptr;
}

TEST_F(MainTest, FailedInitialisationStillShowsTheInformationBoxOnClose)
{
    TDXDraw::FailStep = [](TDXDrawStep s) { return s == TDXDrawStep::BackBuffer; };
    Start();
    TDXDraw::FailStep = nullptr;
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].second, "Surface cannot be made.");
    EXPECT_FALSE(form->DXDraw->Initialized());
    EXPECT_TRUE(form->isVisible());
    Tick();  // nothing to draw, nothing breaks
    form->close();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].first, "Information");
}

// Every way of leaving the setup dialog unconfirmed, in the application's own loop: the program
// ends without any box, and the main window is not closed on the way.
TEST_F(MainTest, UnconfirmedSetupEndsTheRealLoopWithoutAnyMessage)
{
    struct Way {
        const char* name;
        std::function<void(TConfigForm&)> leave;
    };
    const Way ways[] = {
        {"Close button", CloseWithoutConfirming},
        // Keys go to the active window; an access key needs its window active.
        {"Escape",
         [](TConfigForm& d) {
             EXPECT_TRUE(QTest::qWaitForWindowActive(&d));
             QTest::keyClick(&d, Qt::Key_Escape);
         }},
        {"Alt+C",
         [](TConfigForm& d) {
             EXPECT_TRUE(QTest::qWaitForWindowActive(&d));
             QTest::keyClick(&d, Qt::Key_C, Qt::AltModifier);
         }},
        {"window manager's close", [](TConfigForm& d) { d.close(); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        TearDown();
        SetUp();
        form = std::make_unique<TForm1>();
        Application().SetMainForm(form.get());
        ASSERT_EQ(Application().MainForm(), form.get());
        int closes = 0;
        form->DXDraw->OnFinalize = [&](QObject*) { ++closes; };
        SetupAnswer setup(way.leave);
        EXPECT_TRUE(RunUntilTheProgramEnds());
        EXPECT_TRUE(setup.Answered());
        EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes[0].first.toStdString());
        EXPECT_TRUE(form->isVisible());  // not closed
        EXPECT_EQ(closes, 0);
        EXPECT_TRUE(form->DXDraw->Initialized());  // the initialisation ran on with the stored settings
        EXPECT_FALSE(form->DXDraw->FullScreen());
        form->DXDraw->OnFinalize = nullptr;  // the form outlives this iteration's counter
    }
}

// A setup failing with an error of its own, here the driver list that cannot be made, in the
// application's own loop: its error box first, then the request to end, and the program ends
// without the main window being closed (no information box).
TEST_F(MainTest, FailingSetupShowsItsErrorThenEndsTheProgram)
{
    TForm1::CreateConfigForm = [](TForm1*) -> std::unique_ptr<TConfigForm> {
        throw Exception("DDraw.dll not loaded");
    };
    bool endRequestedAtTheBox = true;
    Application().MessageBoxHook = [&](const QString& c, const QString& t, TMsgIcon) {
        boxes.emplace_back(c, t);
        endRequestedAtTheBox = Application().Terminated();
    };
    form = std::make_unique<TForm1>();
    Application().SetMainForm(form.get());
    ASSERT_EQ(Application().MainForm(), form.get());
    auto closes = std::make_shared<int>(0);  // the form may outlive this test's locals
    form->DXDraw->OnFinalize = [closes](QObject*) { ++*closes; };
    EXPECT_TRUE(RunUntilTheProgramEnds());
    EXPECT_EQ(boxes, (std::vector<std::pair<QString, QString>>{{"Morvath FX study", "DDraw.dll not loaded."}}));
    EXPECT_FALSE(endRequestedAtTheBox);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(*closes, 0);
    EXPECT_TRUE(form->DXDraw->Initialized());  // the initialisation ran on with the stored settings
}

TEST_F(MainTest, FullScreenCoversTheScreenAndStepsAsideBeforeTheInformationBox)
{
    Start(PickFullScreenMode);
    ASSERT_TRUE(form->DXDraw->Initialized());
    ASSERT_TRUE(form->DXDraw->FullScreen());
    EXPECT_TRUE(form->isFullScreen());
    EXPECT_EQ(form->DXDraw->geometry(), form->rect());  // the display area is all it shows
    EXPECT_FALSE(form->Panel1->isVisible());
    EXPECT_EQ(form->DXDraw->Surface->Width(), 640);
    EXPECT_EQ(form->DXDraw->Surface->Height(), 480);
    Tick();
    EXPECT_EQ(form->DXDraw->FrontImage().size(), QSize(640, 480));

    // Size changes of the main window leave a full-screen back buffer alone.
    form->resize(300, 200);
    QCoreApplication::processEvents();
    EXPECT_EQ(form->DXDraw->Surface->Width(), 640);

    bool fullScreenGoneAtTheBox = false;
    Application().MessageBoxHook = [&](const QString& c, const QString& t, TMsgIcon) {
        boxes.emplace_back(c, t);
        fullScreenGoneAtTheBox = !form->isFullScreen() && form->Panel1->isVisible();
    };
    form->close();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(fullScreenGoneAtTheBox);
}

// Full screen is the main window: the joystick is read through the real foreground rule (the
// active window), and the program shows one window only.
TEST_F(MainTest, FullScreenFlightReadsTheJoystickAsTheMainWindow)
{
    TVirtualJoystick stick(3);
    ASSERT_TRUE(stick.Attached());
    stick.SetAxis(0, 32767);   // full right: 2.5 degrees of yaw per tick
    stick.SetAxis(2, -32768);  // full throttle: 5 units per tick

    Start(PickFullScreenMode);
    form->DXInput->IsForeground = nullptr;
    ASSERT_TRUE(form->DXDraw->FullScreen());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));

    int shown = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        shown += w->isVisible() ? 1 : 0;
    EXPECT_EQ(shown, 1);

    Tick();
    D3DVECTOR d, u;
    form->DXDraw->Camera->GetOrientation(Scene(), &d, &u);
    EXPECT_NEAR(std::atan2(d.x, d.z), 2.5f * float(M_PI) / 180, 1e-4f);
    ExpectNear(PositionOf(form->DXDraw->Camera.get()), {5 * std::sin(2.5f * float(M_PI) / 180), 0,
                                                        5 * std::cos(2.5f * float(M_PI) / 180)});

    // Another window in front: the axes read 0, the camera stops.
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    const D3DVECTOR before = PositionOf(form->DXDraw->Camera.get());
    Tick();
    ExpectNear(PositionOf(form->DXDraw->Camera.get()), before);
}

// With a hardware device (llvmpipe taken as one), the surface handler asks for bilinear
// sampling, again after a resize has made a new device; the read-out's test is doHardware.
TEST_F(MainTest, HardwareDeviceSamplesBilinearAlsoAfterAResize)
{
    TDXDraw::HardwareOptions = [] {
        GlesDeviceOptions o;
        o.acceptSoftwareRenderer = true;
        return o;
    };
    Start();
    ASSERT_TRUE(form->DXDraw->Initialized());
    if (!form->DXDraw->ActiveOptions().Has(doHardware)) {
        if (form->DXDraw->HardwareReason().rfind("no EGL display", 0) == 0)
            GTEST_SKIP() << "no EGL on this machine";
        FAIL() << form->DXDraw->HardwareReason();
    }
    EXPECT_TRUE(form->DXDraw->D3DRMDevice->IsHardware());
    EXPECT_EQ(form->DXDraw->D3DRMDevice->GetTextureQuality(), D3DRMTEXTURE_LINEAR);
    Tick();
    auto first = form->DXDraw->D3DRMDevice;
    form->resize(500, 400);
    QCoreApplication::processEvents();
    ASSERT_NE(form->DXDraw->D3DRMDevice, first);
    EXPECT_TRUE(form->DXDraw->ActiveOptions().Has(doHardware));
    EXPECT_EQ(form->DXDraw->D3DRMDevice->GetTextureQuality(), D3DRMTEXTURE_LINEAR);
    Tick();
    EXPECT_TRUE(boxes.empty());
}
