// Draws primitives straight into a target, in the order given, writing only the pixels of its
// clip: the whole scissor, or one tile of it. The inner loops are specialised per state (pixel
// format, dither, depth buffer, shading, texture filter) and picked from a table once per
// primitive; untextured triangles may wait in a batch until Flush.
#pragma once

#include "retained/raster/RasterTypes.h"

#include <cstdint>
#include <memory>

namespace raster {

struct SmallBatch;

class Drawer {
public:
    Drawer();
    ~Drawer();
    Drawer(const Drawer&) = delete;
    Drawer& operator=(const Drawer&) = delete;

    // Binds the target and the part of its scissor to write; drops anything still batched.
    // False when nothing can be drawn.
    bool Begin(const RasterTarget& target, const ScreenRect& clip, bool wideVectors);
    void Triangle(const RasterVertex& a, const RasterVertex& b, const RasterVertex& c, const RasterMaterial& m);
    void Line(const RasterVertex& a, const RasterVertex& b, Rgb8 color);
    void Point(const RasterVertex& a, Rgb8 color);
    // Draws what is batched.
    void Flush();
    // Forgets what is batched.
    void Drop();

    const RasterTarget& Target() const { return t_; }

private:
    RasterTarget t_;
    const std::uint8_t* palette_ = nullptr;  // 5-bit-per-channel lookup into the display palette
    std::uint8_t state_ = 0;  // table row of the bound format, dither and depth
    bool batching_ = false;   // eight-lane code: untextured triangles are queued and set up eight at a
                              // time, and those too large for that are drawn eight pixels at a time
    std::unique_ptr<SmallBatch> batch_;
};

} // namespace raster
