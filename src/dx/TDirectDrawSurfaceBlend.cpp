// DrawAlpha: the translucent, colour-keyed blit of the overlays. It runs several times every
// frame, so each combination of source format, destination format, keying, blending and
// scaling gets its own inner loop, picked once per call from a table.
//
// The rules, in order:
// 1. Nothing is drawn when either surface is missing or empty, alpha <= 0, the destination
//    rectangle is empty, the source rectangle is empty or not wholly inside the source, or
//    either surface cannot be locked (lost, canvas bound).
// 2. The destination rectangle is clipped to the destination; the visible part shows the
//    corresponding part of the source.
// 3. The source is stepped in 16.16 fixed point, sampling the pixel nearest to the centre of
//    each destination pixel (pixel for pixel when the sizes are equal).
// 4. With the transparency flag, a source pixel equal to the source's colour key leaves the
//    destination alone (no key set: nothing is keyed).
// 5. Alpha >= 255, or an 8-bit palette destination, copies; alpha 1..254 mixes each channel
//    as round((src * alpha + dest * (255 - alpha)) / 255) in the destination's own channel
//    precision (5/6/5 bits on 16-bit surfaces).
// 6. Both surfaces are locked for the call and unlocked at its end, whatever happens.
#include "dx/TDirectDrawSurface.h"

#include "dx/TDirectDrawSurfacePixels.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

using namespace surface_pixels;

namespace {

struct BlitJob {
    const std::uint8_t* src;  // row 0 of the source surface
    std::ptrdiff_t srcPitch;
    std::uint8_t* dst;  // the first visible destination pixel
    std::ptrdiff_t dstPitch;
    int cols, rows;
    std::uint32_t fx0, stepX;  // 16.16 source column of the first visible column, and per column
    std::uint32_t fy0, stepY;
    std::uint32_t key;
    std::uint32_t alpha;
};

// Keyed pixels are selected away rather than branched around: keys come in runs that a branch
// predictor keeps missing at their edges, and the select lets the compiler vectorise.
template <PixelFormat S, PixelFormat D, bool Keyed, bool Blend>
inline void Put(const std::uint8_t* sp, std::uint8_t* dp, std::uint32_t key, std::uint32_t alpha)
{
    const std::uint32_t s = Px<S>::Load(sp);
    std::uint32_t v = Convert<S, D>(s);
    if constexpr (Blend || Keyed) {
        const std::uint32_t d = Px<D>::Load(dp);
        if constexpr (Blend)
            v = Px<D>::Blend(v, d, alpha);
        if constexpr (Keyed)
            v = (s & Px<S>::KeyMask) == key ? d : v;
    }
    Px<D>::Store(dp, v);
}

template <PixelFormat S, PixelFormat D, bool Keyed, bool Blend, bool Unscaled>
void Blit(const BlitJob& job)
{
    // Everything in locals: stores through byte pointers could alias the job, which would keep
    // the compiler from counting (and vectorising) the inner loop.
    constexpr int sb = Px<S>::Bytes, db = Px<D>::Bytes;
    const std::uint32_t key = job.key & Px<S>::KeyMask, alpha = job.alpha;
    const std::uint32_t fx0 = job.fx0, stepX = job.stepX, stepY = job.stepY;
    const int cols = job.cols, rows = job.rows;
    const std::ptrdiff_t srcPitch = job.srcPitch, dstPitch = job.dstPitch;
    const std::uint8_t* const src = job.src;
    std::uint8_t* drow = job.dst;
    std::uint32_t fy = job.fy0;
    for (int r = 0; r < rows; ++r, fy += stepY, drow += dstPitch) {
        const std::uint8_t* srow = src + std::ptrdiff_t(fy >> 16) * srcPitch;
        std::uint8_t* dp = drow;
        if constexpr (Unscaled) {
            const std::uint8_t* sp = srow + std::ptrdiff_t(fx0 >> 16) * sb;
            for (int c = 0; c < cols; ++c)
                Put<S, D, Keyed, Blend>(sp + c * sb, dp + c * db, key, alpha);
        } else {
            std::uint32_t fx = fx0;
            for (int c = 0; c < cols; ++c, fx += stepX)
                Put<S, D, Keyed, Blend>(srow + std::ptrdiff_t(fx >> 16) * sb, dp + c * db, key, alpha);
        }
    }
}

using BlitFn = void (*)(const BlitJob&);

// Index bits: source format (2), destination format (2), keyed, blend, unscaled.
constexpr std::size_t BlitIndex(PixelFormat s, PixelFormat d, bool keyed, bool blend, bool unscaled)
{
    return std::size_t(s) << 5 | std::size_t(d) << 3 | std::size_t(keyed) << 2 | std::size_t(blend) << 1
           | std::size_t(unscaled);
}

template <std::size_t I>
constexpr BlitFn BlitEntry()
{
    constexpr auto S = PixelFormat(I >> 5), D = PixelFormat((I >> 3) & 3);
    constexpr bool keyed = (I & 4) != 0, blend = (I & 2) != 0, unscaled = (I & 1) != 0;
    if constexpr (blend && !Px<D>::CanBlend)
        return nullptr;  // never asked for: a palette destination is copied
    else
        return &Blit<S, D, keyed, blend, unscaled>;
}

template <std::size_t... I>
constexpr std::array<BlitFn, sizeof...(I)> MakeBlitTable(std::index_sequence<I...>)
{
    return {BlitEntry<I>()...};
}

constexpr auto kBlits = MakeBlitTable(std::make_index_sequence<128>{});

// Holds a lock for the length of a call.
class ScopedLock {
public:
    explicit ScopedLock(TDirectDrawSurface& s) : surface_(s), locked_(s.Lock(target_)) {}
    ~ScopedLock()
    {
        if (locked_)
            surface_.Unlock();
    }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;
    explicit operator bool() const { return locked_; }
    const RenderTarget& Target() const { return target_; }

private:
    TDirectDrawSurface& surface_;
    RenderTarget target_;
    bool locked_;
};

} // namespace

void TDirectDrawSurface::DrawAlpha(const TRect& destRect, const TRect& srcRect, TDirectDrawSurface* source,
                                   bool transparent, int alpha)
{
    if (source == nullptr || width_ <= 0 || height_ <= 0 || source->width_ <= 0 || source->height_ <= 0
        || alpha <= 0)
        return;
    // Rectangles in 64 bits: a far-off rectangle must not overflow on its way to being clipped.
    const std::int64_t dl = destRect.Left, dt = destRect.Top, dr = destRect.Right, db = destRect.Bottom;
    const std::int64_t dw = dr - dl, dh = db - dt;
    const std::int64_t sl = srcRect.Left, st = srcRect.Top, sw = std::int64_t(srcRect.Right) - sl,
                       sh = std::int64_t(srcRect.Bottom) - st;
    if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0)
        return;
    if (sl < 0 || st < 0 || srcRect.Right > source->width_ || srcRect.Bottom > source->height_)
        return;

    const ScopedLock destLock(*this);
    const ScopedLock sourceLock(*source);
    if (!destLock || !sourceLock)
        return;

    const std::int64_t x0 = std::max<std::int64_t>(dl, 0), x1 = std::min<std::int64_t>(dr, width_);
    const std::int64_t y0 = std::max<std::int64_t>(dt, 0), y1 = std::min<std::int64_t>(db, height_);
    if (x0 >= x1 || y0 >= y1)
        return;

    // Source positions stay below 2^30 (sizes are at most 2^14), so 32 bits carry them; the
    // last column samples (dw - 1/2) * step, which stays inside the source rectangle.
    const std::int64_t stepX = (sw << 16) / dw, stepY = (sh << 16) / dh;
    BlitJob job;
    const RenderTarget& d = destLock.Target();
    const RenderTarget& s = sourceLock.Target();
    job.src = reinterpret_cast<const std::uint8_t*>(s.pixels);
    job.srcPitch = s.pitch;
    job.dst = reinterpret_cast<std::uint8_t*>(d.Row(int(y0))) + x0 * BytesPerPixel(format_);
    job.dstPitch = d.pitch;
    job.cols = int(x1 - x0);
    job.rows = int(y1 - y0);
    job.stepX = std::uint32_t(stepX);
    job.stepY = std::uint32_t(stepY);
    job.fx0 = std::uint32_t((sl << 16) + (x0 - dl) * stepX + stepX / 2);
    job.fy0 = std::uint32_t((st << 16) + (y0 - dt) * stepY + stepY / 2);
    job.key = source->colorKey_;
    job.alpha = std::uint32_t(std::min(alpha, 255));

    ClearUpperVectorState();
    const bool keyed = transparent && source->hasColorKey_;
    const bool blend = alpha < 255 && format_ != PixelFormat::Indexed8;
    const bool unscaled = stepX == 0x10000;
    kBlits[BlitIndex(source->format_, format_, keyed, blend, unscaled)](job);
}
