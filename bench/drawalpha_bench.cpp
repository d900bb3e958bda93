// The per-frame overlay work of the demo: three keyed blends onto the 640 x 494 back buffer
// (240 x 32 and 125 x 32 at alpha 170, 92 x 92 at alpha 70) and the two-line read-out through
// the canvas. Prints the median of many runs of each, and a per-pixel generic blend (format
// switch on every read and write) on the same work for comparison; the three blends on each
// set of DrawAlpha's loops the CPU has; also the RGB32 copy of the whole back buffer that
// presentation and screenshots take.
#include "dx/TDirectDraw.h"
#include "dx/TDirectDrawSurfacePixels.h"

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double MedianMicros(int runs, const std::function<void()>& work)
{
    for (int i = 0; i < runs / 10 + 1; ++i)  // warm caches and lazy tables
        work();
    std::vector<double> t(static_cast<std::size_t>(runs));
    for (auto& v : t) {
        const auto start = Clock::now();
        work();
        v = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    }
    std::nth_element(t.begin(), t.begin() + runs / 2, t.end());
    return t[static_cast<std::size_t>(runs / 2)];
}

struct Overlay {
    std::shared_ptr<TDirectDrawSurface> surface;
    TRect src, dest;
    int alpha;
};

// HUD-like art: a flat key colour around and between bars, so about a third is keyed.
void Paint(TDirectDrawSurface& s, PixelFormat f)
{
    const std::uint32_t key = PackPixel(f, {255, 0, 255});
    for (int y = 0; y < s.Height(); ++y)
        for (int x = 0; x < s.Width(); ++x) {
            const bool keyed = (x / 6 + y / 4) % 3 == 0 || x == 0;
            s.SetPixel(x, y, keyed ? key : PackPixel(f, {std::uint8_t(x * 3), std::uint8_t(200 - y), 90}));
        }
    s.SetTransparentColor(s.Pixels(0, 0));
}

// The same blend as a generic loop: every pixel read, converted and written through a switch on
// the format. What DrawAlpha would cost without its specialised loops.
void GenericBlend(TDirectDrawSurface& dest, const Overlay& o)
{
    RenderTarget d, s;
    if (!dest.Lock(d))
        return;
    if (!o.surface->Lock(s)) {
        dest.Unlock();
        return;
    }
    const std::uint32_t key = o.surface->TransparentColor();
    for (int y = 0; y < o.dest.Height(); ++y)
        for (int x = 0; x < o.dest.Width(); ++x) {
            const int dx = o.dest.Left + x, dy = o.dest.Top + y;
            if (dx < 0 || dy < 0 || dx >= d.width || dy >= d.height)
                continue;
            const std::uint32_t sv = s.Read(o.src.Left + x, o.src.Top + y);
            if (sv == key)
                continue;
            const Rgb8 a = UnpackPixel(s.format, sv), b = UnpackPixel(d.format, d.Read(dx, dy));
            auto mix = [&](int p, int q) { return std::uint8_t((p * o.alpha + q * (255 - o.alpha) + 127) / 255); };
            d.Write(dx, dy, PackPixel(d.format, {mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b)}));
        }
    o.surface->Unlock();
    dest.Unlock();
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = 2000;

    std::printf("median microseconds over %d runs\n", runs);
    for (PixelFormat f : {PixelFormat::X8R8G8B8, PixelFormat::B8G8R8, PixelFormat::R5G6B5, PixelFormat::Indexed8}) {
        TDirectDraw dd(f);
        auto back = dd.CreateSurface().lock();
        back->SetSize(640, 494);
        for (int y = 0; y < 494; ++y)
            for (int x = 0; x < 640; ++x)
                back->SetPixel(x, y, PackPixel(f, {std::uint8_t(x), std::uint8_t(y), std::uint8_t(x ^ y)}));
        std::vector<Overlay> overlays = {
            {dd.CreateSurface().lock(), Rect(0, 0, 240, 32), Rect(400, 450, 640, 482), 170},
            {dd.CreateSurface().lock(), Rect(0, 0, 125, 32), Rect(270, 240, 395, 272), 170},
            {dd.CreateSurface().lock(), Rect(0, 0, 92, 92), Rect(285, 230, 377, 322), 70},
        };
        for (auto& o : overlays) {
            o.surface->SetSize(o.src.Width(), o.src.Height());
            Paint(*o.surface, f);
        }
        auto blend = [&](const Overlay& o) { back->DrawAlpha(o.dest, o.src, o.surface.get(), true, o.alpha); };
        auto readout = [&] {
            TCanvas& c = back->Canvas();
            c.SetBrushClear(true);
            c.SetFontColor(Qt::white);
            c.SetFontSize(8);
            c.TextOut(0, 0, QStringLiteral("f/s: ") + QString::number(60));
            c.TextOut(0, 14, QStringLiteral("Device: Software"));
            back->ReleaseCanvas();
        };

        const double b0 = MedianMicros(runs, [&] { blend(overlays[0]); });
        const double b1 = MedianMicros(runs, [&] { blend(overlays[1]); });
        const double b2 = MedianMicros(runs, [&] { blend(overlays[2]); });
        const double all = MedianMicros(runs, [&] {
            for (const auto& o : overlays)
                blend(o);
        });
        const double generic = MedianMicros(runs / 4, [&] {
            for (const auto& o : overlays)
                GenericBlend(*back, o);
        });
        const double text = MedianMicros(runs, readout);
        const double frame = MedianMicros(runs, [&] {
            for (const auto& o : overlays)
                blend(o);
            readout();
        });
        using surface_pixels::BlendLoops;
        const BlendLoops widest = surface_pixels::CurrentBlendLoops();
        std::printf("%-9s three on each set of loops:", PixelFormatName(f));
        for (auto [loops, name] : {std::pair{BlendLoops::Scalar, "scalar"}, {BlendLoops::Sse2, "SSE2"},
                                   {BlendLoops::Avx2, "AVX2"}}) {
            if (surface_pixels::SetBlendLoops(loops) != loops)
                continue;
            std::printf("  %s %7.1f", name, MedianMicros(runs, [&] {
                            for (const auto& o : overlays)
                                blend(o);
                        }));
        }
        std::printf("\n");
        surface_pixels::SetBlendLoops(widest);
        QImage shot;
        const double copy = MedianMicros(runs / 4, [&] { shot = back->ToImage(); });
        const double reuse = MedianMicros(runs / 4, [&] { back->CopyToImage(shot); });
        std::printf("%-9s RGB32 copy of 640x494: ToImage %7.1f  CopyToImage into a kept image %7.1f\n", PixelFormatName(f),
                    copy, reuse);
        std::printf("%-9s 240x32@170 %7.1f  125x32@170 %7.1f  92x92@70 %7.1f  three %7.1f"
                    "  (generic loop %7.1f, %4.1fx)  read-out %7.1f  overlays+read-out %7.1f\n",
                    PixelFormatName(f), b0, b1, b2, all, generic, generic / all, text, frame);
    }
    return 0;
}
