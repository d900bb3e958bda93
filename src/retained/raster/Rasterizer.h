// Scan conversion of screen-space triangles, lines and points into a render target.
//
// Coverage is decided by fixed-point edge functions (kSubpixelBits fractional bits) with a
// top-left fill rule: a pixel is drawn when its centre is inside the triangle, or on a top or
// left edge, so triangles sharing an edge never both draw a pixel nor leave a gap. Primitives
// are drawn straight away (Drawer.h), or recorded and drawn tile by tile at Flush, on several
// threads (Tiles.h, WorkerPool.h); either way the picture is the same.
#pragma once

#include "retained/raster/RasterOptions.h"
#include "retained/raster/RasterTypes.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

// Primitives are drawn in the order they are given, but some may wait in a queue: Flush() draws
// them, and must come before the target's pixels are read. Begin() drops whatever was not
// flushed, so a frame cut short never draws into memory bound before.
class Rasterizer {
public:
    explicit Rasterizer(const RasterOptions& options = {});
    ~Rasterizer();
    Rasterizer(const Rasterizer&) = delete;
    Rasterizer& operator=(const Rasterizer&) = delete;

    // Binds the target for the primitives that follow. Returns false when nothing can be drawn.
    bool Begin(const RasterTarget& target);

    // A triangle running clockwise on screen; one with no area or another winding draws nothing.
    void Triangle(const RasterVertex& a, const RasterVertex& b, const RasterVertex& c, const RasterMaterial& m);
    // A line from a to b, both end pixels included; a line inside one pixel draws that pixel.
    void Line(const RasterVertex& a, const RasterVertex& b, Rgb8 color);
    void Point(const RasterVertex& a, Rgb8 color);
    // Fills the scissor with a raw pixel value before anything of this frame is drawn: at once,
    // or tile by tile at Flush.
    void FillFirst(std::uint32_t value);
    // Draws whatever is queued.
    void Flush();

    const RasterTarget& Target() const { return t_; }

    // Threads that draw this rasterizer's tiles, as of the frame's Begin.
    int Threads() const { return threads_; }
    // The count asked for (RasterOptions::threads), from the next Begin on.
    void SetThreads(int threads) { options_.threads = threads; }
    static int ThreadsFor(const RasterOptions& options);
    // Memory the tiles' record and bins hold now (they keep it between frames).
    std::size_t TileBytes() const;

private:
    // Draws every recorded primitive, tile by tile, in as many rounds as the bins' cap needs.
    void DrawRecorded();
    // After a primitive drawn straight: a frame that has taken long goes on in tiles.
    void CheckHeavy();
    // The whole scissor's clear, not in tiles (in bands when threads help).
    void FillStraight(std::uint32_t value);

    RasterOptions options_;
    // The processors may change under a running program (taskset): with all threads the count
    // is taken again at each Begin, from a read made at most a second before.
    int threads_;
    RasterTarget t_;
    bool bound_ = false;
    bool tiled_ = false;
    bool fill_ = false;  // tiles fill fillValue_ first
    std::uint32_t fillValue_ = 0;
    bool mayTile_ = false;  // drawing straight, but other threads could help
    // Primitives drawn straight until the clock is read. Counted down whether or not other
    // threads could help, so that all threads pay for a primitive what one thread pays.
    static constexpr std::uint32_t kCheckEvery = 256, kNever = 0xffffffffu;
    std::uint32_t untilCheck_ = kNever;
    std::chrono::steady_clock::time_point begun_;
    struct Parts;  // the drawers and the tiles, kept out of this interface
    std::unique_ptr<Parts> parts_;
};
