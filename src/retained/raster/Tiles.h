// Tiled drawing. A frame's primitives are recorded as they come; then they are binned into the
// screen tiles they overlap (the triangle itself, not its box), slice by slice on the drawing
// threads, and each tile draws its primitives in their order into its own rectangle of the
// target. A tile's colour and depth are small enough to stay in cache while all of its
// primitives are drawn, instead of every primitive walking the whole frame's memory; and since
// tiles write disjoint pixels and every primitive's values are set up from its box in the
// scissor, not in the tile, tiles may be drawn by any thread in any order and the picture is bit
// for bit the one drawn without tiles.
//
// A frame's record and bins are bounded: when the record reaches its cap, or a slice's bins
// fill, what is recorded so far (a prefix of the frame's primitives) is drawn and the memory
// is used again for the rest. A tile still draws its primitives in their order.
#pragma once

#include "retained/raster/Drawer.h"
#include "retained/raster/RasterTypes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace raster {

class TileBins {
public:
    // Drops everything recorded and lays tiles of size x size pixels over `area` (the scissor).
    // `bytes` caps the record and the bins together; `slices` is the most slices a round is
    // binned in (the drawing threads). `mayDrawStraight`: a round that tiles would draw slower
    // on that many threads is drawn straight instead.
    void Reset(const ScreenRect& area, int size, std::size_t bytes, int slices, bool mayDrawStraight = false);
    // Drops everything recorded, keeping the tiles.
    void Clear();
    // Nothing recorded is waiting to be drawn.
    bool Empty() const { return begin_ == prims_.size(); }
    // The record holds as much as a round may: time to draw it.
    bool Full() const { return prims_.size() - begin_ >= maxPrims_; }

    void Triangle(const RasterVertex& a, const RasterVertex& b, const RasterVertex& c, const RasterMaterial& m);
    void Line(const RasterVertex& a, const RasterVertex& b, Rgb8 color);
    void Point(const RasterVertex& a, Rgb8 color);

    // A round: the primitives not yet drawn are split into Slices() slices; Bin(s) bins slice s
    // (any thread, one call per slice, all before Settle). Settle(threads) keeps the longest
    // prefix of the round whose bins all fit; `threads` tiles then draw it, or DrawStraight()
    // does when Straight() (tiles would be slower on that many threads);
    // Next() drops it and says whether any primitive is left for another round.
    int Slices() const { return roundSlices_; }
    void BeginRound();
    void Bin(int slice);
    void Settle(int threads);
    bool Straight() const { return straight_; }
    // Draws this round's primitives in their order through `d`, bound to the whole area.
    void DrawStraight(Drawer& d) const;
    bool Next();

    int Count() const { return cols_ * rows_; }
    // The tile has primitives in this round's bins.
    bool Busy(int index) const;
    ScreenRect Tile(int index) const;
    // Draws tile `index`'s primitives of this round through `d`, which must be bound to that tile.
    void Draw(int index, Drawer& d) const;

    // Memory held by the record and the bins.
    std::size_t Bytes() const;

private:
    enum class Kind : std::uint8_t { Triangle, Line, Point };
    struct Primitive {
        RasterVertex v[3];
        RasterMaterial material;
        ScreenRect box;  // inclusive pixel box inside the area
        std::uint64_t boxTilesTo = 0;  // tiles of the boxes of the record up to this one
        Rgb8 color;
        Kind kind;
    };
    // One slice of a round: its primitives and, per tile, the run of its entries.
    struct Slice {
        std::size_t begin = 0, end = 0;  // primitives to bin
        std::size_t binned = 0;          // the first one that did not fit
        std::vector<std::uint32_t> first;    // Count() + 1: tile t's entries are [first[t], first[t + 1])
        std::vector<std::uint32_t> cursor;   // Count(): where the next entry of a tile goes
        std::vector<std::uint32_t> entries;  // primitive indices, tile by tile, each tile's in order
        double tiledCost = 0, straightCost = 0;  // of drawing the binned primitives either way
        std::uint64_t boxTiles = 0;              // the binned primitives' box tiles
    };
    static void DrawOne(const Primitive& p, Drawer& d);
    void Record(const Primitive& p);
    template <class F>
    void ForEachTile(const Primitive& p, F&& f) const;
    void XRange(const Primitive& p, int ya, int yb, int& xa, int& xb) const;
    std::uint64_t BoxTilesBefore(std::size_t i) const;
    std::size_t FirstPast(std::size_t from, std::uint64_t tiles) const;

    ScreenRect area_;
    int size_ = 64;
    int shift_ = 6;                  // log2 of the size when it is a power of two, else -1
    int cols_ = 0, rows_ = 0;
    std::size_t maxPrims_ = 1;       // a round's record
    std::size_t sliceEntries_ = 1;   // a slice's bins
    int maxSlices_ = 1;
    std::vector<Primitive> prims_;
    std::size_t begin_ = 0;          // the first primitive not drawn
    std::vector<Slice> slices_;      // kept between rounds for their memory
    int roundSlices_ = 0;            // slices of this round
    std::size_t drawEnd_ = 0;        // this round draws primitives [begin_, drawEnd_)
    int drawSlices_ = 0;             // held in its first drawSlices_ slices
    bool mayDrawStraight_ = false;
    bool straight_ = false;          // this round is drawn straight
    double boxPerEntry_ = 4;         // the last round's box tiles per tile it binned into
};

} // namespace raster
