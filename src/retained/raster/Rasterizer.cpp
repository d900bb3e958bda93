#include "retained/raster/Rasterizer.h"

#include "retained/raster/Drawer.h"
#include "retained/raster/Fill.h"
#include "retained/raster/ThreadChoice.h"
#include "retained/raster/Tiles.h"
#include "retained/raster/WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

struct Rasterizer::Parts {
    raster::Drawer direct;  // untiled drawing, and the calling thread's tiles
    raster::TileBins tiles;
    std::vector<std::unique_ptr<raster::Drawer>> workers;  // one per further thread
    raster::ThreadChoice choice;  // with all threads: how many help with the tiles
    raster::ThreadChoice fills;   // and with a frame's clear drawn straight
};

Rasterizer::Rasterizer(const RasterOptions& options)
    : options_(options), threads_(ThreadsFor(options)), parts_(std::make_unique<Parts>())
{
}
Rasterizer::~Rasterizer() = default;

namespace {

// The processors this program may run on, read again once a second: the read is a system call
// (1.3 us here, a fifth of a per cent of a 320 x 240 tick), and taskset changes them rarely.
int Processors()
{
    using clock = std::chrono::steady_clock;
    static std::atomic<int> count{0};
    static std::atomic<clock::rep> readAt{0};
    const clock::rep now = clock::now().time_since_epoch().count();
    const clock::rep second = std::chrono::duration_cast<clock::duration>(std::chrono::seconds(1)).count();
    int n = count.load(std::memory_order_relaxed);
    if (n == 0 || now - readAt.load(std::memory_order_relaxed) >= second) {
        n = raster::WorkerPool::HardwareThreads();
        count.store(n, std::memory_order_relaxed);
        readAt.store(now, std::memory_order_relaxed);
    }
    return n;
}

} // namespace

int Rasterizer::ThreadsFor(const RasterOptions& options)
{
    constexpr int kMaxThreads = 64;
    return std::clamp(options.threads > 0 ? options.threads : Processors(), 1, kMaxThreads);
}

bool Rasterizer::Begin(const RasterTarget& target)
{
    Parts& p = *parts_;
    threads_ = ThreadsFor(options_);
    bound_ = p.direct.Begin(target, target.scissor, options_.wideVectors);
    t_ = p.direct.Target();
    const ScreenRect& s = t_.scissor;
    const bool large = std::int64_t(s.x1 - s.x0) * (s.y1 - s.y0) >= kTiledPixels;
    tiled_ = bound_ && (options_.tiling == Tiling::Always ||
                        (options_.tiling == Tiling::Large && large && Threads() > 1));
    p.tiles.Reset(tiled_ ? t_.scissor : ScreenRect{}, options_.tileSize, options_.binBytes, Threads(),
                  options_.tiling == Tiling::Large);
    fill_ = false;
    mayTile_ = bound_ && !tiled_ && options_.tiling == Tiling::Large && Threads() > 1;
    untilCheck_ = mayTile_ ? kCheckEvery : kNever;
    if (mayTile_)
        begun_ = std::chrono::steady_clock::now();
    return bound_;
}

void Rasterizer::CheckHeavy()
{
    // A small frame is drawn straight, unless it turns out to be heavy: then the threads draw
    // the rest of it in tiles. The clock is read once in a while only.
    constexpr auto kHeavy = std::chrono::milliseconds(4);
    untilCheck_ = mayTile_ ? kCheckEvery : kNever;
    if (!mayTile_ || std::chrono::steady_clock::now() - begun_ < kHeavy)
        return;
    parts_->direct.Flush();
    mayTile_ = false;
    untilCheck_ = kNever;
    tiled_ = true;
    parts_->tiles.Reset(t_.scissor, options_.tileSize, options_.binBytes, Threads(), true);
}

void Rasterizer::FillFirst(std::uint32_t value)
{
    if (tiled_) {
        fill_ = true, fillValue_ = value;
        return;
    }
    if (bound_) {
        parts_->direct.Flush();
        FillStraight(value);
    }
}

void Rasterizer::FillStraight(std::uint32_t value)
{
    raster::FillInBands(t_.target, t_.scissor, value, options_.threads > 0 ? Threads() : 0, parts_->fills);
}

void Rasterizer::Triangle(const RasterVertex& a, const RasterVertex& b, const RasterVertex& c, const RasterMaterial& m)
{
    if (tiled_) {
        parts_->tiles.Triangle(a, b, c, m);
        if (parts_->tiles.Full())
            DrawRecorded();
    } else if (bound_) {
        parts_->direct.Triangle(a, b, c, m);
        if (--untilCheck_ == 0) [[unlikely]]
            CheckHeavy();
    }
}

void Rasterizer::Line(const RasterVertex& a, const RasterVertex& b, Rgb8 color)
{
    if (tiled_) {
        parts_->tiles.Line(a, b, color);
        if (parts_->tiles.Full())
            DrawRecorded();
    } else if (bound_) {
        parts_->direct.Line(a, b, color);
        if (--untilCheck_ == 0) [[unlikely]]
            CheckHeavy();
    }
}

void Rasterizer::Point(const RasterVertex& a, Rgb8 color)
{
    if (tiled_) {
        parts_->tiles.Point(a, color);
        if (parts_->tiles.Full())
            DrawRecorded();
    } else if (bound_) {
        parts_->direct.Point(a, color);
        if (--untilCheck_ == 0) [[unlikely]]
            CheckHeavy();
    }
}

std::size_t Rasterizer::TileBytes() const { return parts_->tiles.Bytes(); }

void Rasterizer::Flush()
{
    if (tiled_) {
        if (!parts_->tiles.Empty() || fill_)
            DrawRecorded();
    } else if (bound_) {
        parts_->direct.Flush();
    }
}

void Rasterizer::DrawRecorded()
{
    Parts& p = *parts_;
    // With all threads, as many as are measured to help (ThreadChoice.h).
    const bool choosing = options_.threads <= 0;
    const int threads = choosing ? p.choice.Next(Threads()) : Threads();
    raster::WorkerPool& pool = raster::WorkerPool::Shared();
    const double workers = pool.WorkerSeconds();
    const auto start = std::chrono::steady_clock::now();
    while (int(p.workers.size()) < threads - 1)
        p.workers.push_back(std::make_unique<raster::Drawer>());
    const auto draw = [&](int tile, int thread) {
        if (!fill_ && !p.tiles.Busy(tile))
            return;
        raster::Drawer& d = thread == 0 ? p.direct : *p.workers[std::size_t(thread - 1)];
        if (!d.Begin(t_, p.tiles.Tile(tile), options_.wideVectors))
            return;
        if (fill_)
            raster::Fill(t_.target, d.Target().clip, fillValue_);
        p.tiles.Draw(tile, d);
    };
    do {
        // Binning runs on the drawing threads, a slice of the record each; then every tile is
        // handed out, always as the same item, quiet ones returning at once (filling counts).
        p.tiles.BeginRound();
        const int slices = p.tiles.Slices();
        pool.Run(slices, std::min(threads, slices), [&](int slice, int) { p.tiles.Bin(slice); });
        p.tiles.Settle(threads);
        if (p.tiles.Straight()) {
            if (fill_)
                FillStraight(fillValue_);
            if (p.direct.Begin(t_, t_.scissor, options_.wideVectors))
                p.tiles.DrawStraight(p.direct);
        } else {
            pool.Run(p.tiles.Count(), std::min(threads, p.tiles.Count()), draw);
        }
        fill_ = false;
    } while (p.tiles.Next());
    if (choosing) {
        // The caller is at work (or waiting for the last worker) all along.
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        p.choice.Took(threads, took, took + (pool.WorkerSeconds() - workers));
    }
}
