// The presentation loop against Qt's own way for the same work: a 32-bit frame copied into a
// window-sized 32-bit image at the window sizes, full screen's 640 x 480 and 800 x 600 frames in
// each format converted onto a screen of their own size, and the 640 x 480 frame converted and
// scaled to 800 x 600 and 1920 x 1080 (aspect kept). Qt's figures are
// QPainter::drawImage on an RGB32 image, as the paint did before; ours on one thread and in
// bands on the machine's threads (frames under 4 MiB stay on one). Then the four formats
// presented in turn, run by run, for ratios a changing machine does not blur. Prints medians in
// milliseconds; what the window system then does with the image is not counted.
//
//   present_bench [turn]     turn: only the formats in turn
#include "dx/TDXDrawPresent.h"
#include "dx/TDirectDraw.h"
#include "dx/TDirectDrawSurface.h"
#include "retained/raster/WorkerPool.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string_view>
#include <vector>

namespace {

double MedianMs(int runs, const std::function<void()>& work)
{
    for (int i = 0; i < 3; ++i)
        work();
    std::vector<double> t(static_cast<std::size_t>(runs));
    for (auto& v : t) {
        const auto start = std::chrono::steady_clock::now();
        work();
        v = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    std::nth_element(t.begin(), t.begin() + runs / 2, t.end());
    return t[static_cast<std::size_t>(runs / 2)];
}

QRect Fit(QSize image, QSize area)
{
    const QSize fitted = image.scaled(area, Qt::KeepAspectRatio);
    return QRect(QPoint((area.width() - fitted.width()) / 2, (area.height() - fitted.height()) / 2), fitted);
}

struct Frame {
    TDirectDraw ddraw;
    TDirectDrawSurface* surface;
    Frame(PixelFormat f, int w, int h) : ddraw(f)
    {
        surface = ddraw.CreateSurface().lock().get();
        surface->SetSize(w, h);
        std::mt19937 random(7);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                surface->SetPixel(x, y, random());
    }
    present::Source Source()
    {
        return {surface->Bits(), surface->Width(), surface->Height(), surface->Pitch(), surface->Format()};
    }
};

void Row(const char* what, QSize frame, QSize window, PixelFormat f)
{
    Frame source(f, frame.width(), frame.height());
    QImage target(window, QImage::Format_RGB32);
    const QRect to = frame == window ? QRect(QPoint(0, 0), frame) : Fit(frame, window);
    const int runs = window.width() * window.height() > 4'000'000 ? 40 : 200;
    const double ours = MedianMs(runs, [&] {
        present::Draw(source.Source(), {target.bits(), target.width(), target.height(), target.bytesPerLine(), true}, to,
                      target.rect());
    });
    const int threads = raster::WorkerPool::HardwareThreads();
    const double banded = MedianMs(runs, [&] {
        present::DrawInBands(source.Source(),
                             {target.bits(), target.width(), target.height(), target.bytesPerLine(), true}, to,
                             target.rect(), threads);
    });
    const QImage view = source.surface->View();
    const double qt = MedianMs(runs, [&] {
        QPainter p(&target);
        if (to.size() == frame)
            p.drawImage(to.topLeft(), view);
        else
            p.drawImage(to, view);
    });
    std::printf("%-10s %4dx%-4d -> %4dx%-4d  ours %7.3f ms  ours, %d threads %7.3f ms  qt %7.3f ms\n", what,
                frame.width(), frame.height(), window.width(), window.height(), ours, threads, banded, qt);
}

// The four formats' frames presented in turn, one run each, so a change in the machine's speed
// reaches them alike; each format's median, and its ratio to the 32-bit one.
void FormatsInTurn(QSize frame, QSize window)
{
    const PixelFormat formats[] = {PixelFormat::Indexed8, PixelFormat::R5G6B5, PixelFormat::B8G8R8, PixelFormat::X8R8G8B8};
    std::vector<std::unique_ptr<Frame>> sources;
    for (PixelFormat f : formats)
        sources.push_back(std::make_unique<Frame>(f, frame.width(), frame.height()));
    QImage target(window, QImage::Format_RGB32);
    const QRect to = frame == window ? QRect(QPoint(0, 0), frame) : Fit(frame, window);
    const present::Dest dest{target.bits(), target.width(), target.height(), target.bytesPerLine(), true};
    constexpr int kRuns = 400;
    std::vector<std::vector<double>> t(std::size(formats), std::vector<double>(kRuns));
    for (int run = -3; run < kRuns; ++run)
        for (std::size_t f = 0; f < std::size(formats); ++f) {
            const auto start = std::chrono::steady_clock::now();
            present::Draw(sources[f]->Source(), dest, to, target.rect());
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            if (run >= 0)
                t[f][std::size_t(run)] = ms;
        }
    double median[std::size(formats)];
    for (std::size_t f = 0; f < std::size(formats); ++f) {
        std::nth_element(t[f].begin(), t[f].begin() + kRuns / 2, t[f].end());
        median[f] = t[f][kRuns / 2];
    }
    std::printf("in turn    %4dx%-4d -> %4dx%-4d  8 / 16 / 24 / 32-bit %7.3f %7.3f %7.3f %7.3f ms  (/ 32-bit %.2f %.2f %.2f)\n",
                frame.width(), frame.height(), window.width(), window.height(), median[0], median[1], median[2],
                median[3], median[0] / median[3], median[1] / median[3], median[2] / median[3]);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const bool inTurnOnly = argc > 1 && std::string_view(argv[1]) == "turn";
    if (!inTurnOnly) {
        for (QSize s : {QSize(320, 240), QSize(640, 494), QSize(1024, 768), QSize(1920, 1080), QSize(2560, 1440),
                        QSize(3840, 2160)})
            Row("windowed", s, s, PixelFormat::X8R8G8B8);
        const struct {
            const char* name;
            PixelFormat format;
        } formats[] = {{"8-bit", PixelFormat::Indexed8},
                       {"16-bit", PixelFormat::R5G6B5},
                       {"24-bit", PixelFormat::B8G8R8},
                       {"32-bit", PixelFormat::X8R8G8B8}};
        // Full screen on a screen of the mode's own size (a copy or a conversion), then scaled up.
        for (QSize mode : {QSize(640, 480), QSize(800, 600)})
            for (const auto& f : formats)
                Row(f.name, mode, mode, f.format);
        for (QSize screen : {QSize(800, 600), QSize(1920, 1080)})
            for (const auto& f : formats)
                Row(f.name, {640, 480}, screen, f.format);
    }
    // The same on one thread, the formats in turn: full screen's modes unscaled, and 640 x 480
    // and 800 x 600 scaled onto an 800 x 800 screen (the offscreen platform's) and 1920 x 1080.
    for (QSize mode : {QSize(640, 480), QSize(800, 600)})
        for (QSize screen : {mode, QSize(800, 800), QSize(1920, 1080)})
            FormatsInTurn(mode, screen);
    return 0;
}
