/*
 * Draws triangles, lines and points through functions compiled for each pixel format, dither,
 * depth, shading and filter combination. Begin clips the target's rectangles and folds its
 * settings into a state number, which then picks a function from constant tables. With AVX2 in
 * use, untextured triangles wait in a queue that Flush draws as a batch; textured triangles, lines
 * and points flush it first, so drawing order holds. The one-pixel shader takes over where a
 * vector function declines a triangle. Draw only after Begin returns true, and flush before the
 * next Begin, which empties the queue.
 */
#include "retained/raster/Drawer.h"

#include "retained/pixels/CpuFeatures.h"
#include "retained/pixels/PixelWriter.h"
#include "retained/raster/LineWalk.h"
#include "retained/raster/VectorTriangles.h"
#include "retained/raster/TriangleSetup.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

namespace raster {

namespace {

// ---- Textures -----------------------------------------------------------------------------

struct TextureView {
    // Borrowed from the Texture, which must outlive the view. It stays null without a texture, and
    // At may not be called then.
    const D3DCOLOR* texels = nullptr;
    int w = 1, h = 1;
    float fw = 1, fh = 1;
    bool pow2 = false;

    explicit TextureView(const Texture* t)
    {
        if (!t)
            return;
        texels = t->texels.data();
        w = t->width;
        h = t->height;
        fw = float(w);
        fh = float(h);
        pow2 = (w & (w - 1)) == 0 && (h & (h - 1)) == 0;
    }
    // Repeats the texture in both directions, negative indices included. With w = 8, -1 & 7 gives
    // 7; with w = 6, -1 % 6 is -1, and adding 6 before the second % gives 5.
    int WrapX(int i) const { return pow2 ? (i & (w - 1)) : ((i % w) + w) % w; }
    int WrapY(int i) const { return pow2 ? (i & (h - 1)) : ((i % h) + h) % h; }
    D3DCOLOR At(int x, int y) const { return texels[std::size_t(WrapY(y)) * std::size_t(w) + std::size_t(WrapX(x))]; }
};

// Floor to int, NaN and out-of-range values pinned inside the int range.
inline int FloorToInt(float v)
{
    // The comparisons are negated so that a NaN, which fails every comparison, enters the branch
    // and becomes -1e9. The limit also leaves room for the iu + 1 and iv + 1 in Sample.
    if (!(v > -1e9f))
        v = -1e9f;
    if (!(v < 1e9f))
        v = 1e9f;
    // The conversion truncates toward zero, which is one too high for negative fractions: -0.25
    // becomes 0, and 0 > -0.25 takes it down to -1.
    const int i = int(v);
    return i - (float(i) > v ? 1 : 0);
}

// A fraction as a weight from 0 to 256, clamped before it becomes an integer: a NaN coordinate
// (from a degenerate triangle) gives 0 rather than an undefined conversion.
inline std::uint32_t Weight256(float fraction)
{
    const float w = fraction * 256.0f;
    return w >= 0.0f ? (w < 256.0f ? std::uint32_t(w) : 256u) : 0u;
}

// Per-channel blend of two packed colours, weight w of b on a scale of 256.
inline std::uint32_t Blend(std::uint32_t a, std::uint32_t b, std::uint32_t w)
{
    // Two channels share one word, 16 bits apart. The weights add up to 256, so a channel's sum is
    // at most 255 * 256 = 65280 and cannot carry into its neighbour. Blending 0 and 255 with w =
    // 128 gives 32640 >> 8 = 127.
    const std::uint32_t rb = (((a & 0xff00ffu) * (256 - w) + (b & 0xff00ffu) * w) >> 8) & 0xff00ffu;
    // Alpha and green are shifted down before the multiply, so their products already sit in the
    // right bytes and need only the mask.
    const std::uint32_t ag = (((a >> 8) & 0xff00ffu) * (256 - w) + ((b >> 8) & 0xff00ffu) * w) & 0xff00ff00u;
    return rb | ag;
}

template <TextureFilter T>
inline std::uint32_t Sample(const TextureView& tex, float u, float v)
{
    if constexpr (T == TextureFilter::Nearest) {
        return tex.At(FloorToInt(u * tex.fw), FloorToInt(v * tex.fh));
    } else {
        // Texel centres lie at half coordinates, hence the 0.5. At u * fw = 2.0, fu is 1.5, so iu
        // = 1 and wx = 128: an even mix of texels 1 and 2.
        const float fu = u * tex.fw - 0.5f, fv = v * tex.fh - 0.5f;
        const int iu = FloorToInt(fu), iv = FloorToInt(fv);
        const std::uint32_t wx = Weight256(fu - float(iu)), wy = Weight256(fv - float(iv));
        const std::uint32_t top = Blend(tex.At(iu, iv), tex.At(iu + 1, iv), wx);
        const std::uint32_t bottom = Blend(tex.At(iu, iv + 1), tex.At(iu + 1, iv + 1), wx);
        return Blend(top, bottom, wy);
    }
}

// ---- Triangles ----------------------------------------------------------------------------

// Any format and state, one pixel at a time.
template <PixelFormat F, bool Dither, bool Depth, bool Gouraud, TextureFilter T>
class TriangleShader {
public:
    static constexpr bool kTextured = T != TextureFilter::None;
    // True when every pixel of the triangle has the same raw value, so it can be packed once in
    // the constructor.
    static constexpr bool kConstant = !Gouraud && !kTextured && !(Dither && pixel::Dithers<F>);

    TriangleShader(const RasterTarget& target, const std::uint8_t* palette, const Edges& e, const RasterVertex& v0,
                   const RasterVertex& v1, const RasterVertex& v2, const RasterMaterial& m)
        : t_(target), palette_(palette), x0_(e.ox), tex_(m.texture), a_(target, e, v0, v1, v2, m)
    {
        if constexpr (kConstant)
            flatPixel_ = pixel::Pack<F, false>(a_.flatR, a_.flatG, a_.flatB, 0, 0, palette_);
        // The row values start at the first row to be drawn, e.y0, counted from the origin row
        // e.oy that the gradients refer to.
        const int j = e.y0 - e.oy;
        rowD_ = RowStart(a_.depth, j), rowR_ = RowStart(a_.r, j), rowG_ = RowStart(a_.g, j), rowB_ = RowStart(a_.b, j);
        if constexpr (kTextured)
            rowU_ = RowStart(a_.u, j), rowV_ = RowStart(a_.v, j), rowW_ = RowStart(a_.w, j);
        else
            rowU_ = rowV_ = rowW_ = 0;
    }

    // Must run once per row step, even past a row without pixels, because Span uses its y only for
    // addresses and dithering. The integer values wrap modulo 2^32, so negative slopes work as
    // unsigned additions.
    [[gnu::always_inline]] void NextRow()
    {
        rowD_ += a_.depth.dy, rowR_ += a_.r.dy, rowG_ += a_.g.dy, rowB_ += a_.b.dy;
        rowU_ += a_.u.dy, rowV_ += a_.v.dy, rowW_ += a_.w.dy;
    }

    [[gnu::always_inline]] void Span(int y, int xBegin, int xEnd) const
    {
        // Everything the loop reads is copied to locals: the pixel stores go through byte
        // pointers, which may alias anything, so members would be reloaded after every store.
        std::byte* const row = t_.target.Row(y);
        const std::uint32_t flatPixel = flatPixel_;
        if constexpr (!Depth && kConstant) {
            for (int x = xBegin; x < xEnd; ++x)
                pixel::Store<F>(row, x, flatPixel);
            return;
        }
        // Unsigned on purpose: the products and sums below wrap consistently, with no signed
        // overflow.
        const auto i = std::uint32_t(xBegin - x0_);
        const std::uint32_t tag = t_.depthTag;
        const std::uint32_t dd = a_.depth.dx, dr = a_.r.dx, dg = a_.g.dx, db = a_.b.dx;
        const std::uint32_t fr = a_.flatR, fg = a_.flatG, fb = a_.flatB;
        const float du = a_.u.dx, dv = a_.v.dx, dw = a_.w.dx;
        const TextureView tex = tex_;
        const std::uint8_t* const palette = palette_;
        // depthPitch counts 32-bit entries, not bytes.
        std::uint32_t* const zrow = Depth ? t_.depth + std::size_t(y) * std::size_t(t_.depthPitch) : nullptr;
        std::uint32_t d = rowD_ + i * dd, r = rowR_ + i * dr, g = rowG_ + i * dg, b = rowB_ + i * db;
        // The steps belong in the loop header, so that a pixel skipped by the depth test still
        // advances the values.
        for (int x = xBegin; x < xEnd; ++x, d += dd, r += dr, g += dg, b += db) {
            if constexpr (Depth) {
                // The upper 24 bits of the depth go below the tag. The larger key wins and an
                // equal one loses, so the first of two equal depths stays. A larger tag in the top
                // byte beats whatever was stored under a smaller one.
                const std::uint32_t key = tag | (d >> 8);
                if (key <= zrow[x])
                    continue;
                zrow[x] = key;
            }
            if constexpr (kConstant) {
                pixel::Store<F>(row, x, flatPixel);
            } else {
                std::uint32_t pr, pg, pb;
                if constexpr (Gouraud)
                    pr = r >> 16, pg = g >> 16, pb = b >> 16;
                else
                    pr = fr, pg = fg, pb = fb;
                if constexpr (kTextured) {
                    // Each pixel's coordinates from its own column, not stepped along the run: a
                    // run cut at a tile's edge then gives every pixel the same texel.
                    const float fx = float(std::uint32_t(x - x0_));
                    const float u = rowU_ + fx * du, v = rowV_ + fx * dv, w = rowW_ + fx * dw;
                    // u and v were interpolated multiplied by w, which is linear across the
                    // screen; dividing by w at each pixel gives the perspective-correct
                    // coordinates.
                    const float z = 1.0f / w;
                    const std::uint32_t texel = Sample<T>(tex, u * z, v * z);
                    // Modulates the texel by the shade on a scale of 256: a texel channel of 200
                    // with a shade of 128 gives 100.
                    pr = (((texel >> 16) & 0xffu) * pr) >> 8;
                    pg = (((texel >> 8) & 0xffu) * pg) >> 8;
                    pb = ((texel & 0xffu) * pb) >> 8;
                }
                // The masks keep the channels inside the 256-entry dither tables and the palette
                // index.
                pixel::Store<F>(row, x, pixel::Pack<F, Dither>(pr & 0xffu, pg & 0xffu, pb & 0xffu, x, y, palette));
            }
        }
    }

private:
    const RasterTarget& t_;
    const std::uint8_t* palette_;
    int x0_;
    TextureView tex_;
    TriangleValues<Depth, Gouraud, kTextured> a_;
    std::uint32_t flatPixel_ = 0;
    std::uint32_t rowD_, rowR_, rowG_, rowB_;
    float rowU_, rowV_, rowW_;
};

using TriangleFn = void (*)(const RasterTarget&, const std::uint8_t*, const RasterVertex&, const RasterVertex&,
                            const RasterVertex&, const RasterMaterial&);

// Wide: untextured triangles below 32 bits and textured ones of every format go eight pixels at
// a time (only where the CPU has AVX2: the wide table is used then).
template <PixelFormat F, bool Dither, bool Depth, bool Gouraud, TextureFilter T, bool Wide>
void DrawTriangle(const RasterTarget& t, const std::uint8_t* palette, const RasterVertex& v0, const RasterVertex& v1,
                  const RasterVertex& v2, const RasterMaterial& m)
{
    constexpr bool kPlain32 = F == PixelFormat::X8R8G8B8 && T == TextureFilter::None;
    Edges e;
    // Setup works with the whole scissor; only afterwards are the edges cut to the clip. Either
    // step returning false means there is nothing to draw.
    if (!SetupEdges(v0, v1, v2, t.scissor, e) || !ClipEdges(e, t.clip))
        return;
    if constexpr (kPlain32) {
        // Does not depend on Wide, so both tables use it. A false result falls through to the
        // one-pixel shader below.
        if (Draw32x4<Depth, Gouraud>(t, e, TriangleValues<Depth, Gouraud, false>(t, e, v0, v1, v2, m)))
            return;
    } else if constexpr (Wide && T == TextureFilter::None) {
        if (DrawRuns8<F, Dither, Depth, Gouraud>(t, palette, e, TriangleValues<Depth, Gouraud, false>(t, e, v0, v1, v2, m)))
            return;
    } else if constexpr (Wide) {
        if (!DrawTexturedRuns8<F, Dither, Depth, Gouraud, T>(t, palette, e, TriangleValues<Depth, Gouraud, true>(t, e, v0, v1, v2, m),
                                                             *m.texture))
            DrawTriangle<F, Dither, Depth, Gouraud, T, false>(t, palette, v0, v1, v2, m);  // one copy of the shader
        return;
    }
    TriangleShader<F, Dither, Depth, Gouraud, T> shader(t, palette, e, v0, v1, v2, m);
    Traverse(e, shader);
}

// ---- Lines and points ---------------------------------------------------------------------

using LineFn = void (*)(const RasterTarget&, const std::uint8_t*, const RasterVertex&, const RasterVertex&, Rgb8);

// Tests each pixel against the clip, which Begin keeps inside the target, so neither the depth
// index nor the row address can leave the buffers. d carries 8 fraction bits; the key has the same
// layout as in TriangleShader::Span, so lines, points and triangles hide one another correctly.
template <PixelFormat F, bool Dither, bool Depth>
inline void Plot(const RasterTarget& t, const std::uint8_t* palette, int x, int y, std::int64_t d, Rgb8 c)
{
    const ScreenRect& s = t.clip;
    if (x < s.x0 || x >= s.x1 || y < s.y0 || y >= s.y1)
        return;
    if constexpr (Depth) {
        std::uint32_t& z = t.depth[std::size_t(y) * std::size_t(t.depthPitch) + std::size_t(x)];
        const std::uint32_t key = t.depthTag | (std::uint32_t(d >> 8) & 0xffffffu);
        if (key <= z)
            return;
        z = key;
    } else {
        (void)d;
    }
    pixel::Store<F>(t.target.Row(y), x, pixel::Pack<F, Dither>(c.r, c.g, c.b, x, y, palette));
}

template <PixelFormat F, bool Dither, bool Depth>
void DrawLine(const RasterTarget& t, const std::uint8_t* palette, const RasterVertex& a, const RasterVertex& b, Rgb8 c)
{
    WalkLine(t, a, b, Depth, [&](int x, int y, std::int64_t d) { Plot<F, Dither, Depth>(t, palette, x, y, d, c); });
}

// The second vertex is unused; it is there so that points share LineFn with lines. The factor
// 256.0 supplies the 8 fraction bits that Plot shifts out.
template <PixelFormat F, bool Dither, bool Depth>
void DrawPoint(const RasterTarget& t, const std::uint8_t* palette, const RasterVertex& a, const RasterVertex&, Rgb8 c)
{
    Plot<F, Dither, Depth>(t, palette, a.x >> kSubpixelBits, a.y >> kSubpixelBits,
                           Depth ? std::int64_t(DepthOf(t, a.invZ) * 256.0) : 0, c);
}

// ---- Tables -------------------------------------------------------------------------------

// Row of the bound state: ((format * 2 + dither) * 2 + depth).
constexpr std::size_t kStates = 16;

// Undoes the packing of state_: S = 7 is format 1 with dither and depth. Formats that never dither
// get Dither = false in both rows, so those rows share one function instead of compiling it twice.
template <std::size_t S>
struct StateOf {
    static constexpr PixelFormat F = PixelFormat(S / 4);
    static constexpr bool Dither = (S / 2) % 2 == 1 && pixel::Dithers<F>;
    static constexpr bool Depth = S % 2 == 1;
};

template <std::size_t I, bool Wide>
constexpr TriangleFn TriangleEntry()
{
    using S = StateOf<I / 6>;
    return &DrawTriangle<S::F, S::Dither, S::Depth, (I / 3) % 2 == 1, TextureFilter(I % 3), Wide>;
}

template <bool Wide, std::size_t... I>
constexpr std::array<TriangleFn, sizeof...(I)> TriangleTable(std::index_sequence<I...>)
{
    return {TriangleEntry<I, Wide>()...};
}

template <std::size_t... I>
constexpr std::array<LineFn, sizeof...(I)> LineTable(std::index_sequence<I...>)
{
    return {&DrawLine<StateOf<I>::F, StateOf<I>::Dither, StateOf<I>::Depth>...};
}

template <std::size_t... I>
constexpr std::array<LineFn, sizeof...(I)> PointTable(std::index_sequence<I...>)
{
    return {&DrawPoint<StateOf<I>::F, StateOf<I>::Dither, StateOf<I>::Depth>...};
}

constexpr auto kTriangles = TriangleTable<false>(std::make_index_sequence<kStates * 6>{});
constexpr auto kWideTriangles = TriangleTable<true>(std::make_index_sequence<kStates * 6>{});

using BatchFn = void (*)(const RasterTarget&, const SmallBatch&, LargeTriangleFn, const std::uint8_t*);

template <std::size_t... I>
constexpr std::array<BatchFn, sizeof...(I)> BatchTable(std::index_sequence<I...>)
{
    return {&DrawBatch8<StateOf<I / 2>::F, StateOf<I / 2>::Dither, StateOf<I / 2>::Depth, I % 2 == 1>...};
}

constexpr auto kBatches = BatchTable(std::make_index_sequence<kStates * 2>{});
constexpr auto kLines = LineTable(std::make_index_sequence<kStates>{});
constexpr auto kPoints = PointTable(std::make_index_sequence<kStates>{});

} // namespace

Drawer::Drawer() : batch_(std::make_unique<SmallBatch>()) {}
// Defined here, where SmallBatch is a complete type, as unique_ptr needs to delete it.
Drawer::~Drawer() = default;

// Returns false without pixels, with an empty clip or with a pitch too short for a row. state_,
// palette_ and batching_ then keep their earlier values, so nothing may be drawn.
bool Drawer::Begin(const RasterTarget& target, const ScreenRect& clip, bool wideVectors)
{
    batch_->count = 0;
    t_ = target;
    const RenderTarget& rt = t_.target;
    // Keeps the clip inside the scissor and the scissor inside the target; the drawing functions
    // rely on this for their bounds.
    t_.scissor = Intersect(t_.scissor, {0, 0, rt.width, rt.height});
    t_.clip = Intersect(clip, t_.scissor);
    if (!rt.pixels || t_.clip.Empty() || rt.pitch < rt.width * BytesPerPixel(rt.format))
        return false;
    if (t_.depthPitch < rt.width)
        t_.depthPitch = rt.width;  // rows that follow each other
    // Only 8-bit targets look colours up; the table costs milliseconds to build.
    palette_ = rt.format == PixelFormat::Indexed8 ? PaletteInverse().data() : nullptr;
    // Must match StateOf: format 1 with dither and depth gives (1 * 2 + 1) * 2 + 1 = 7.
    state_ = std::uint8_t((std::size_t(rt.format) * 2 + (t_.dither ? 1 : 0)) * 2 + (t_.depth ? 1 : 0));
    batching_ = wideVectors && CpuHasAvx2();
    return true;
}

// Forgets the queued triangles without drawing them.
void Drawer::Drop() { batch_->count = 0; }

void Drawer::Triangle(const RasterVertex& a, const RasterVertex& b, const RasterVertex& c, const RasterMaterial& m)
{
    if (batching_ && !m.texture) {
        SmallBatch& batch = *batch_;
        // A batch has a single shading flag, so a change of shading draws the queue first. Flush
        // reads the flag, so it may be overwritten only afterwards.
        if (batch.count && batch.gouraud != m.gouraud)
            Flush();
        batch.gouraud = m.gouraud;
        // The triangle is not pushed again after a false result, so Push must already have stored
        // it by then.
        if (!batch.Push(a, b, c, m))
            Flush();
        return;
    }
    // Queued triangles came earlier and must reach the target before this one.
    Flush();
    const TextureFilter tex = !m.texture                            ? TextureFilter::None
                              : t_.filter == TextureFilter::Linear ? TextureFilter::Linear
                                                                   : TextureFilter::Nearest;
    const auto& table = batching_ ? kWideTriangles : kTriangles;
    table[std::size_t(state_) * 6 + (m.gouraud ? 3 : 0) + std::size_t(tex)](t_, palette_, a, b, c, m);
}

void Drawer::Line(const RasterVertex& a, const RasterVertex& b, Rgb8 color)
{
    Flush();
    kLines[state_](t_, palette_, a, b, color);
}

void Drawer::Point(const RasterVertex& a, Rgb8 color)
{
    Flush();
    kPoints[state_](t_, palette_, a, a, color);
}

void Drawer::Flush()
{
    SmallBatch& batch = *batch_;
    if (!batch.count)
        return;
    // The batch's own table row: its triangles' state with the queue's shading.
    const std::size_t shading = batch.gouraud ? 1 : 0;
    // The missing filter term means filter 0, untextured. The wide table is right here because
    // triangles are queued only while batching_ is set.
    const LargeTriangleFn large = kWideTriangles[std::size_t(state_) * 6 + shading * 3];
    kBatches[std::size_t(state_) * 2 + shading](t_, batch, large, palette_);
    batch.count = 0;
}

} // namespace raster
