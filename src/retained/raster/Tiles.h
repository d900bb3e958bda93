// Tiled drawing. A frame's primitives are recorded, and each is binned into the screen tiles
// its pixel box touches; then each tile draws its primitives in their order into its own
// rectangle of the target. A tile's colour and depth are small enough to stay in cache while
// all of its primitives are drawn, instead of every primitive walking the whole frame's memory;
// and since tiles write disjoint pixels and every primitive's values are set up from its box in
// the scissor, not in the tile, tiles may be drawn by any thread in any order and the picture is
// bit for bit the one drawn without tiles.
#pragma once

#include "retained/raster/Drawer.h"
#include "retained/raster/RasterTypes.h"

#include <cstdint>
#include <vector>

namespace raster {

class TileBins {
public:
    // Drops everything recorded and lays tiles of size x size pixels over `area` (the scissor).
    void Reset(const ScreenRect& area, int size);
    // Drops everything recorded, keeping the tiles.
    void Clear();
    bool Empty() const { return prims_.empty(); }

    void Triangle(const RasterVertex& a, const RasterVertex& b, const RasterVertex& c, const RasterMaterial& m);
    void Line(const RasterVertex& a, const RasterVertex& b, Rgb8 color);
    void Point(const RasterVertex& a, Rgb8 color);

    int Count() const { return cols_ * rows_; }
    bool Busy(int index) const { return !bins_[std::size_t(index)].empty(); }
    ScreenRect Tile(int index) const;
    // Draws tile `index`'s primitives through `d`, which must be bound to that tile.
    void Draw(int index, Drawer& d) const;

private:
    enum class Kind : std::uint8_t { Triangle, Line, Point };
    struct Primitive {
        RasterVertex v[3];
        RasterMaterial material;
        Rgb8 color;
        Kind kind;
    };
    void Bin(ScreenRect box);

    ScreenRect area_;
    int size_ = 64;
    int cols_ = 0, rows_ = 0;
    std::vector<Primitive> prims_;
    std::vector<std::vector<std::uint32_t>> bins_;  // per tile, indices into prims_ in order
};

} // namespace raster
