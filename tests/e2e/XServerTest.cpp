// The real program on a private X server of its own, read with the X tools a desktop uses.
#include "morvath/Main.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QRegularExpression>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

// Xvfb on a display number it picks itself (so parallel runs never share one); stopped with
// the object.
class XServer {
public:
    explicit XServer(QSize size = {1024, 768})
    {
        // With -displayfd the server writes its number once it accepts clients.
        server_.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                               QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                               QStringLiteral("-screen"), QStringLiteral("0"),
                                               QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height())});
        QByteArray number;
        while (!number.contains('\n') && server_.waitForReadyRead(20000))
            number += server_.readAllStandardOutput();
        if (number.trimmed().isEmpty())
            return;
        display_ = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    }
    ~XServer()
    {
        server_.terminate();
        server_.waitForFinished(5000);
    }
    bool Up() const { return !display_.isEmpty(); }
    const QString& Display() const { return display_; }

    // Runs an X tool on this server; its standard output.
    QString Run(const QString& tool, const QStringList& args, int waitMs = 20000) const
    {
        QProcess p;
        p.setProcessEnvironment(Environment());
        p.start(tool, args);
        if (!p.waitForFinished(waitMs)) {
            p.kill();
            p.waitForFinished();
        }
        return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
    }
    QProcessEnvironment Environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display_);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        return env;
    }

private:
    QString display_;
    QProcess server_;
};

// openbox on a server, as a desktop has a window manager; stopped with the object.
class WindowManager {
public:
    explicit WindowManager(const XServer& x) : x_(x)
    {
        wm_.setProcessEnvironment(x.Environment());
        wm_.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        // It announces itself on the root window once it manages windows.
        for (int i = 0; i < 200 && !Up(); ++i)
            QThread::msleep(50);
    }
    ~WindowManager()
    {
        wm_.terminate();
        wm_.waitForFinished(5000);
    }
    bool Up() const
    {
        return x_.Run(QStringLiteral("xprop"), {"-root", "_NET_SUPPORTING_WM_CHECK"}).contains(QStringLiteral("window id"));
    }

private:
    const XServer& x_;
    QProcess wm_;
};

bool HaveTools(std::initializer_list<const char*> tools, std::string& missing)
{
    for (const char* tool : tools)
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            missing = tool;
            return false;
        }
    return true;
}

// Whole numbers in an X tool's answer, in order ("_NET_FRAME_EXTENTS(CARDINAL) = 1, 1, 21, 5").
std::vector<int> Numbers(const QString& text)
{
    std::vector<int> numbers;
    static const QRegularExpression number(QStringLiteral("-?\\d+"));
    for (const QRegularExpressionMatch& m : number.globalMatch(text.section('=', 1)))
        numbers.push_back(m.captured().toInt());
    return numbers;
}

// Starts the real program on the server, in its data folder; the setup dialog's window once it
// is shown, or empty.
QString StartToSetup(const XServer& x, QProcess& program)
{
    program.setProcessEnvironment(x.Environment());
    program.setWorkingDirectory(QStringLiteral(MORVATH_ASSET_DIR));
    program.start(QStringLiteral(MORVATH_BINARY_DIR "/src/morvath/morvath"), {});
    if (!program.waitForStarted())
        return {};
    return x.Run(QStringLiteral("xdotool"), {"search", "--sync", "--name", "Video Device Setup"}).section('\n', 0, 0);
}

// Bounded: a program that stops in a box instead of ending is killed, and the wait says so.
bool EndsWithin(QProcess& program, int ms)
{
    if (program.waitForFinished(ms))
        return true;
    program.kill();
    program.waitForFinished();
    return false;
}

// Polls every 50 ms; only a bound against waiting for ever, nothing is measured.
bool WaitFor(const std::function<bool()>& done, int rounds = 400)
{
    for (int i = 0; i < rounds && !done(); ++i)
        QThread::msleep(50);
    return done();
}

// Starts the real program and takes it into full screen as a user does: FullScreen ticked and
// Okay clicked where the stored layout puts them. The main window, or empty.
QString StartInFullScreen(const XServer& x, QProcess& program)
{
    const QString dialog = StartToSetup(x, program);
    if (dialog.isEmpty())
        return {};
    const auto xdotool = [&](const QStringList& args) { return x.Run(QStringLiteral("xdotool"), args); };
    xdotool({"windowactivate", "--sync", dialog});
    xdotool({"mousemove", "--sync", "--window", dialog, "189", "85", "click", "1"});
    xdotool({"mousemove", "--sync", "--window", dialog, "184", "148", "click", "1"});
    return xdotool({"search", "--sync", "--onlyvisible", "--name", "Morvath FX study Test #4"}).section('\n', 0, 0);
}

} // namespace

// The dialog asks for a caption and a border only, in both fields of the Motif hints that window
// managers read; leaving it with Escape ends the program at once, with no box.
TEST(XServerTest, SetupDialogAsksForACaptionOnlyAndEscapeEndsTheProgram)
{
    for (const char* tool : {"Xvfb", "xprop", "xdotool"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            GTEST_SKIP() << tool << " is not installed";
    XServer x;
    ASSERT_TRUE(x.Up()) << x.Display().toStdString();
    QProcess program;
    const QString dialog = StartToSetup(x, program);
    ASSERT_FALSE(dialog.isEmpty()) << program.readAllStandardError().toStdString();
    // flags: functions and decorations; functions: move; decorations: border and title.
    EXPECT_EQ(x.Run(QStringLiteral("xprop"), {"-id", dialog, "_MOTIF_WM_HINTS"}).toStdString(),
              "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x3, 0x4, 0xa, 0x0, 0x0");

    x.Run(QStringLiteral("xdotool"), {"windowfocus", "--sync", dialog});
    x.Run(QStringLiteral("xdotool"), {"key", "Escape"});
    // A program that stops in an information box instead of ending fails here.
    EXPECT_TRUE(EndsWithin(program, 15000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}

// Every window of the program carries the desktop entry's id as its class (the desktop's way to
// match it to its menu entry, as StartupWMClass names it) and the icon, in the sizes drawn.
TEST(XServerTest, WindowsNameTheDesktopEntryAndCarryTheIcon)
{
    std::string missing;
    if (!HaveTools({"Xvfb", "xprop", "xdotool"}, missing))
        GTEST_SKIP() << missing << " is not installed";
    XServer x;
    ASSERT_TRUE(x.Up()) << x.Display().toStdString();
    QProcess program;
    const QString dialog = StartToSetup(x, program);
    ASSERT_FALSE(dialog.isEmpty()) << program.readAllStandardError().toStdString();
    // The main window is shown before the dialog that sits over it.
    const QString main =
        x.Run(QStringLiteral("xdotool"), {"search", "--name", "^Morvath FX study Test #4$"}).section('\n', 0, 0);
    ASSERT_FALSE(main.isEmpty());
    for (const QString& window : {main, dialog}) {
        SCOPED_TRACE(window.toStdString());
        EXPECT_EQ(x.Run(QStringLiteral("xprop"), {"-id", window, "WM_CLASS"}).toStdString(),
                  "WM_CLASS(STRING) = \"morvath\", \"example.morvath.fxstudy\"");
        // Width and height lead each picture of the property.
        const std::vector<int> icon =
            Numbers(x.Run(QStringLiteral("xprop"), {"-id", window, "-notype", "32c", "_NET_WM_ICON"}));
        std::vector<int> sizes;
        for (std::size_t at = 0; at + 1 < icon.size() && icon[at] > 0 && icon[at] == icon[at + 1];
             at += 2 + std::size_t(icon[at]) * std::size_t(icon[at + 1]))
            sizes.push_back(icon[at]);
        EXPECT_EQ(sizes, (std::vector<int>{16, 22, 24, 32, 48, 64, 128, 256}));
    }

    x.Run(QStringLiteral("xdotool"), {"windowfocus", "--sync", dialog});
    x.Run(QStringLiteral("xdotool"), {"key", "Escape"});
    EndsWithin(program, 15000);
}

// The real boxes, read back while they are up: caption, icon, one OK button, every line of the
// text whole, the box centred on the screen under a window manager; OK pressed through the server
// dismisses it.
TEST(XServerTest, MessageBoxesShowCaptionIconOneOkAndWholeLinesCentred)
{
    std::string missing;
    if (!HaveTools({"Xvfb", "xprop", "xdotool", "xwininfo", "openbox"}, missing))
        GTEST_SKIP() << missing << " is not installed";
    XServer x;
    ASSERT_TRUE(x.Up()) << x.Display().toStdString();
    WindowManager wm(x);
    ASSERT_TRUE(wm.Up());

    struct Case {
        const char* kind;
        QString title;
        QString icon;
        QStringList lines;
    };
    const Case cases[] = {
        {"information", QStringLiteral("Information"), QStringLiteral("information"),
         TForm1::InformationText().split('\n')},
        {"error", QStringLiteral("Morvath FX study"), QStringLiteral("stop"),
         {QStringLiteral("Cannot open file 3.bmp.")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        QProcess probe;
        probe.setProcessEnvironment(x.Environment());
        probe.start(QStringLiteral(MORVATH_BINARY_DIR "/tests/messagebox-probe"), {QString::fromLatin1(c.kind)});
        ASSERT_TRUE(probe.waitForStarted());
        QStringList report;
        while (!report.contains(QStringLiteral("shown")) && probe.waitForReadyRead(20000))
            while (probe.canReadLine())
                report << QString::fromUtf8(probe.readLine()).chopped(1);
        ASSERT_TRUE(report.contains(QStringLiteral("shown")))
            << report.join('\n').toStdString() << probe.readAllStandardError().toStdString();

        QStringList expected = {QStringLiteral("title ") + c.title, QStringLiteral("icon ") + c.icon,
                                QStringLiteral("button OK")};
        for (const QString& line : c.lines)
            expected << QStringLiteral("line 1 ") + line;  // laid out in one line: whole
        expected << QStringLiteral("shown");
        EXPECT_EQ(report.join('\n').toStdString(), expected.join('\n').toStdString());

        // What the window system has: the caption, and the box with its frame in the screen's middle.
        const QString box =
            x.Run(QStringLiteral("xdotool"), {"search", "--sync", "--name", '^' + c.title + '$'}).section('\n', 0, 0);
        ASSERT_FALSE(box.isEmpty());
        EXPECT_EQ(x.Run(QStringLiteral("xprop"), {"-id", box, "_NET_WM_NAME"}).toStdString(),
                  "_NET_WM_NAME(UTF8_STRING) = \"" + c.title.toStdString() + '"');
        const QString info = x.Run(QStringLiteral("xwininfo"), {"-id", box});
        auto field = [&](const char* name) {
            const QRegularExpression re(QString::fromLatin1(name) + QStringLiteral(":\\s*(-?\\d+)"));
            return re.match(info).captured(1).toInt();
        };
        // left, right, top, bottom
        const std::vector<int> frame = Numbers(x.Run(QStringLiteral("xprop"), {"-id", box, "_NET_FRAME_EXTENTS"}));
        ASSERT_EQ(frame.size(), 4u);
        const int left = field("Absolute upper-left X") - frame[0];
        const int top = field("Absolute upper-left Y") - frame[2];
        const int width = field("Width") + frame[0] + frame[1];
        const int height = field("Height") + frame[2] + frame[3];
        // Qt guesses the frame's size before the window manager has drawn one: a few pixels.
        EXPECT_NEAR(left + width / 2, 1024 / 2, 8) << info.toStdString();
        EXPECT_NEAR(top + height / 2, 768 / 2, 24) << info.toStdString();

        // Typed as a user types, into the box the window manager made active.
        x.Run(QStringLiteral("xdotool"), {"windowactivate", "--sync", box});
        x.Run(QStringLiteral("xdotool"), {"key", "Return"});
        EXPECT_TRUE(EndsWithin(probe, 15000));
        EXPECT_EQ(probe.exitCode(), 0);
        EXPECT_TRUE(QString::fromUtf8(probe.readAllStandardOutput()).contains(QStringLiteral("dismissed")));
    }
}

// Full screen steps aside when another program's window is activated, so that it can be seen,
// and covers the screen again once the main window is activated again.
TEST(XServerTest, FullScreenStepsAsideForAnotherProgramAndComesBack)
{
    std::string missing;
    if (!HaveTools({"Xvfb", "openbox", "xprop", "xwininfo", "xdotool", "xmessage"}, missing))
        GTEST_SKIP() << missing << " is not installed";
    XServer x;
    ASSERT_TRUE(x.Up()) << x.Display().toStdString();
    WindowManager wm(x);
    ASSERT_TRUE(wm.Up());
    const auto xdotool = [&](const QStringList& args) { return x.Run(QStringLiteral("xdotool"), args); };
    const auto find = [&](const char* name) {
        return xdotool({"search", "--sync", "--onlyvisible", "--name", name}).section('\n', 0, 0);
    };
    // Where the window is and whether it is shown, then whether the desktop calls it active.
    const auto look = [&](const QString& window) {
        const QString info = x.Run(QStringLiteral("xwininfo"), {"-id", window});
        const QString active = x.Run(QStringLiteral("xprop"), {"-root", "_NET_ACTIVE_WINDOW"}).section('#', 1).trimmed();
        return info + (active.toULongLong(nullptr, 16) == window.toULongLong() ? "\nactive" : "\nnot active");
    };
    const auto coversTheScreen = [&](const QString& window) {
        const QString l = look(window);
        return l.contains(QStringLiteral("IsViewable")) && l.contains(QStringLiteral("-geometry 1024x768+0+0")) &&
               l.endsWith(QStringLiteral("\nactive"));
    };

    QProcess program;
    const QString main = StartInFullScreen(x, program);
    ASSERT_FALSE(main.isEmpty()) << program.readAllStandardError().toStdString();
    EXPECT_TRUE(WaitFor([&] { return coversTheScreen(main); })) << look(main).toStdString();

    QProcess other;
    other.setProcessEnvironment(x.Environment());
    other.start(QStringLiteral("xmessage"), {"-title", "Another program", "another program"});
    ASSERT_TRUE(other.waitForStarted());
    const QString otherWindow = find("Another program");
    ASSERT_FALSE(otherWindow.isEmpty());
    xdotool({"windowactivate", "--sync", otherWindow});
    EXPECT_TRUE(WaitFor([&] { return !look(main).contains(QStringLiteral("IsViewable")); })) << look(main).toStdString();
    EXPECT_TRUE(look(otherWindow).contains(QStringLiteral("IsViewable")));

    xdotool({"windowactivate", "--sync", main});
    EXPECT_TRUE(WaitFor([&] { return coversTheScreen(main); })) << look(main).toStdString();

    other.kill();
    other.waitForFinished();
    program.kill();
    program.waitForFinished();
}

namespace {

// The frame runner's last full-screen frame as the server shows it, and what the runner printed.
QImage LastFullScreenFrameShown(const XServer& x, bool serverScales, QImage* frame, std::string* output)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("last.png"));
    QProcess runner;
    QProcessEnvironment env = x.Environment();
    if (!serverScales)
        env.insert(QStringLiteral("MORVATH_X11_SCALING"), QStringLiteral("0"));
    runner.setProcessEnvironment(env);
    runner.setProcessChannelMode(QProcess::MergedChannels);
    runner.start(QStringLiteral(MORVATH_BINARY_DIR "/tools/morvath-frames"),
                 {"--platform", "xcb", "--setup", "driver=0,mode=3,hardware=0,fullscreen=1", "--sim-ms", "16", "--ticks",
                  "120", "--shot", "last:" + file, "--linger", "3000"});
    // The shot is written after the last tick and its flip: the window lingers from there. The
    // ticks leave the window manager time to activate the window, which full screen draws only then.
    for (int i = 0; i < 600 && !QFile::exists(file) && runner.state() != QProcess::NotRunning; ++i)
        QThread::msleep(100);
    QThread::msleep(1000);
    QProcess import;
    import.setProcessEnvironment(x.Environment());
    import.start(QStringLiteral("import"), {"-window", "root", "png:-"});
    import.waitForFinished(20000);
    const QImage shot = QImage::fromData(import.readAllStandardOutput(), "PNG").convertToFormat(QImage::Format_RGB32);
    if (!EndsWithin(runner, 60000))
        output->append("the runner did not end\n");
    output->append(runner.readAll().toStdString());
    *frame = QImage(file).convertToFormat(QImage::Format_RGB32);
    return shot;
}

int PixelsOff(const QImage& a, const QImage& b)
{
    int off = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            off += a.pixel(x, y) != b.pixel(x, y);
    return off;
}

} // namespace

// Full screen in a mode smaller than the screen: the server scales the frame into its place
// between the bars, pixel for pixel as our own scaling through Qt's painting shows it.
TEST(XServerTest, TheFullScreenFrameIsScaledByTheServerAsThroughQtsPainting)
{
    std::string missing;
    if (!HaveTools({"Xvfb", "openbox", "xprop", "import"}, missing))
        GTEST_SKIP() << missing << " is not installed";
    XServer x(QSize(1280, 720));
    ASSERT_TRUE(x.Up());
    WindowManager wm(x);
    ASSERT_TRUE(wm.Up());
    const QRect place(160, 0, 960, 720);
    for (bool serverScales : {true, false}) {
        SCOPED_TRACE(serverScales ? "scaled by the server" : "through Qt");
        QImage frame;
        std::string output;
        const QImage shot = LastFullScreenFrameShown(x, serverScales, &frame, &output);
        ASSERT_EQ(frame.size(), QSize(640, 480)) << output;
        ASSERT_EQ(shot.size(), QSize(1280, 720)) << output;
        // Through Qt each pixel is the frame's pixel under its centre, exactly. The server's
        // scale is a 16.16 fraction (640/960 is not one), so its samples may fall a source pixel
        // off where a centre lies on a pixel's edge: there the neighbouring source pixel counts.
        int off = 0, offByOne = 0;
        for (int y = 0; y < place.height(); ++y)
            for (int px = 0; px < place.width(); ++px) {
                const int sx = (2 * px + 1) * frame.width() / (2 * place.width());
                const int sy = (2 * y + 1) * frame.height() / (2 * place.height());
                const QRgb shown = shot.pixel(place.x() + px, place.y() + y);
                if (shown == frame.pixel(sx, sy))
                    continue;
                bool near = false;
                for (int dy = -1; dy <= 1 && !near; ++dy)
                    for (int dx = -1; dx <= 1 && !near; ++dx)
                        near = frame.valid(sx + dx, sy + dy) && shown == frame.pixel(sx + dx, sy + dy);
                (near ? offByOne : off) += 1;
            }
        EXPECT_EQ(off, 0) << output;
        if (!serverScales) {
            EXPECT_EQ(offByOne, 0);
        }
        const QImage black = [] {
            QImage b(160, 720, QImage::Format_RGB32);
            b.fill(Qt::black);
            return b;
        }();
        EXPECT_EQ(PixelsOff(shot.copy(0, 0, 160, 720), black), 0) << "the left bar is not black";
        EXPECT_EQ(PixelsOff(shot.copy(1120, 0, 160, 720), black), 0) << "the right bar is not black";
        EXPECT_EQ(output.find("\nframes on own surface: ") != std::string::npos, serverScales) << output;
    }
}

// The simulated clock flips hundreds of times a second; the server scales at most one frame per
// refresh of the screen, as a compositor repaints once per refresh, and a newer frame takes the
// place of one still waiting.
TEST(XServerTest, TheServerScalesAtMostOneFullScreenFramePerRefresh)
{
    std::string missing;
    if (!HaveTools({"Xvfb", "openbox", "xprop"}, missing))
        GTEST_SKIP() << missing << " is not installed";
    XServer x(QSize(1280, 720));
    ASSERT_TRUE(x.Up());
    WindowManager wm(x);
    ASSERT_TRUE(wm.Up());
    QProcess runner;
    runner.setProcessEnvironment(x.Environment());
    runner.setProcessChannelMode(QProcess::MergedChannels);
    const int ticks = 400;
    runner.start(QStringLiteral(MORVATH_BINARY_DIR "/tools/morvath-frames"),
                 {"--platform", "xcb", "--setup", "driver=0,mode=3,hardware=0,fullscreen=1", "--sim-ms", "16", "--ticks",
                  QString::number(ticks)});
    ASSERT_TRUE(EndsWithin(runner, 120000));
    const QString output = QString::fromLocal8Bit(runner.readAll());
    const QRegularExpressionMatch shown = QRegularExpression(QStringLiteral("\nframes on own surface: (\\d+)\n")).match(output);
    const QRegularExpressionMatch hz = QRegularExpression(QStringLiteral("\nscreen refresh: ([\\d.]+) Hz\n")).match(output);
    const QRegularExpressionMatch run = QRegularExpression(QStringLiteral(" run_ms ([\\d.]+) ")).match(output);
    ASSERT_TRUE(shown.hasMatch() && hz.hasMatch() && run.hasMatch()) << output.toStdString();
    const double rate = hz.captured(1).toDouble();
    const double seconds = run.captured(1).toDouble() * ticks / 1000.0;
    // One per refresh the run spans, and the refresh it began in.
    EXPECT_GE(shown.captured(1).toInt(), 1) << output.toStdString();
    EXPECT_LE(shown.captured(1).toDouble(), seconds * rate + 2) << output.toStdString();
}

// A window manager that loses the full-screen window (openbox under load loses one mapped again
// just after it was withdrawn: unmapped, unmanaged, nothing on the screen and nothing to click)
// gets it shown again. Here the window is withdrawn from outside, into that same state.
TEST(XServerTest, AFullScreenWindowTheWindowManagerLostIsShownAgain)
{
    std::string missing;
    if (!HaveTools({"Xvfb", "openbox", "xprop", "xwininfo", "xdotool"}, missing))
        GTEST_SKIP() << missing << " is not installed";
    XServer x;
    ASSERT_TRUE(x.Up()) << x.Display().toStdString();
    WindowManager wm(x);
    ASSERT_TRUE(wm.Up());
    const auto shown = [&](const QString& window) {
        const QString info = x.Run(QStringLiteral("xwininfo"), {"-id", window});
        return info.contains(QStringLiteral("IsViewable")) && info.contains(QStringLiteral("-geometry 1024x768+0+0")) &&
               x.Run(QStringLiteral("xprop"), {"-id", window, "WM_STATE"}).contains(QStringLiteral("Normal"));
    };

    QProcess program;
    const QString main = StartInFullScreen(x, program);
    ASSERT_FALSE(main.isEmpty()) << program.readAllStandardError().toStdString();
    ASSERT_TRUE(WaitFor([&] { return shown(main); }, 600)) << x.Run(QStringLiteral("xwininfo"), {"-id", main}).toStdString();

    x.Run(QStringLiteral("xdotool"), {"windowunmap", "--sync", main});
    ASSERT_FALSE(x.Run(QStringLiteral("xwininfo"), {"-id", main}).contains(QStringLiteral("IsViewable")));
    EXPECT_TRUE(WaitFor([&] { return shown(main); }, 600)) << x.Run(QStringLiteral("xwininfo"), {"-id", main}).toStdString();

    program.kill();
    program.waitForFinished();
}
