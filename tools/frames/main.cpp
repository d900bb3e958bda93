// morvath-frames: runs the demo's real objects (main window, display component, handlers,
// timers) on Qt's offscreen platform (or one named), with a scripted setup choice and joystick;
// writes frames as PNG and prints the tick's timing, and the tick's with the frame painted into
// the window.
#include "app/Clock.h"
#include "app/TApplication.h"
#include "dx/OwnPresenter.h"
#include "dx/TDXDraw.h"
#include "dx/TDXInput.h"
#include "morvath/Config.h"
#include "morvath/Main.h"
#include "retained/raster/WorkerPool.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <new>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

struct SetupChoice {
    bool confirm = true;
    std::optional<int> driver, mode;
    std::optional<bool> fullScreen, hardware, rgb, mono;
};

struct Axes {
    int x = 0, y = 0, z = 0;
};

struct Options {
    std::string assets = MORVATH_ASSET_DIR;
    int ticks = 300;
    std::optional<QSize> size;
    SetupChoice setup;
    std::optional<Axes> axes;
    std::vector<Axes> flight;
    std::optional<int> simMs;
    std::vector<std::pair<std::string, std::string>> shots;  // tick ("last" or a number), file
    bool loop = false;
    bool acceptSoftwareGl = false;
    std::vector<int> threads;  // 0: as many as help; several take turns
    int turn = 200;            // ticks a turn
    std::string platform = "offscreen";
    int lingerMs = 0;
};

[[noreturn]] void Help()
{
    std::printf(
        "Usage: morvath-frames [OPTION]...\n"
        "Runs the Morvath FX study demo on Qt's offscreen platform, headless (or on the platform\n"
        "--platform names): answers its setup dialog, flies a scripted joystick, writes chosen frames\n"
        "as PNG and prints the median and 95th percentile tick times, and the median of a tick plus\n"
        "painting its frame into the window (loop_median_ms: the paint is forced at once; what the\n"
        "window system then does to show it, a compositor's work, is not counted), then the\n"
        "process's CPU time per tick, every thread's: cpu_ms over the ticks alone, cpu_loop_ms over\n"
        "the whole run of ticks (paints, events and the threads' waiting between ticks included),\n"
        "and run_ms, the wall-clock time of that whole run per tick (not capped, as the medians are\n"
        "at 2 s); then serial_median_ms, the median tick less the time its thread spent in the\n"
        "drawing threads' Runs (tiles, bands): the part of a tick no other thread can help with.\n"
        "\n"
        "  --assets DIR       run in DIR, the folder of the demo's meshes and pictures\n"
        "                     (default: the demo's data folder)\n"
        "  --ticks N          run N frame ticks (default 300)\n"
        "  --size WxH         resize the window's drawing area to W x H pixels\n"
        "  --setup ok|cancel  confirm the setup dialog as it stands (default) or cancel it\n"
        "  --setup driver=I,mode=I,fullscreen=0|1,hardware=0|1,rgb=0|1,mono=0|1\n"
        "                     pick the dialog's entries by index and tick its boxes, then confirm\n"
        "  --axes X,Y,Z       hold a virtual joystick's three axes at these values (-32768..32767)\n"
        "  --flight FILE      one line of three axis values per tick; the last line holds\n"
        "  --sim-ms MS        run on a simulated clock that advances MS milliseconds per tick\n"
        "  --shot T:FILE.png  write the frame after tick T (a number, or \"last\") to FILE.png;\n"
        "                     may be given more than once\n"
        "  --loop             tick from the real event loop instead of one tick at a time\n"
        "  --threads N        draw with N threads (default, or all: as many as help)\n"
        "  --threads N,M,...  take these counts in turn, and print a timing line for each, ending\n"
        "                     \"threads N\": the machine's changes of speed reach them alike (not\n"
        "                     with --loop)\n"
        "  --turn N           ticks of a count's turn (default 200; a count whose threads slept\n"
        "                     through the turn before needs some ticks to wake them)\n"
        "  --accept-software-gl\n"
        "                     take a software GL renderer (llvmpipe) as the hardware device\n"
        "  --platform NAME    run on Qt's platform NAME instead (wayland, xcb): the paint then goes\n"
        "                     through that window system's buffers, as the demo's does\n"
        "  --linger MS        keep the window shown MS milliseconds after the last tick (and its\n"
        "                     shots), events handled and nothing ticked, before closing it\n"
        "  --help             print this help and exit\n"
        "  --version          print the version and exit\n"
        "\n"
        "Messages the demo would show in a box are printed as \"message: CAPTION | TEXT\".\n"
        "Before the timing line, \"device: Hardware RENDERER\" or \"device: Software\" names the\n"
        "3-D device the frames were rendered with, and \"platform: NAME\" the window system they were\n"
        "painted into; \"frames on own surface: N\" counts the frames shown on the display area's\n"
        "own surface (Wayland) or scaled by the X server (X11 full screen) rather than painted\n"
        "through Qt, and \"screen refresh: H Hz\" follows it: the server scales at most one\n"
        "frame per refresh.\n");
    std::exit(0);
}

[[noreturn]] void Usage(const std::string& problem)
{
    std::fprintf(stderr,
                 "morvath-frames: %s\n"
                 "usage: morvath-frames [--assets DIR] [--ticks N] [--size WxH]\n"
                 "         [--setup ok|cancel|driver=I,mode=I,fullscreen=0|1,hardware=0|1,rgb=0|1,mono=0|1]\n"
                 "         [--axes X,Y,Z] [--flight FILE] [--sim-ms MS] [--shot T:FILE.png]... [--loop]\n"
                 "         [--threads N|all[,N|all]...] [--turn N]\n"
                 "         [--accept-software-gl] [--platform NAME] [--linger MS]\n",
                 problem.c_str());
    std::exit(2);
}

int ToInt(const std::string& s, const std::string& what)
{
    try {
        std::size_t used = 0;
        int v = std::stoi(s, &used);
        if (used != s.size())
            throw 0;
        return v;
    } catch (...) {
        Usage("bad number for " + what + ": " + s);
    }
}

std::vector<std::string> Split(const std::string& s, char sep)
{
    std::vector<std::string> parts;
    std::stringstream in(s);
    std::string part;
    while (std::getline(in, part, sep))
        parts.push_back(part);
    return parts;
}

Axes ParseAxes(const std::string& s, char sep)
{
    auto p = Split(s, sep);
    p.erase(std::remove(p.begin(), p.end(), std::string()), p.end());
    if (p.size() != 3)
        Usage("axes need three values: " + s);
    auto clampAxis = [](int v) { return std::clamp(v, -32768, 32767); };
    return {clampAxis(ToInt(p[0], "axis")), clampAxis(ToInt(p[1], "axis")), clampAxis(ToInt(p[2], "axis"))};
}

SetupChoice ParseSetup(const std::string& s)
{
    SetupChoice c;
    if (s == "ok")
        return c;
    if (s == "cancel") {
        c.confirm = false;
        return c;
    }
    for (const auto& item : Split(s, ',')) {
        auto eq = item.find('=');
        if (eq == std::string::npos)
            Usage("bad --setup item: " + item);
        const std::string key = item.substr(0, eq), value = item.substr(eq + 1);
        const int v = ToInt(value, key);
        if (key == "driver") c.driver = v;
        else if (key == "mode") c.mode = v;
        else if (key == "fullscreen") c.fullScreen = v != 0;
        else if (key == "hardware") c.hardware = v != 0;
        else if (key == "rgb") c.rgb = v != 0;
        else if (key == "mono") c.mono = v != 0;
        else Usage("unknown --setup item: " + key);
    }
    return c;
}

Options Parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc)
                Usage(a + " needs a value");
            return argv[++i];
        };
        if (a == "--assets") o.assets = next();
        else if (a == "--ticks") o.ticks = std::max(0, ToInt(next(), a));
        else if (a == "--size") {
            auto p = Split(next(), 'x');
            if (p.size() != 2)
                Usage("--size takes WxH");
            o.size = QSize(std::max(1, ToInt(p[0], a)), std::max(1, ToInt(p[1], a)));
        } else if (a == "--setup") o.setup = ParseSetup(next());
        else if (a == "--axes") o.axes = ParseAxes(next(), ',');
        else if (a == "--flight") {
            std::ifstream in(next());
            if (!in)
                Usage("cannot read the flight file");
            std::string line;
            while (std::getline(in, line))
                if (line.find_first_not_of(" \t\r") != std::string::npos)
                    o.flight.push_back(ParseAxes(line, ' '));
        } else if (a == "--sim-ms") o.simMs = std::max(0, ToInt(next(), a));
        else if (a == "--shot") {
            const std::string v = next();
            auto colon = v.find(':');
            if (colon == std::string::npos)
                Usage("--shot takes T:FILE.png");
            // Relative to where the runner was started, not to the asset folder it moves into.
            o.shots.emplace_back(v.substr(0, colon), std::filesystem::absolute(v.substr(colon + 1)).string());
        } else if (a == "--loop") o.loop = true;
        else if (a == "--threads") {
            o.threads.clear();
            for (const std::string& count : Split(next(), ','))
                o.threads.push_back(count == "all" ? 0 : std::max(1, ToInt(count, a)));
            if (o.threads.empty() || o.threads.size() > 8)
                Usage("--threads takes one to eight counts");
        }
        else if (a == "--turn") o.turn = std::max(1, ToInt(next(), a));
        else if (a == "--help") Help();
        else if (a == "--version") {
            std::printf("morvath-frames (Morvath FX study) %s\n", MORVATH_VERSION);
            std::exit(0);
        }
        else if (a == "--accept-software-gl") o.acceptSoftwareGl = true;
        else if (a == "--linger") o.lingerMs = std::max(0, ToInt(next(), a));
        else if (a == "--platform") {
            o.platform = next();
            if (o.platform.empty())
                Usage("--platform takes a name");
        }
        else Usage("unknown argument " + a);
    }
    if (o.loop && o.threads.size() > 1)
        Usage("--loop takes one --threads count");
    return o;
}

QString OneLine(QString s) { return s.replace('\n', QStringLiteral("\\n")); }

// Which device the frames were rendered with, as the read-out has it, and the GL renderer's name.
std::string DeviceLine(TDXDraw& draw)
{
    if (!draw.ActiveOptions().Has(doHardware) || !draw.D3DRMDevice)
        return "device: Software";
    return "device: Hardware " + draw.D3DRMDevice->RendererName();
}

// Answers the setup dialog through its real controls once it is up.
void AnswerSetupDialog(const SetupChoice& choice)
{
    auto* timer = new QTimer(qApp);
    timer->setInterval(1);
    QObject::connect(timer, &QTimer::timeout, [timer, choice] {
        auto* dialog = qobject_cast<TConfigForm*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        timer->stop();
        timer->deleteLater();
        if (!choice.confirm) {
            dialog->SpeedButton1->click();
            return;
        }
        if (choice.driver && *choice.driver >= 0 && *choice.driver < dialog->DriverBox->count()) {
            dialog->DriverBox->setCurrentIndex(*choice.driver);
            emit dialog->DriverBox->activated(*choice.driver);
        }
        if (choice.mode && *choice.mode >= 0 && *choice.mode < dialog->DisplayModeBox->count()) {
            // As the user picks it: the choice also ticks FullScreen.
            dialog->DisplayModeBox->setCurrentIndex(*choice.mode);
            emit dialog->DisplayModeBox->activated(*choice.mode);
        }
        auto tick = [](QCheckBox* box, std::optional<bool> on) {
            if (on && box->isChecked() != *on)
                box->click();
        };
        tick(dialog->FullScreenButton, choice.fullScreen);
        tick(dialog->HardwareCheckBox, choice.hardware);
        tick(dialog->RGBCheckBox, choice.rgb);
        tick(dialog->MonoCheckBox, choice.mono);
        dialog->SpeedButton2->click();
    });
    timer->start();
}

void SetStick(TVirtualJoystick& stick, const Axes& a)
{
    stick.SetAxis(0, std::int16_t(a.x));
    stick.SetAxis(1, std::int16_t(a.y));
    stick.SetAxis(2, std::int16_t(a.z));
}

// Tick times in a fixed histogram (0.5 us bins up to 50 ms, or coarser, then 1 ms bins up to 2 s):
// a run of any length keeps its memory flat, so a soak measures the program and not the runner's
// bookkeeping; and a slow device's ticks (a software GL at 4K) still get a median.
class TickTimes {
public:
    explicit TickTimes(double binMs = 0.0005)
        : binMs_(binMs), fine_(std::size_t(kFineMs / binMs + 0.5)), bins_(fine_ + kCoarse + 1, 0) {}
    void Add(double ms)
    {
        const double fine = ms / binMs_;
        const double coarse = (ms - kFineMs) / kCoarseMs;
        std::size_t i = fine < double(fine_) ? std::size_t(std::max(0.0, fine))
                        : coarse < double(kCoarse) ? fine_ + std::size_t(coarse)
                                                   : fine_ + kCoarse;
        bins_[i]++;
        ++count_;
    }
    std::size_t Count() const { return count_; }
    double Percentile(double p) const
    {
        if (count_ == 0)
            return 0;
        const std::size_t rank = std::min(count_ - 1, std::size_t(p * double(count_ - 1) + 0.5));
        std::size_t seen = 0;
        for (std::size_t i = 0; i < bins_.size(); ++i) {
            seen += bins_[i];
            if (seen > rank)
                return i < fine_ ? (double(i) + 0.5) * binMs_ : kFineMs + (double(i - fine_) + 0.5) * kCoarseMs;
        }
        return kFineMs + double(kCoarse) * kCoarseMs;
    }

private:
    static constexpr double kFineMs = 50, kCoarseMs = 1;
    static constexpr std::size_t kCoarse = 1950;  // up to 2 s; slower ticks count as 2 s
    const double binMs_;
    const std::size_t fine_;
    std::vector<std::uint32_t> bins_;
    std::size_t count_ = 0;
};

// One thread count's figures (all of the run's, unless counts take turns).
struct Timing {
    TickTimes times, loops;
    TickTimes serials{0.005};  // 5 us: a tenth of the memory, for a figure read to a hundredth of a ms
    double cpuTicks = 0;       // process CPU time over the ticks
    double cpuRun = 0, wallRun = 0;  // and over their whole run
    double shotCpu = 0, shotWall = 0;  // writing shots, left out of the run's figures
    void Add(double tickMs, double inRunsMs, double loopMs)
    {
        times.Add(tickMs);
        serials.Add(tickMs - inRunsMs);
        loops.Add(loopMs);
    }
};

// CPU time of the whole process (every thread) in milliseconds.
double ProcessCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

} // namespace

// The offscreen platform warns about window-system features it lacks; only real errors matter here.
void QuietMessages(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", qPrintable(message));
    // The toolkit gives up (no platform plugin could be loaded, as when memory is short): the
    // runner ends with its own report, not with the abort that would follow.
    if (type == QtFatalMsg) {
        std::fputs("morvath-frames: the toolkit could not go on\n", stderr);
        std::_Exit(3);
    }
}

namespace {

// Writes a frame as PNG and says whether every byte reached the file: Qt's writer does not see
// the errors a file meets only when written out (a full disk, /dev/full).
bool WritePng(const QImage& image, const std::string& file)
{
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) {
        std::fprintf(stderr, "morvath-frames: cannot encode %s\n", file.c_str());
        return false;
    }
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        std::fprintf(stderr, "morvath-frames: cannot write %s: %s\n", file.c_str(), std::strerror(errno));
        return false;
    }
    const char* at = png.constData();
    std::size_t left = std::size_t(png.size());
    int error = 0;
    while (left > 0 && error == 0) {
        const ssize_t n = ::write(fd, at, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        at += n;
        left -= std::size_t(n);
    }
    // A regular file may still fail when its blocks are written out.
    struct stat st {};
    if (error == 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0 && errno != EINTR)
        error = errno;
    if (error != 0) {
        std::fprintf(stderr, "morvath-frames: cannot write %s: %s\n", file.c_str(), std::strerror(error));
        return false;
    }
    return true;
}

int Run(int argc, char** argv)
{
    Options opt = Parse(argc, argv);
    // The runner's own memory is taken before the demo's, so that a demo short of memory (under
    // ulimit -v) still leaves the runner its bookkeeping.
    std::vector<Timing> timings(std::max<std::size_t>(1, opt.threads.size()));
    bool writeFailed = false;
    if (!qEnvironmentVariableIsSet("MORVATH_FRAMES_VERBOSE"))
        qInstallMessageHandler(QuietMessages);
    setenv("QT_QPA_PLATFORM", opt.platform.c_str(), 1);
    if (chdir(opt.assets.c_str()) != 0) {
        std::fprintf(stderr, "morvath-frames: cannot enter %s\n", opt.assets.c_str());
        return 2;
    }
    if (opt.simMs)
        Clock::UseSimulated(0);
    // A software GL renderer (llvmpipe) taken as hardware, as the environment switch does it.
    if (opt.acceptSoftwareGl)
        setenv(kAcceptSoftwareGl, "1", 1);

    Application().Initialize(argc, argv);
    Application().Title = QStringLiteral("Morvath FX study");
    // There is no desktop to lose: the demo runs as the foreground application.
    Application().SetActiveOverride(true);
    Application().MessageBoxHook = [](const QString& caption, const QString& text, TMsgIcon) {
        std::printf("message: %s | %s\n", qPrintable(OneLine(caption)), qPrintable(OneLine(text)));
        std::fflush(stdout);
        // Out of memory the runner has nothing left to do but say so: going on through the
        // toolkit's teardown, which allocates, ends in an abort inside the libraries.
        if (text.contains(QLatin1String("std::bad_alloc"))) {
            std::fputs("morvath-frames: out of memory\n", stderr);
            std::_Exit(3);
        }
    };

    std::optional<TVirtualJoystick> stick;
    if (opt.axes || !opt.flight.empty()) {
        stick.emplace(3);
        SetStick(*stick, opt.axes ? *opt.axes : opt.flight.front());
    }

    auto form = std::make_unique<TForm1>();
    Application().SetMainForm(form.get());
    auto hiddenConfig = std::make_unique<TConfigForm>(nullptr);
    form->DXInput->IsForeground = [] { return true; };
    if (!opt.threads.empty())
        form->DXDraw->RenderThreads = opt.threads.front();
    AnswerSetupDialog(opt.setup);

    form->show();
    // The first showing's initialisation (and its setup dialog) runs from the event loop.
    while (!form->DXDraw->InitializeAttempted() && !Application().Terminated())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents();

    if (opt.size && form->DXDraw->Initialized()) {
        form->resize(opt.size->width(), opt.size->height() + form->Panel1->height());
        QCoreApplication::processEvents();
    }
    // Full screen draws only while the program is active, and a window manager activates the
    // window some time after showing it; nothing is shown in a window before the server exposes
    // it. The ticks start once both have happened (within 20 s), or on a busy desktop their frames
    // would show nothing.
    {
        const bool needsActive = form->DXDraw->FullScreen();
        const auto exposed = [&] {
            const QWindow* window = form->DXDraw->window()->windowHandle();
            return window && window->isExposed();
        };
        const auto shown = [&] { return (!needsActive || Application().Active()) && exposed(); };
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (form->isVisible() && !shown() && !Application().Terminated() && std::chrono::steady_clock::now() < until)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (form->isVisible() && !shown())
            std::fprintf(stderr, "morvath-frames: after 20 s the window is %s and %s: its frames may not show\n",
                         Application().Active() ? "active" : "not active", exposed() ? "exposed" : "not exposed");
    }

    // The frame goes into the window at once, as the event loop would paint it after the tick:
    // what the flip marked for painting, not the whole window (in full screen that would fill the
    // black bars again every frame, which the program does not).
    auto paintNow = [&] {
        if (form->DXDraw->isVisible()) {
            QCoreApplication::sendPostedEvents(form->DXDraw->window(), QEvent::UpdateRequest);
            form->DXDraw->PresentPending();
        }
    };
    auto shotsAfter = [&](int tick, bool last) {
        for (const auto& [when, file] : opt.shots)
            if ((when == "last" && last) || when == std::to_string(tick)) {
                TDirectDrawSurface* s = form->DXDraw->Surface;
                if (!s) {
                    std::fprintf(stderr, "morvath-frames: no frame for %s\n", file.c_str());
                    writeFailed = true;
                } else if (!WritePng(s->ToImage(), file)) {
                    writeFailed = true;
                }
            }
    };
    // Writing shots is left out of the run's figures.
    auto timedShots = [&](Timing& k, int tick, bool last) {
        const double cpu = ProcessCpuMs();
        const auto wall = std::chrono::steady_clock::now();
        shotsAfter(tick, last);
        k.shotCpu += ProcessCpuMs() - cpu;
        k.shotWall += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall).count();
    };
    auto stickFor = [&](int tick) {
        if (stick && !opt.flight.empty())
            SetStick(*stick, opt.flight[std::min<std::size_t>(std::size_t(tick), opt.flight.size() - 1)]);
    };

    using clock = std::chrono::steady_clock;
    const auto ms = [](clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    std::string deviceLine = DeviceLine(*form->DXDraw);
    if (!Application().Terminated()) {
        TDXTimer* timer = form->DXTimer;
        if (opt.loop) {
            // The real loop: the idle processing ticks the frame timer.
            int done = 0;
            auto handler = timer->OnTimer;
            clock::time_point started;
            QEventLoop loop;
            timer->OnTimer = [&](QObject* s, int lag) {
                Timing& k = timings.front();
                started = clock::now();
                const double cpu = ProcessCpuMs();
                const double inRuns = raster::WorkerPool::Shared().CallerSeconds();
                handler(s, lag);
                k.cpuTicks += ProcessCpuMs() - cpu;
                const auto ticked = clock::now();
                const double runsMs = (raster::WorkerPool::Shared().CallerSeconds() - inRuns) * 1e3;
                paintNow();
                k.Add(ms(ticked - started), runsMs, ms(clock::now() - started));
                ++done;
                timedShots(k, done, done == opt.ticks);
                stickFor(done);
                if (done >= opt.ticks)
                    loop.quit();
                else if (opt.simMs)
                    Clock::Advance(std::uint32_t(*opt.simMs));
            };
            if (opt.ticks > 0) {
                stickFor(0);
                timer->SetEnabled(true);  // the measuring window starts here
                if (opt.simMs)
                    Clock::Advance(std::uint32_t(*opt.simMs));
                const double cpu = ProcessCpuMs();
                const auto wall = clock::now();
                loop.exec();
                timings.front().cpuRun = ProcessCpuMs() - cpu;
                timings.front().wallRun = ms(clock::now() - wall);
            }
            timer->OnTimer = handler;
        } else {
            // Direct: pending events first, then exactly one tick; the measuring window starts now.
            timer->IdleDriven = false;
            timer->SetEnabled(true);
            // Several thread counts take turns of opt.turn ticks; the run's time between two
            // changes of count is the count's that ran (one count: the whole run).
            std::size_t current = 0;
            double markCpu = ProcessCpuMs();
            auto markWall = clock::now();
            const auto closeTurn = [&] {
                const double cpu = ProcessCpuMs();
                const auto wall = clock::now();
                timings[current].cpuRun += cpu - markCpu;
                timings[current].wallRun += ms(wall - markWall);
                markCpu = cpu, markWall = wall;
            };
            for (int t = 1; t <= opt.ticks && !Application().Terminated(); ++t) {
                const std::size_t turn = std::size_t((t - 1) / opt.turn) % timings.size();
                if (turn != current) {
                    closeTurn();
                    current = turn;
                    form->DXDraw->SetRenderThreads(opt.threads[turn]);
                }
                Timing& k = timings[turn];
                stickFor(t - 1);
                QCoreApplication::processEvents();
                if (opt.simMs)
                    Clock::Advance(std::uint32_t(*opt.simMs));
                const auto started = clock::now();
                const double cpu = ProcessCpuMs();
                const double inRuns = raster::WorkerPool::Shared().CallerSeconds();
                timer->Tick();
                k.cpuTicks += ProcessCpuMs() - cpu;
                const auto ticked = clock::now();
                const double runsMs = (raster::WorkerPool::Shared().CallerSeconds() - inRuns) * 1e3;
                paintNow();
                k.Add(ms(ticked - started), runsMs, ms(clock::now() - started));
                timedShots(k, t, t == opt.ticks);
            }
            closeTurn();
        }
        deviceLine = DeviceLine(*form->DXDraw);
        if (opt.lingerMs > 0 && !Application().Terminated()) {
            QEventLoop linger;
            QTimer::singleShot(opt.lingerMs, &linger, &QEventLoop::quit);
            timer->SetEnabled(false);
            linger.exec();
        }
        if (!Application().Terminated())
            form->close();
        QCoreApplication::processEvents();
    }

    std::printf("%s\nplatform: %s\n", deviceLine.c_str(), qPrintable(QGuiApplication::platformName()));
    if (const long long own = form->DXDraw->FramesOnOwnSurface()) {
        std::printf("frames on own surface: %lld\n", own);
        std::printf("screen refresh: %.2f Hz\n", ScreenRefreshHz(form->DXDraw->screen()));
    }
    for (std::size_t i = 0; i < timings.size(); ++i) {
        const Timing& k = timings[i];
        const double median = k.times.Percentile(0.5), p95 = k.times.Percentile(0.95);
        const double n = k.times.Count() > 0 ? double(k.times.Count()) : 1.0;
        std::printf("ticks %zu median_ms %.4f p95_ms %.4f fps %.0f loop_median_ms %.4f cpu_ms %.4f cpu_loop_ms %.4f run_ms %.4f "
                    "serial_median_ms %.4f",
                    k.times.Count(), median, p95, median > 0 ? 1000.0 / median : 0.0, k.loops.Percentile(0.5), k.cpuTicks / n,
                    (k.cpuRun - k.shotCpu) / n, (k.wallRun - k.shotWall) / n, k.serials.Percentile(0.5));
        if (timings.size() > 1) {
            if (opt.threads[i] > 0)
                std::printf(" threads %d", opt.threads[i]);
            else
                std::printf(" threads all");
        }
        std::printf("\n");
    }
    std::fflush(stdout);

    hiddenConfig.reset();
    form.reset();
    ReleaseSceneGlobals();
    if (std::ferror(stdout)) {
        std::fprintf(stderr, "morvath-frames: cannot write the standard output\n");
        writeFailed = true;
    }
    return writeFailed ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        // The demo reports its own failures in its error box; this is the runner's own.
        std::fputs("morvath-frames: out of memory\n", stderr);
        return 3;
    }
}
