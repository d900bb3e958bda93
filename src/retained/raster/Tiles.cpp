#include "retained/raster/Tiles.h"

#include "retained/raster/TriangleSetup.h"

#include <algorithm>

namespace raster {

void TileBins::Reset(const ScreenRect& area, int size)
{
    area_ = area;
    size_ = std::max(size, 1);
    cols_ = area.Empty() ? 0 : (area.x1 - area.x0 + size_ - 1) / size_;
    rows_ = area.Empty() ? 0 : (area.y1 - area.y0 + size_ - 1) / size_;
    if (bins_.size() < std::size_t(Count()))
        bins_.resize(std::size_t(Count()));
    Clear();
}

void TileBins::Clear()
{
    prims_.clear();
    for (std::vector<std::uint32_t>& b : bins_)
        b.clear();
}

ScreenRect TileBins::Tile(int index) const
{
    const int x = area_.x0 + (index % cols_) * size_, y = area_.y0 + (index / cols_) * size_;
    return Intersect({x, y, x + size_, y + size_}, area_);
}

void TileBins::Bin(ScreenRect box)
{
    // `box` is inclusive of its last pixel; empty ones were dropped by the caller.
    const auto index = std::uint32_t(prims_.size() - 1);
    const int c0 = (box.x0 - area_.x0) / size_, c1 = (box.x1 - area_.x0) / size_;
    const int r0 = (box.y0 - area_.y0) / size_, r1 = (box.y1 - area_.y0) / size_;
    for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c)
            bins_[std::size_t(r * cols_ + c)].push_back(index);
}

void TileBins::Triangle(const RasterVertex& a, const RasterVertex& b, const RasterVertex& c, const RasterMaterial& m)
{
    // The box as SetupEdges finds it; triangles without a pixel or facing away are not kept.
    if (Winding<std::int64_t>(a.x, a.y, b.x, b.y, c.x, c.y) <= 0)
        return;
    const ScreenRect box{FirstPixel(std::min({a.x, b.x, c.x}), area_.x0), FirstPixel(std::min({a.y, b.y, c.y}), area_.y0),
                         LastPixel(std::max({a.x, b.x, c.x}), area_.x1), LastPixel(std::max({a.y, b.y, c.y}), area_.y1)};
    if (box.x0 > box.x1 || box.y0 > box.y1)
        return;
    prims_.push_back({{a, b, c}, m, {}, Kind::Triangle});
    Bin(box);
}

void TileBins::Line(const RasterVertex& a, const RasterVertex& b, Rgb8 color)
{
    // Every pixel of the line lies in the box of its end pixels.
    const int ax = a.x >> kSubpixelBits, ay = a.y >> kSubpixelBits, bx = b.x >> kSubpixelBits, by = b.y >> kSubpixelBits;
    const ScreenRect box{std::max(std::min(ax, bx), area_.x0), std::max(std::min(ay, by), area_.y0),
                         std::min(std::max(ax, bx), area_.x1 - 1), std::min(std::max(ay, by), area_.y1 - 1)};
    if (box.x0 > box.x1 || box.y0 > box.y1)
        return;
    prims_.push_back({{a, b, b}, {}, color, Kind::Line});
    Bin(box);
}

void TileBins::Point(const RasterVertex& a, Rgb8 color)
{
    const int x = a.x >> kSubpixelBits, y = a.y >> kSubpixelBits;
    if (x < area_.x0 || x >= area_.x1 || y < area_.y0 || y >= area_.y1)
        return;
    prims_.push_back({{a, a, a}, {}, color, Kind::Point});
    Bin({x, y, x, y});
}

void TileBins::Draw(int index, Drawer& d) const
{
    for (std::uint32_t i : bins_[std::size_t(index)]) {
        const Primitive& p = prims_[i];
        switch (p.kind) {
        case Kind::Triangle: d.Triangle(p.v[0], p.v[1], p.v[2], p.material); break;
        case Kind::Line: d.Line(p.v[0], p.v[1], p.color); break;
        case Kind::Point: d.Point(p.v[0], p.color); break;
        }
    }
    d.Flush();
}

} // namespace raster
