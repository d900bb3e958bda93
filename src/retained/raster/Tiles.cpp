#include "retained/raster/Tiles.h"

#include "retained/raster/TriangleSetup.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace raster {

namespace {

// Fewer primitives than this per slice are not worth another thread's binning.
constexpr std::size_t kSlicePrims = 512;

// What drawing costs, roughly in nanoseconds, to choose between drawing a round in tiles and
// drawing it straight: a set-up each time a primitive is drawn, a step per row of its box that
// is walked, and each pixel it covers; a line walks all of its pixels wherever it is drawn.
constexpr double kSetupCost = 60, kRowCost = 20, kPixelCost = 0.4, kLineStepCost = 2;
// Threads never scale perfectly: tiles must win by this much more.
constexpr double kThreadGain = 0.75;

} // namespace

void TileBins::Reset(const ScreenRect& area, int size, std::size_t bytes, int slices, bool mayDrawStraight)
{
    mayDrawStraight_ = mayDrawStraight;
    area_ = area;
    size_ = std::max(size, 1);
    cols_ = area.Empty() ? 0 : (area.x1 - area.x0 + size_ - 1) / size_;
    rows_ = area.Empty() ? 0 : (area.y1 - area.y0 + size_ - 1) / size_;
    maxSlices_ = std::max(slices, 1);
    // Half the cap for the record, half for the bins; a slice holds at least one primitive on
    // every tile, so a round always draws something.
    maxPrims_ = std::max<std::size_t>(1, bytes / 2 / sizeof(Primitive));
    sliceEntries_ = std::max<std::size_t>(std::size_t(Count()), bytes / 2 / sizeof(std::uint32_t) / std::size_t(maxSlices_));
    shift_ = (size_ & (size_ - 1)) == 0 ? std::countr_zero(unsigned(size_)) : -1;
    Clear();
}

void TileBins::Clear()
{
    prims_.clear();
    begin_ = drawEnd_ = 0;
    roundSlices_ = drawSlices_ = 0;
}

ScreenRect TileBins::Tile(int index) const
{
    const int x = area_.x0 + (index % cols_) * size_, y = area_.y0 + (index / cols_) * size_;
    return Intersect({x, y, x + size_, y + size_}, area_);
}

void TileBins::Record(const Primitive& p)
{
    // Grown by hand, so the record never holds more than its cap.
    if (prims_.size() == prims_.capacity())
        prims_.reserve(std::min(std::max<std::size_t>(prims_.capacity() * 2, 256), std::max(maxPrims_, prims_.size() + 1)));
    prims_.push_back(p);
    // The tiles of its box, the most it can be binned into, counted on: rounds are cut by them.
    Primitive& q = prims_.back();
    const int x0 = q.box.x0 - area_.x0, x1 = q.box.x1 - area_.x0, y0 = q.box.y0 - area_.y0, y1 = q.box.y1 - area_.y0;
    const int tiles = shift_ >= 0 ? ((x1 >> shift_) - (x0 >> shift_) + 1) * ((y1 >> shift_) - (y0 >> shift_) + 1)
                                  : (x1 / size_ - x0 / size_ + 1) * (y1 / size_ - y0 / size_ + 1);
    q.boxTilesTo = BoxTilesBefore(prims_.size() - 1) + std::uint64_t(tiles);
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
    Record({{a, b, c}, m, box, 0, {}, Kind::Triangle});
}

void TileBins::Line(const RasterVertex& a, const RasterVertex& b, Rgb8 color)
{
    // Every pixel of the line lies in the box of its end pixels.
    const int ax = a.x >> kSubpixelBits, ay = a.y >> kSubpixelBits, bx = b.x >> kSubpixelBits, by = b.y >> kSubpixelBits;
    const ScreenRect box{std::max(std::min(ax, bx), area_.x0), std::max(std::min(ay, by), area_.y0),
                         std::min(std::max(ax, bx), area_.x1 - 1), std::min(std::max(ay, by), area_.y1 - 1)};
    if (box.x0 > box.x1 || box.y0 > box.y1)
        return;
    Record({{a, b, b}, {}, box, 0, color, Kind::Line});
}

void TileBins::Point(const RasterVertex& a, Rgb8 color)
{
    const int x = a.x >> kSubpixelBits, y = a.y >> kSubpixelBits;
    if (x < area_.x0 || x >= area_.x1 || y < area_.y0 || y >= area_.y1)
        return;
    Record({{a, a, a}, {}, {x, y, x, y}, 0, color, Kind::Point});
}

// The columns [xa, xb] of the box where `p` may draw in pixel rows [ya, yb]: where the
// primitive itself crosses that band, found from the ends of its edges cut at the band.
void TileBins::XRange(const Primitive& p, int ya, int yb, int& xa, int& xb) const
{
    double lo = 0, hi = 0;
    bool any = false;
    auto cut = [&](double x0, double y0, double x1, double y1, double top, double bottom) {
        if (y0 > y1)
            std::swap(x0, x1), std::swap(y0, y1);
        const double from = std::max(y0, top), to = std::min(y1, bottom);
        if (from > to)
            return;
        double a = x0, b = x1;
        if (y1 > y0) {
            const double slope = (x1 - x0) / (y1 - y0);
            a = x0 + (from - y0) * slope, b = x0 + (to - y0) * slope;
        }
        if (!any)
            lo = hi = a, any = true;
        lo = std::min({lo, a, b}), hi = std::max({hi, a, b});
    };
    if (p.kind == Kind::Triangle) {
        // In fixed point: a covered pixel's centre lies in the closed triangle, so on the band of
        // the rows' centres it lies between the edges' cuts. One unit of margin for rounding.
        const double top = PixelCentre(double(ya)), bottom = PixelCentre(double(yb));
        for (int k = 0; k < 3; ++k) {
            const RasterVertex &i = p.v[k], &j = p.v[(k + 1) % 3];
            cut(i.x, i.y, j.x, j.y, top, bottom);
        }
        if (!any) {
            xa = 1, xb = 0;
            return;
        }
        lo = std::ceil((lo - 1 - kSubpixelScale / 2) / kSubpixelScale);
        hi = std::floor((hi + 1 - kSubpixelScale / 2) / kSubpixelScale);
    } else {
        // In pixels: the walk's pixels stay within half a pixel of the segment between its end
        // pixels; a pixel of margin either way.
        cut(double(p.v[0].x >> kSubpixelBits), double(p.v[0].y >> kSubpixelBits), double(p.v[1].x >> kSubpixelBits),
            double(p.v[1].y >> kSubpixelBits), ya - 1.0, yb + 1.0);
        if (!any) {
            xa = 1, xb = 0;
            return;
        }
        lo = std::floor(lo - 1), hi = std::ceil(hi + 1);
    }
    xa = int(std::clamp(lo, double(p.box.x0), double(p.box.x1) + 1));
    xb = int(std::clamp(hi, double(p.box.x0) - 1, double(p.box.x1)));
}

template <class F>
void TileBins::ForEachTile(const Primitive& p, F&& f) const
{
    const ScreenRect& box = p.box;
    const int c0 = (box.x0 - area_.x0) / size_, c1 = (box.x1 - area_.x0) / size_;
    const int r0 = (box.y0 - area_.y0) / size_, r1 = (box.y1 - area_.y0) / size_;
    if (c0 == c1 || r0 == r1) {
        // One row or column of tiles: the primitive reaches across its box there.
        for (int r = r0; r <= r1; ++r) {
            const int top = area_.y0 + r * size_;
            const int rows = std::min(box.y1, top + size_ - 1) - std::max(box.y0, top) + 1;
            for (int c = c0; c <= c1; ++c)
                f(r * cols_ + c, rows);
        }
        return;
    }
    for (int r = r0; r <= r1; ++r) {
        const int top = area_.y0 + r * size_;
        const int ya = std::max(box.y0, top), yb = std::min(box.y1, top + size_ - 1);
        int xa, xb;
        XRange(p, ya, yb, xa, xb);
        if (xa > xb)
            continue;
        for (int c = (xa - area_.x0) / size_, last = (xb - area_.x0) / size_; c <= last; ++c)
            f(r * cols_ + c, yb - ya + 1);
    }
}

std::uint64_t TileBins::BoxTilesBefore(std::size_t i) const { return i == 0 ? 0 : prims_[i - 1].boxTilesTo; }

// The first primitive from `from` on whose box tiles reach past `tiles` (counted from the start).
std::size_t TileBins::FirstPast(std::size_t from, std::uint64_t tiles) const
{
    return std::size_t(std::upper_bound(prims_.begin() + std::ptrdiff_t(from), prims_.end(), tiles,
                                        [](std::uint64_t t, const Primitive& p) { return t < p.boxTilesTo; }) -
                       prims_.begin());
}

void TileBins::BeginRound()
{
    // A round takes what its bins are likely to hold: its box tiles, at most the bins' room
    // times how much fewer tiles than its boxes' the last round's primitives really overlapped.
    // Slices share the round by box tiles, not by count, so that no slice runs out much before
    // the others.
    std::size_t n = prims_.size() - begin_;
    int slices = int(std::clamp<std::size_t>(n / kSlicePrims, 1, std::size_t(maxSlices_)));
    const std::uint64_t start = BoxTilesBefore(begin_);
    const auto room = std::uint64_t(double(sliceEntries_) * slices * boxPerEntry_);
    // A frame with nothing recorded still has one round (its tiles are filled), of one empty slice.
    const std::size_t end = std::min(prims_.size(), std::max(begin_ + 1, FirstPast(begin_, start + room)));
    slices = int(std::clamp<std::size_t>(end - begin_, 1, std::size_t(slices)));
    roundSlices_ = slices;
    if (slices_.size() < std::size_t(slices))
        slices_.resize(std::size_t(slices));
    const std::uint64_t span = BoxTilesBefore(end) - start;
    std::size_t from = begin_;
    for (int s = 0; s < slices; ++s) {
        Slice& slice = slices_[std::size_t(s)];
        slice.begin = from;
        slice.end = s + 1 == slices ? end : std::clamp(FirstPast(from, start + span * std::uint64_t(s + 1) / std::uint64_t(slices)), from, end);
        from = slice.end;
    }
    drawSlices_ = 0;
}

void TileBins::Bin(int index)
{
    // A counting sort: tiles' counts, their starts, then the entries in place.
    Slice& s = slices_[std::size_t(index)];
    const auto tiles = std::size_t(Count());
    s.first.assign(tiles + 1, 0);
    std::uint32_t* const count = s.first.data() + 1;
    std::size_t total = 0;
    s.binned = s.end;
    s.tiledCost = s.straightCost = 0;
    s.boxTiles = 0;
    for (std::size_t i = s.begin; i < s.end; ++i) {
        const Primitive& p = prims_[i];
        std::size_t k = 0, rows = 0;
        ForEachTile(p, [&](int t, int r) { ++count[t], ++k, rows += std::size_t(r); });
        if (total + k > sliceEntries_) {
            ForEachTile(p, [&](int t, int) { --count[t]; });
            s.binned = i;
            break;
        }
        total += k;
        s.boxTiles += p.boxTilesTo - BoxTilesBefore(i);
        // The costs of drawing it in its tiles and straight.
        const int boxRows = p.box.y1 - p.box.y0 + 1;
        if (p.kind == Kind::Triangle) {
            const RasterVertex &a = p.v[0], &b = p.v[1], &c = p.v[2];
            const double area = 0.5 / (kSubpixelScale * kSubpixelScale) *
                                ((double(b.x) - a.x) * (double(c.y) - a.y) - (double(b.y) - a.y) * (double(c.x) - a.x));
            const double pixels = std::min(area, double(p.box.x1 - p.box.x0 + 1) * boxRows);
            s.tiledCost += kSetupCost * double(k) + kRowCost * double(rows) + kPixelCost * pixels;
            s.straightCost += kSetupCost + kRowCost * boxRows + kPixelCost * pixels;
        } else {
            const double steps = p.kind == Kind::Line ? double(std::max(p.box.x1 - p.box.x0, boxRows - 1) + 1) : 1.0;
            s.tiledCost += (kSetupCost + kLineStepCost * steps) * double(k);
            s.straightCost += kSetupCost + kLineStepCost * steps;
        }
    }
    for (std::size_t t = 0; t < tiles; ++t)
        s.first[t + 1] += s.first[t];
    s.cursor.assign(s.first.begin(), s.first.end() - 1);
    if (s.entries.capacity() < total)
        s.entries.reserve(total);  // exactly: the bins never hold more than their cap
    s.entries.resize(total);
    for (std::size_t i = s.begin; i < s.binned; ++i)
        ForEachTile(prims_[i], [&](int t, int) { s.entries[s.cursor[std::size_t(t)]++] = std::uint32_t(i); });
}

void TileBins::Settle(int threads)
{
    // Slices are in the primitives' order: the round ends where the first one ran out of room.
    drawEnd_ = slices_[std::size_t(roundSlices_ - 1)].end;
    drawSlices_ = roundSlices_;
    double tiled = 0, straight = 0;
    std::uint64_t boxTiles = 0, entries = 0;
    for (int i = 0; i < roundSlices_; ++i) {
        const Slice& s = slices_[std::size_t(i)];
        tiled += s.tiledCost, straight += s.straightCost;
        boxTiles += s.boxTiles, entries += s.entries.size();
        if (s.binned < s.end) {
            drawEnd_ = s.binned;
            drawSlices_ = i + 1;
            break;
        }
    }
    if (entries > 0)
        boxPerEntry_ = std::clamp(0.9 * double(boxTiles) / double(entries), 1.0, 64.0);
    // Tiles walk a primitive's rows once in every tile it crosses: for thin primitives across
    // the screen that is more than the threads win back.
    straight_ = mayDrawStraight_ && straight * kThreadGain * std::max(threads, 1) < tiled;
}

void TileBins::DrawStraight(Drawer& d) const
{
    for (std::size_t i = begin_; i < drawEnd_; ++i)
        DrawOne(prims_[i], d);
    d.Flush();
}

bool TileBins::Next()
{
    begin_ = drawEnd_;
    drawSlices_ = roundSlices_ = 0;
    straight_ = false;
    if (begin_ < prims_.size())
        return true;
    Clear();
    return false;
}

bool TileBins::Busy(int index) const
{
    for (int i = 0; i < drawSlices_; ++i) {
        const Slice& s = slices_[std::size_t(i)];
        if (s.first[std::size_t(index) + 1] > s.first[std::size_t(index)])
            return true;
    }
    return false;
}

void TileBins::Draw(int index, Drawer& d) const
{
    for (int k = 0; k < drawSlices_; ++k) {
        const Slice& s = slices_[std::size_t(k)];
        for (std::uint32_t e = s.first[std::size_t(index)], end = s.first[std::size_t(index) + 1]; e < end; ++e)
            DrawOne(prims_[s.entries[e]], d);
    }
    d.Flush();
}

void TileBins::DrawOne(const Primitive& p, Drawer& d)
{
    switch (p.kind) {
    case Kind::Triangle: d.Triangle(p.v[0], p.v[1], p.v[2], p.material); break;
    case Kind::Line: d.Line(p.v[0], p.v[1], p.color); break;
    case Kind::Point: d.Point(p.v[0], p.color); break;
    }
}

std::size_t TileBins::Bytes() const
{
    std::size_t bytes = prims_.capacity() * sizeof(Primitive) + slices_.capacity() * sizeof(Slice);
    for (const Slice& s : slices_)
        bytes += (s.first.capacity() + s.cursor.capacity() + s.entries.capacity()) * sizeof(std::uint32_t);
    return bytes;
}

} // namespace raster
