// End-to-end runs of the demo through the headless runner, checked by properties of the frames.
#include "retained/pixels/PixelFormat.h"
#include "support/QtEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

MORVATH_QT_TEST_ENVIRONMENT;

namespace fs = std::filesystem;

namespace {

struct RunResult {
    std::string output;
    int status = -1;
    std::vector<std::string> Lines(const std::string& prefix) const
    {
        std::vector<std::string> lines;
        std::size_t start = 0;
        while (start < output.size()) {
            std::size_t end = output.find('\n', start);
            if (end == std::string::npos)
                end = output.size();
            std::string line = output.substr(start, end - start);
            if (line.rfind(prefix, 0) == 0)
                lines.push_back(line);
            start = end + 1;
        }
        return lines;
    }
};

// Runs a shell command, its standard error joined to its output.
RunResult RunCommand(const std::string& command)
{
    RunResult run;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>&1").c_str(), "r"), pclose);
    if (!pipe)
        return run;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe.get())) > 0)
        run.output.append(buf.data(), n);
    run.status = pclose(pipe.release());
    return run;
}

RunResult RunFrames(const std::string& args)
{
    return RunCommand(std::string(MORVATH_BINARY_DIR) + "/tools/morvath-frames " + args);
}

// A copy of the asset folder that a test may change.
class AssetCopy {
public:
    AssetCopy()
    {
        for (const auto& entry : fs::directory_iterator(MORVATH_ASSET_DIR))
            fs::copy(entry.path(), Path() / entry.path().filename());
    }
    fs::path Path() const { return fs::path(dir_.path().toStdString()); }
    std::string Arg() const { return "--assets " + Path().string(); }
    // Replaces a bitmap by one of its size in nothing but its key colour: a fully transparent overlay.
    void MakeFullyKeyed(const char* name) const
    {
        const QString file = QString::fromStdString((Path() / name).string());
        QImage image(file, "BMP");
        image = image.convertToFormat(QImage::Format_RGB888);
        image.fill(image.pixel(0, 0));
        image.save(file, "BMP");
    }

private:
    QTemporaryDir dir_;
};

QImage Shot(const fs::path& file)
{
    return QImage(QString::fromStdString(file.string())).convertToFormat(QImage::Format_RGB32);
}

// The read-out as it is meant to look, over black, drawn here with a plain painter rather than
// the program's canvas: white, unsmoothed, 8 points at the layouts' 96 pixels per inch, the
// cells' tops at y 0 and 14, in the face the program shows "MS Sans Serif" in unsmoothed.
QImage ReadOut(const QString& line1, const QString& line2, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::black);
    image.setDotsPerMeterX(3780);
    image.setDotsPerMeterY(3780);
    QFont font(QStringLiteral("DejaVu Sans Condensed"));
    font.setPointSize(8);
    font.setStyleStrategy(QFont::NoAntialias);
    EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("DejaVu Sans Condensed")) << "the face is not installed";
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(QColor(255, 255, 255));
    const int ascent = QFontMetrics(font, &image).ascent();
    painter.drawText(0, ascent, line1);
    painter.drawText(0, 14 + ascent, line2);
    return image;
}

int CountWhiteMismatches(const QImage& shot, const QImage& expected, QRect area)
{
    int mismatches = 0, white = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const bool a = (shot.pixel(x, y) & 0xffffff) == 0xffffff;
            const bool b = (expected.pixel(x, y) & 0xffffff) == 0xffffff;
            white += b;
            mismatches += a != b;
        }
    EXPECT_GT(white, 20) << "the expected read-out has no white pixels";
    return mismatches;
}

} // namespace

TEST(FramesTest, ReadOutShowsZeroThenTheFrameRateAndTheSoftwareDevice)
{
    QTemporaryDir out;
    const fs::path first = fs::path(out.path().toStdString()) / "t1.png";
    const fs::path later = fs::path(out.path().toStdString()) / "t101.png";
    RunResult run = RunFrames("--ticks 101 --sim-ms 10 --shot 1:" + first.string() + " --shot 101:" + later.string());
    ASSERT_EQ(run.status, 0) << run.output;
    const QRect area(0, 0, 90, 30);
    EXPECT_EQ(CountWhiteMismatches(Shot(first), ReadOut("f/s: 0", "Device: Software", {640, 494}), area), 0);
    // A hundred ticks of 10 ms close the first window at 1000 ms: 100 frames per second.
    EXPECT_EQ(CountWhiteMismatches(Shot(later), ReadOut("f/s: 100", "Device: Software", {640, 494}), area), 0);
    ASSERT_EQ(run.Lines("ticks ").size(), 1u) << run.output;
    const std::string timing = run.Lines("ticks ")[0];
    EXPECT_EQ(timing.rfind("ticks 101 median_ms ", 0), 0u);
    // The tick with its frame painted follows the tick's own figures on the same line.
    std::istringstream fields(timing);
    std::string ticks, medianKey, p95Key, fpsKey, loopKey;
    double count = 0, median = 0, p95 = 0, fps = 0, loop = -1;
    fields >> ticks >> count >> medianKey >> median >> p95Key >> p95 >> fpsKey >> fps >> loopKey >> loop;
    EXPECT_EQ(loopKey, "loop_median_ms") << timing;
    EXPECT_GT(loop, 0.0) << timing;
    // Then the process's CPU time per tick, over the ticks and over their whole run, and the run's
    // wall-clock time per tick.
    std::string cpuKey, cpuLoopKey, runKey;
    double cpu = -1, cpuLoop = -1, wall = -1;
    fields >> cpuKey >> cpu >> cpuLoopKey >> cpuLoop >> runKey >> wall;
    EXPECT_EQ(cpuKey + " " + cpuLoopKey + " " + runKey, "cpu_ms cpu_loop_ms run_ms") << timing;
    EXPECT_GT(cpu, 0.0) << timing;
    EXPECT_GE(cpuLoop, cpu) << timing;
    EXPECT_GT(wall, 0.0) << timing;
    // Then the tick's serial part: no more than the tick, to its histogram's 5 us.
    std::string serialKey;
    double serial = -1;
    fields >> serialKey >> serial;
    EXPECT_EQ(serialKey, "serial_median_ms") << timing;
    EXPECT_GE(serial, 0.0) << timing;
    EXPECT_LE(serial, median + 0.005) << timing;
}

// round((s * a + d * (255 - a)) / 255) for one channel: 255 being odd, there is no tie.
int Blended(int s, int d, int a) { return (2 * (s * a + d * (255 - a)) + 255) / 510; }

// The three overlays in the composed frame, pixel for pixel: each bitmap's source rectangle
// (the bitmaps here are larger than it, by a border of their own colour) at its place, with its
// alpha, in order, 4.bmp over 3.bmp, key-coloured pixels leaving the scene beneath as it is.
TEST(FramesTest, OverlaysBlendInOrderWithTheirAlphasOverTheScene)
{
    struct Overlay {
        const char* file;
        QRect source;
        QPoint at;
        int alpha;
    };
    const Overlay overlays[] = {{"2.bmp", QRect(0, 0, 240, 32), {400, 450}, 170},
                                {"3.bmp", QRect(0, 0, 125, 32), {270, 240}, 170},
                                {"4.bmp", QRect(0, 0, 92, 92), {285, 230}, 70}};
    AssetCopy plain, keyed;
    for (const Overlay& o : overlays) {
        const QString file = QString::fromStdString((plain.Path() / o.file).string());
        const QImage art = QImage(file, "BMP").convertToFormat(QImage::Format_RGB888);
        ASSERT_EQ(art.size(), o.source.size()) << o.file;
        QImage larger(art.width() + 9, art.height() + 7, QImage::Format_RGB888);
        larger.fill(QColor(40, 200, 120));
        QPainter(&larger).drawImage(0, 0, art);
        ASSERT_TRUE(larger.save(file, "BMP"));
        ASSERT_TRUE(larger.save(QString::fromStdString((keyed.Path() / o.file).string()), "BMP"));
        keyed.MakeFullyKeyed(o.file);
    }
    const fs::path a = plain.Path() / "a.png", b = keyed.Path() / "b.png";
    ASSERT_EQ(RunFrames(plain.Arg() + " --ticks 20 --sim-ms 16 --shot last:" + a.string()).status, 0);
    ASSERT_EQ(RunFrames(keyed.Arg() + " --ticks 20 --sim-ms 16 --shot last:" + b.string()).status, 0);
    const QImage composed = Shot(a), scene = Shot(b);
    ASSERT_EQ(composed.size(), QSize(640, 494));
    ASSERT_EQ(scene.size(), QSize(640, 494));

    QImage expected = scene;
    int drawn = 0;
    for (const Overlay& o : overlays) {
        const QImage art =
            QImage(QString::fromStdString((plain.Path() / o.file).string()), "BMP").convertToFormat(QImage::Format_RGB32);
        const QRgb key = art.pixel(0, 0);
        for (int y = o.source.top(); y <= o.source.bottom(); ++y)
            for (int x = o.source.left(); x <= o.source.right(); ++x) {
                const QPoint d = o.at + QPoint(x, y) - o.source.topLeft();
                const QRgb s = art.pixel(x, y);
                if (s == key || !expected.rect().contains(d))
                    continue;
                const QRgb under = expected.pixel(d);
                expected.setPixel(d, qRgb(Blended(qRed(s), qRed(under), o.alpha),
                                          Blended(qGreen(s), qGreen(under), o.alpha),
                                          Blended(qBlue(s), qBlue(under), o.alpha)));
                ++drawn;
            }
    }
    EXPECT_GT(drawn, 3000);
    // Every pixel, apart from the read-out in the corner.
    int differ = 0;
    for (int y = 0; y < 494; ++y)
        for (int x = 0; x < 640; ++x)
            if (!(x < 120 && y < 30) && composed.pixel(x, y) != expected.pixel(x, y) && differ++ < 5)
                ADD_FAILURE() << "at " << x << "," << y << ": " << std::hex << composed.pixel(x, y) << " instead of "
                              << expected.pixel(x, y) << " over " << scene.pixel(x, y);
    EXPECT_EQ(differ, 0);
}

// From 1280 x 720 up the frames are drawn in tiles by the threads; one thread draws them
// untiled. The pictures are the same whatever the count, frame after frame, also where the
// size is not a whole number of tiles.
TEST(FramesTest, ThreadCountsDrawTheSameFrames)
{
    QTemporaryDir out;
    for (const QSize area : {QSize(1280, 720), QSize(1366, 768)})
        for (int threads : {1, 2, 3, 8}) {
            const std::string size = std::to_string(area.width()) + "x" + std::to_string(area.height());
            const std::string name = size + "-" + std::to_string(threads);
            const fs::path dir = fs::path(out.path().toStdString());
            RunResult run = RunFrames("--size " + size + " --threads " + std::to_string(threads) +
                                      " --ticks 20 --sim-ms 16 --shot 1:" + (dir / (name + "-1.png")).string() +
                                      " --shot 20:" + (dir / (name + "-20.png")).string());
            ASSERT_EQ(run.status, 0) << run.output;
            if (threads == 1)
                continue;
            for (const char* tick : {"1", "20"}) {
                const QImage one = Shot(dir / (size + "-1-" + tick + ".png"));
                const QImage many = Shot(dir / (name + "-" + tick + ".png"));
                ASSERT_EQ(one.size(), area);
                EXPECT_TRUE(one == many) << size << ", " << threads << " threads, tick " << tick;
            }
        }
}

// Counts that take turns in one run (200 ticks each) draw each turn their own way: one thread
// has every tick to itself, with no Runs of the drawing threads, and three draw the tiles in
// Runs, which the tick's serial part leaves out. Each count gets its own timing line.
TEST(FramesTest, ThreadCountsTakingTurnsEachDrawTheirOwnWay)
{
    RunResult run = RunFrames("--size 1280x720 --threads 1,3 --ticks 420 --sim-ms 16");
    ASSERT_EQ(run.status, 0) << run.output;
    const std::vector<std::string> lines = run.Lines("ticks ");
    ASSERT_EQ(lines.size(), 2u) << run.output;
    struct Line {
        int ticks = 0;
        double median = -1, serial = -1;
        std::string threads;
    };
    auto parse = [](const std::string& text) {
        std::istringstream fields(text);
        std::map<std::string, std::string> values;
        std::string key, value;
        while (fields >> key >> value)
            values[key] = value;
        return Line{std::stoi(values["ticks"]), std::stod(values["median_ms"]), std::stod(values["serial_median_ms"]),
                    values["threads"]};
    };
    const Line one = parse(lines[0]), three = parse(lines[1]);
    // Ticks 1-200 and 401-420 with one thread, 201-400 with three.
    EXPECT_EQ(one.threads, "1") << lines[0];
    EXPECT_EQ(one.ticks, 220) << lines[0];
    EXPECT_EQ(three.threads, "3") << lines[1];
    EXPECT_EQ(three.ticks, 200) << lines[1];
    // The serial part's histogram has 5 us steps.
    EXPECT_NEAR(one.serial, one.median, 0.005) << lines[0];
    EXPECT_LT(three.serial, three.median - 0.005) << lines[1];
}

TEST(FramesTest, SmallBackBuffersHideOrClipTheOverlays)
{
    AssetCopy plain, keyed;
    for (const char* name : {"2.bmp", "3.bmp", "4.bmp"})
        keyed.MakeFullyKeyed(name);
    struct Case {
        int w, h;
        bool statusBarShows;
    };
    for (const Case c : {Case{400, 494, false}, Case{640, 450, false}, Case{460, 470, true}, Case{300, 260, false}}) {
        const std::string size = " --size " + std::to_string(c.w) + "x" + std::to_string(c.h);
        const fs::path a = plain.Path() / "a.png", b = keyed.Path() / "b.png";
        ASSERT_EQ(RunFrames(plain.Arg() + size + " --ticks 5 --sim-ms 16 --shot last:" + a.string()).status, 0);
        ASSERT_EQ(RunFrames(keyed.Arg() + size + " --ticks 5 --sim-ms 16 --shot last:" + b.string()).status, 0);
        const QImage x = Shot(a), y = Shot(b);
        ASSERT_EQ(x.size(), QSize(c.w, c.h));
        int statusBar = 0, centre = 0;
        for (int py = 0; py < c.h; ++py)
            for (int px = 0; px < c.w; ++px)
                if (x.pixel(px, py) != y.pixel(px, py) && !(px < 120 && py < 30)) {
                    if (px >= 400 && py >= 450)
                        ++statusBar;
                    else
                        ++centre;
                }
        EXPECT_EQ(statusBar > 0, c.statusBarShows) << c.w << "x" << c.h;
        EXPECT_GT(centre, 0) << c.w << "x" << c.h;  // the centre overlays are clipped, not hidden
    }
}

TEST(FramesTest, MissingOverlayIsReportedOnceAndTheSceneStillRuns)
{
    AssetCopy assets;
    fs::remove(assets.Path() / "3.bmp");
    const fs::path shot = assets.Path() / "s.png";
    RunResult run = RunFrames(assets.Arg() + " --ticks 10 --sim-ms 16 --shot last:" + shot.string());
    ASSERT_EQ(run.status, 0) << run.output;
    const auto messages = run.Lines("message: ");
    ASSERT_EQ(messages.size(), 2u) << run.output;
    EXPECT_EQ(messages[0], "message: Morvath FX study | Cannot open file 3.bmp.");
    EXPECT_EQ(messages[1].rfind("message: Information | Morvath FX study #4\\n", 0), 0u);
    EXPECT_EQ(Shot(shot).size(), QSize(640, 494));
}

TEST(FramesTest, FullScreenRendersInEveryDepthOfTheMode)
{
    QTemporaryDir out;
    struct Case {
        int mode, bits;
    };
    for (const Case c : {Case{0, 8}, Case{1, 16}, Case{2, 24}, Case{3, 32}}) {
        const fs::path shot = fs::path(out.path().toStdString()) / ("fs" + std::to_string(c.bits) + ".png");
        // Row 1 is the row the dialog starts on: picking it again changes nothing, so FullScreen is
        // ticked by hand there as a user would.
        RunResult run = RunFrames("--setup mode=" + std::to_string(c.mode) + (c.mode == 1 ? ",fullscreen=1" : "") +
                                  " --ticks 10 --sim-ms 16 --shot last:" + shot.string());
        ASSERT_EQ(run.status, 0) << run.output;
        // Only the information box on close: the mode was set.
        EXPECT_EQ(run.Lines("message: ").size(), 1u) << run.output;
        const QImage image = Shot(shot);
        ASSERT_EQ(image.size(), QSize(640, 480)) << c.bits;
        // The teapot is lit grey in the middle of the picture.
        const QColor centre = image.pixelColor(320, 300);
        EXPECT_GT(centre.red(), 60) << c.bits;
        EXPECT_NEAR(centre.red(), centre.blue(), 24) << c.bits;

        // The reticle (alpha 70): copied opaque in the palette mode, blended in the others;
        // its key-coloured pixels are left out in every mode.
        QImage reticle = QImage(QString::fromStdString(std::string(MORVATH_ASSET_DIR) + "/4.bmp"), "BMP")
                             .convertToFormat(QImage::Format_RGB32);
        const QRgb key = reticle.pixel(0, 0);
        int opaque = 0, drawn = 0, keyedShowingKey = 0;
        for (int y = 0; y < reticle.height(); ++y)
            for (int x = 0; x < reticle.width(); ++x) {
                const QRgb src = reticle.pixel(x, y);
                const QRgb dst = image.pixel(285 + x, 230 + y) & 0xffffff;
                if (src == key) {
                    keyedShowingKey += dst == (key & 0xffffff);
                    continue;
                }
                ++drawn;
                const QRgb quantised = kDisplayPalette[NearestPaletteIndex(
                    std::uint8_t(qRed(src)), std::uint8_t(qGreen(src)), std::uint8_t(qBlue(src)))];
                opaque += dst == quantised;
            }
        EXPECT_EQ(keyedShowingKey, 0) << c.bits;
        ASSERT_GT(drawn, 100);
        if (c.bits == 8)
            EXPECT_EQ(opaque, drawn);
        else
            EXPECT_LT(opaque, drawn / 4) << c.bits;
    }
}

TEST(FramesTest, FullScreenModeTheScreenCannotShowIsReported)
{
    // Qt's offscreen screen is 800 x 600: nothing at 1024 x 768 or above.
    RunResult run = RunFrames("--setup mode=11 --ticks 5 --sim-ms 16");
    ASSERT_EQ(run.status, 0) << run.output;
    const auto messages = run.Lines("message: ");
    ASSERT_EQ(messages.size(), 2u) << run.output;
    EXPECT_EQ(messages[0], "message: Morvath FX study | Display mode cannot be changed (1024x768 32bit)");
    EXPECT_EQ(messages[1].rfind("message: Information | ", 0), 0u);
}

TEST(FramesTest, CancelledSetupEndsWithoutAnyMessage)
{
    RunResult run = RunFrames("--setup cancel --ticks 50 --sim-ms 16");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.Lines("message: ").empty()) << run.output;
    EXPECT_EQ(run.Lines("ticks ").at(0).rfind("ticks 0 ", 0), 0u) << run.output;
}

TEST(FramesTest, FlightScriptTurnsAndMovesTheView)
{
    AssetCopy assets;
    const fs::path flight = assets.Path() / "flight.txt";
    {
        std::FILE* f = std::fopen(flight.c_str(), "w");
        ASSERT_TRUE(f);
        std::fputs("0 0 0\n32767 0 0\n", f);  // a hard turn right from the second tick on
        std::fclose(f);
    }
    const fs::path still = assets.Path() / "still.png", turned = assets.Path() / "turned.png";
    ASSERT_EQ(RunFrames(assets.Arg() + " --ticks 20 --sim-ms 16 --shot last:" + still.string()).status, 0);
    ASSERT_EQ(RunFrames(assets.Arg() + " --ticks 20 --sim-ms 16 --flight " + flight.string() + " --shot last:" +
                        turned.string())
                  .status,
              0);
    // 19 ticks of 2.5 degrees: 47.5 degrees to the right, the teapot far out of the left edge.
    auto greyPixels = [](const QImage& image) {
        int n = 0;
        for (int y = 150; y < 350; ++y)
            for (int x = 220; x < 420; ++x) {
                const QColor c = image.pixelColor(x, y);
                n += c.red() > 60 && std::abs(c.red() - c.blue()) < 10 && std::abs(c.red() - c.green()) < 10;
            }
        return n;
    };
    EXPECT_GT(greyPixels(Shot(still)), 5000);
    EXPECT_LT(greyPixels(Shot(turned)), 500);
}

TEST(FramesTest, MeshInfoOnTheGeneratedAssetsMatchesTheSceneScales)
{
    const std::string command = std::string(MORVATH_BINARY_DIR) + "/tools/meshinfo " + MORVATH_ASSET_DIR +
                                "/teapot.x " + MORVATH_ASSET_DIR + "/planet.x " + MORVATH_ASSET_DIR + "/trash2.x " +
                                MORVATH_ASSET_DIR + "/trash.x " + MORVATH_ASSET_DIR + "/2.bmp 2>&1";
    RunResult run;
    {
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
        ASSERT_TRUE(pipe);
        std::array<char, 4096> buf;
        std::size_t n;
        while ((n = std::fread(buf.data(), 1, buf.size(), pipe.get())) > 0)
            run.output.append(buf.data(), n);
        run.status = pclose(pipe.release());
    }
    ASSERT_EQ(run.status, 0) << run.output;
    auto extent = [&](const char* name, int axis) {
        for (const auto& line : run.Lines(std::string(MORVATH_ASSET_DIR) + "/" + name + ":")) {
            std::istringstream in(line.substr(line.find("bounds ") + 7));
            float lo[3], hi[3];
            in >> lo[0] >> lo[1] >> lo[2] >> hi[0] >> hi[1] >> hi[2];
            return hi[axis] - lo[axis];
        }
        ADD_FAILURE() << name << " missing in " << run.output;
        return 0.0f;
    };
    EXPECT_NEAR(extent("teapot.x", 1), 40, 4);      // about 40 tall: 20 on screen at 0.5
    EXPECT_NEAR(extent("planet.x", 0), 400, 10);    // radius about 200: 5 at 0.025
    EXPECT_NEAR(extent("trash2.x", 0), 1500, 150);  // about 1500 across: 1.5 at 0.001
    EXPECT_LT(extent("trash.x", 0), 100);           // small: a point at 0.0001
    EXPECT_EQ(run.Lines(std::string(MORVATH_ASSET_DIR) + "/2.bmp: empty").size(), 1u);
    for (const char* name : {"teapot.x", "planet.x", "trash2.x", "trash.x"})
        EXPECT_NE(run.output.find(std::string(name) + ": vertices "), std::string::npos) << name;
}

TEST(FramesTest, TheRealEventLoopGivesTheSameFramesOnTheSimulatedClock)
{
    QTemporaryDir out;
    const fs::path direct = fs::path(out.path().toStdString()) / "direct.png";
    const fs::path looped = fs::path(out.path().toStdString()) / "loop.png";
    RunResult a = RunFrames("--ticks 120 --sim-ms 10 --shot 110:" + direct.string());
    RunResult b = RunFrames("--ticks 120 --sim-ms 10 --loop --shot 110:" + looped.string());
    ASSERT_EQ(a.status, 0) << a.output;
    ASSERT_EQ(b.status, 0) << b.output;
    EXPECT_EQ(b.Lines("ticks ").at(0).rfind("ticks 120 ", 0), 0u) << b.output;
    // Frame rate, debris recycling and the scene's motion all follow the simulated clock.
    EXPECT_EQ(Shot(direct), Shot(looped));
}

TEST(FramesTest, ShotPathsAreRelativeToTheFolderTheRunnerStartedIn)
{
    AssetCopy assets;
    QTemporaryDir start;
    const fs::path startDir = start.path().toStdString();
    fs::create_directory(startDir / "shots");
    RunResult run = RunCommand("cd " + startDir.string() + " && " + MORVATH_BINARY_DIR + "/tools/morvath-frames " +
                               assets.Arg() + " --ticks 2 --sim-ms 16 --shot last:shots/x.png --shot 1:y.png");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(Shot(startDir / "shots/x.png").size(), QSize(640, 494));
    EXPECT_EQ(Shot(startDir / "y.png").size(), QSize(640, 494));
    EXPECT_FALSE(fs::exists(assets.Path() / "y.png"));
}

TEST(FramesTest, InstalledProgramsDescribeThemselvesForTheirManualPages)
{
    struct Case {
        const char* program;
        std::vector<std::string> mentions;
    };
    const Case cases[] = {
        {"morvath-frames",
         {"--assets DIR", "--ticks N", "--size WxH", "--setup ok|cancel", "driver=I", "--axes X,Y,Z", "--flight FILE",
          "--sim-ms MS", "--shot T:FILE.png", "--loop", "--accept-software-gl", "--platform NAME", "--linger MS", "--help",
          "--version"}},
        {"meshinfo", {"FILE: empty", "--help", "--version"}},
    };
    for (const Case& c : cases) {
        const std::string binary = std::string(MORVATH_BINARY_DIR) + "/tools/" + c.program;
        RunResult help = RunCommand(binary + " --help");
        EXPECT_EQ(help.status, 0) << c.program;
        EXPECT_EQ(help.output.rfind(std::string("Usage: ") + c.program + " ", 0), 0u) << help.output;
        for (const std::string& m : c.mentions)
            EXPECT_NE(help.output.find(m), std::string::npos) << c.program << " " << m;
        RunResult version = RunCommand(binary + " --version");
        EXPECT_EQ(version.status, 0) << c.program;
        EXPECT_EQ(version.output, std::string(c.program) + " (Morvath FX study) " + MORVATH_VERSION + "\n");
    }
}

// How two frames of one size differ outside the read-out: pixels off at all, pixels off by more
// than one level in some channel, and pixels black (the background) in one frame only.
struct FrameDifference {
    int differ = 0, beyondOne = 0, coverage = 0, lit = 0;
};

FrameDifference Compare(const QImage& a, const QImage& b, const QRect& readOut)
{
    FrameDifference d;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            if (readOut.contains(x, y))
                continue;
            const QRgb pa = a.pixel(x, y) & 0xffffff, pb = b.pixel(x, y) & 0xffffff;
            d.lit += pb != 0;
            d.coverage += (pa != 0) != (pb != 0);
            d.differ += pa != pb;
            d.beyondOne += std::abs(qRed(pa) - qRed(pb)) > 1 || std::abs(qGreen(pa) - qGreen(pb)) > 1 ||
                           std::abs(qBlue(pa) - qBlue(pb)) > 1;
        }
    return d;
}

// "Hardware" ticked: with the switch, llvmpipe is taken as the hardware device; its frames are
// the software device's frames, the read-out says which device drew them, and the runner names
// the device before its timing line. Without the switch, on a machine whose only GL renderer is
// software, the software device, as before.
//
// How near. Both devices get the same snapped positions, depths and colours; on llvmpipe, over
// 66 frames of the demo (still, turning and flying, 640 x 494 and 1920 x 1080), at most 23
// pixels of a frame differed at all (11 per million), at most one by more than one level (a
// depth tie where two faces cross) and at most one in coverage. So: 20 per million, and two
// pixels beyond one level or in coverage. A real GPU may break fill-rule ties and interpolate
// its own way (tests/gles/GlesGoldenTest.cpp): there, 1 % of the lit pixels.
TEST(FramesTest, HardwareDeviceWithTheSwitchDrawsTheSoftwareDevicesFrames)
{
    QTemporaryDir dir;
    const QRect readOut(0, 0, 120, 30);
    const int ticks[] = {1, 30, 60};
    for (const QSize area : {QSize(640, 494), QSize(1920, 1080)}) {
        const std::string size = std::to_string(area.width()) + "x" + std::to_string(area.height());
        auto shot = [&](const char* device, int tick) {
            return fs::path(dir.path().toStdString()) / (std::string(device) + size + "-" + std::to_string(tick) + ".png");
        };
        std::string shots;
        for (int t : ticks)
            shots += " --shot " + std::to_string(t) + ":" + shot("hard", t).string();
        RunResult h = RunFrames("--setup hardware=1 --accept-software-gl --size " + size + " --ticks 60 --sim-ms 16" + shots);
        ASSERT_EQ(h.status, 0) << h.output;
        const std::vector<std::string> device = h.Lines("device: ");
        ASSERT_EQ(device.size(), 1u) << h.output;
        if (device[0] == "device: Software")
            GTEST_SKIP() << "no EGL on this machine";
        EXPECT_EQ(device[0].rfind("device: Hardware ", 0), 0u) << device[0];
        EXPECT_LT(h.output.find("device: "), h.output.find("ticks ")) << "one line before the timing line";
        const bool realHardware = device[0].find("llvmpipe") == std::string::npos &&
                                  device[0].find("softpipe") == std::string::npos;

        shots.clear();
        for (int t : ticks)
            shots += " --shot " + std::to_string(t) + ":" + shot("soft", t).string();
        RunResult s = RunFrames("--setup hardware=1 --size " + size + " --ticks 60 --sim-ms 16" + shots);
        ASSERT_EQ(s.status, 0) << s.output;
        if (!realHardware) {
            EXPECT_EQ(s.Lines("device: "), (std::vector<std::string>{"device: Software"}));
        }

        for (int t : ticks) {
            SCOPED_TRACE(size + ", tick " + std::to_string(t));
            const QImage a = Shot(shot("hard", t)), b = Shot(shot("soft", t));
            ASSERT_EQ(a.size(), area);
            ASSERT_EQ(b.size(), area);
            if (t == 1) {
                EXPECT_EQ(CountWhiteMismatches(a, ReadOut("f/s: 0", "Device: Hardware", area), readOut), 0);
                if (!realHardware) {
                    EXPECT_EQ(CountWhiteMismatches(b, ReadOut("f/s: 0", "Device: Software", area), readOut), 0);
                }
            }
            const FrameDifference d = Compare(a, b, readOut);
            EXPECT_GT(d.lit, 10000) << "the teapot and the overlays";
            const std::string said = std::to_string(d.differ) + " differ, " + std::to_string(d.beyondOne) +
                                     " beyond one level, " + std::to_string(d.coverage) + " in coverage, of " +
                                     std::to_string(d.lit) + " lit";
            if (realHardware) {
                EXPECT_LE(d.coverage, d.lit / 100 + 2) << said;
                EXPECT_LE(d.beyondOne, d.lit / 100) << said;
                continue;
            }
            EXPECT_LE(d.differ, area.width() * area.height() / 50000) << said;
            EXPECT_LE(d.beyondOne, 2) << said;
            EXPECT_LE(d.coverage, 2) << said;
        }
    }
}
