#include "retained/raster/Rasterizer.h"

#include "retained/raster/Drawer.h"
#include "retained/raster/Fill.h"
#include "retained/raster/Tiles.h"
#include "retained/raster/WorkerPool.h"

#include <algorithm>
#include <cstdint>
#include <vector>

struct Rasterizer::Parts {
    raster::Drawer direct;  // untiled drawing, and the calling thread's tiles
    raster::TileBins tiles;
    std::vector<std::unique_ptr<raster::Drawer>> workers;  // one per further thread
    std::vector<int> busy;                                  // the tiles handed out at Flush
};

Rasterizer::Rasterizer(const RasterOptions& options) : options_(options), parts_(std::make_unique<Parts>()) {}
Rasterizer::~Rasterizer() = default;

int Rasterizer::ThreadsFor(const RasterOptions& options)
{
    constexpr int kMaxThreads = 64;
    return std::clamp(options.threads > 0 ? options.threads : raster::WorkerPool::HardwareThreads(), 1, kMaxThreads);
}

bool Rasterizer::Begin(const RasterTarget& target)
{
    Parts& p = *parts_;
    bound_ = p.direct.Begin(target, target.scissor, options_.wideVectors);
    t_ = p.direct.Target();
    const ScreenRect& s = t_.scissor;
    const bool large = std::int64_t(s.x1 - s.x0) * (s.y1 - s.y0) >= kTiledPixels;
    tiled_ = bound_ && (options_.tiling == Tiling::Always ||
                        (options_.tiling == Tiling::Large && large && Threads() > 1));
    p.tiles.Reset(tiled_ ? t_.scissor : ScreenRect{}, options_.tileSize);
    fill_ = false;
    return bound_;
}

void Rasterizer::FillFirst(std::uint32_t value)
{
    if (tiled_) {
        fill_ = true, fillValue_ = value;
        return;
    }
    if (bound_) {
        parts_->direct.Flush();
        raster::Fill(t_.target, t_.scissor, value);
    }
}

void Rasterizer::Triangle(const RasterVertex& a, const RasterVertex& b, const RasterVertex& c, const RasterMaterial& m)
{
    if (tiled_)
        parts_->tiles.Triangle(a, b, c, m);
    else if (bound_)
        parts_->direct.Triangle(a, b, c, m);
}

void Rasterizer::Line(const RasterVertex& a, const RasterVertex& b, Rgb8 color)
{
    if (tiled_)
        parts_->tiles.Line(a, b, color);
    else if (bound_)
        parts_->direct.Line(a, b, color);
}

void Rasterizer::Point(const RasterVertex& a, Rgb8 color)
{
    if (tiled_)
        parts_->tiles.Point(a, color);
    else if (bound_)
        parts_->direct.Point(a, color);
}

void Rasterizer::Flush()
{
    Parts& p = *parts_;
    if (!tiled_) {
        if (bound_)
            p.direct.Flush();
        return;
    }
    if (p.tiles.Empty() && !fill_)
        return;
    // Tiles are handed out one at a time, so a thread that drew a quiet tile takes the next.
    // Only tiles with something to draw, or to fill, are handed out.
    p.busy.clear();
    for (int i = 0; i < p.tiles.Count(); ++i)
        if (fill_ || p.tiles.Busy(i))
            p.busy.push_back(i);
    const int threads = std::min(Threads(), int(p.busy.size()));
    while (int(p.workers.size()) < threads - 1)
        p.workers.push_back(std::make_unique<raster::Drawer>());
    const auto draw = [&](int item, int thread) {
        raster::Drawer& d = thread == 0 ? p.direct : *p.workers[std::size_t(thread - 1)];
        const int tile = p.busy[std::size_t(item)];
        if (!d.Begin(t_, p.tiles.Tile(tile), options_.wideVectors))
            return;
        if (fill_)
            raster::Fill(t_.target, d.Target().clip, fillValue_);
        p.tiles.Draw(tile, d);
    };
    raster::WorkerPool::Shared().Run(int(p.busy.size()), threads, draw);
    p.tiles.Clear();
    fill_ = false;
}
