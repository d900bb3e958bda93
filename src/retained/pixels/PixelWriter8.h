// Pack and Store of PixelWriter.h for eight pixels of a row at once (AVX2): the same raw values,
// dither included, so a vector path and the one-pixel path draw the very same pixels. Call only
// where CpuHasAvx2().
#pragma once

#include "retained/pixels/CpuFeatures.h"
#include "retained/pixels/PixelWriter.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if MORVATH_CPU_DISPATCH

namespace pixel {

#define MORVATH_AVX2_FN MORVATH_TARGET_AVX2 inline

// For each phase of the first pixel's column (x & 3) and each row of the Bayer matrix (y & 3),
// eight lanes' DitherLevel threshold and the offsets of the palette's cube and grey dithers
// (kCubeDither, kGreyDither before their clamp): one load per group instead of a lane permute.
struct DitherRows {
    alignas(32) std::int32_t threshold[4][4][8];
    alignas(32) std::int32_t cube[4][4][8];
    alignas(32) std::int32_t grey[4][4][8];
};
constexpr DitherRows MakeDitherRows()
{
    DitherRows d{};
    for (int phase = 0; phase < 4; ++phase)
        for (int y = 0; y < 4; ++y)
            for (int k = 0; k < 8; ++k) {
                const int b = DitherIndex(phase + k, y);
                d.threshold[phase][y][k] = (2 * b + 1) * 255 / 32;
                d.cube[phase][y][k] = (2 * b - 15) * 51 / 32;
                d.grey[phase][y][k] = (2 * b - 15) * 7 / 32;
            }
    return d;
}
inline constexpr DitherRows kDitherRows = MakeDitherRows();

// The entry for pixels x .. x + 7 of row y, one per lane.
MORVATH_AVX2_FN __m256i DitherLanes(const std::int32_t (&rows)[4][4][8], int x, int y)
{
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(rows[x & 3][y & 3]));
}

// floor(v / 255) for 0 <= v < 16400 (the largest dithered sum is 63 * 255 + 247).
MORVATH_AVX2_FN __m256i Div255(__m256i v)
{
    return _mm256_srli_epi32(_mm256_add_epi32(_mm256_add_epi32(v, _mm256_set1_epi32(1)), _mm256_srli_epi32(v, 8)), 8);
}

// DitherLevel(v, Levels, b) on eight lanes, t the lanes' thresholds. Levels is one below a
// power of two, so v * Levels is a shift and a subtraction (a 32-bit multiply costs two uops
// and ten cycles).
template <int Levels>
MORVATH_AVX2_FN __m256i DitherLevels(__m256i v, __m256i t)
{
    static_assert(Levels > 0 && ((Levels + 1) & Levels) == 0);
    const __m256i times = _mm256_sub_epi32(_mm256_slli_epi32(v, std::countr_zero(unsigned(Levels + 1))), v);
    return Div255(_mm256_add_epi32(times, t));
}

// c + offset, clamped to 0..255.
MORVATH_AVX2_FN __m256i Shifted(__m256i c, __m256i offset)
{
    return _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(c, offset), _mm256_setzero_si256()), _mm256_set1_epi32(255));
}

// Lanes 0..7 of 16-bit values packed by the per-half packs, in order: the halves' quadwords
// swapped back.
MORVATH_AVX2_FN __m128i InOrder16(__m256i packed)
{
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(packed, 0b11'01'10'00));
}

// Eight 32-bit pixels as 24 bytes: each half's four pixels to twelve bytes, then the halves'
// 32-bit words side by side.
MORVATH_AVX2_FN __m256i Narrow24(__m256i v)
{
    const __m256i bytes = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8,
                                           9, 10, 12, 13, 14, -1, -1, -1, -1);
    return _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, bytes), _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
}

// Eight lanes' low bytes as eight bytes: each half's four picked to its first word, then the
// two words side by side.
MORVATH_AVX2_FN __m128i Narrow8(__m256i v)
{
    const __m256i bytes = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, 12, -1,
                                           -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    return _mm256_castsi256_si128(
        _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, bytes), _mm256_setr_epi32(0, 4, 1, 1, 1, 1, 1, 1)));
}

// The palette table's entries for the exact greys (v, v, v), by v >> 3, in two halves of 16.
struct GreyDiagonal {
    alignas(16) std::uint8_t low[16];
    alignas(16) std::uint8_t high[16];
};
constexpr GreyDiagonal MakeGreyDiagonal()
{
    GreyDiagonal d{};
    for (int v5 = 0; v5 < 32; ++v5) {
        const int v = WidenedFive(v5);
        (v5 < 16 ? d.low[v5] : d.high[v5 - 16]) = NearestPaletteEntry(v, v, v);
    }
    return d;
}
inline constexpr GreyDiagonal kGreyDiagonal = MakeGreyDiagonal();

// The palette index of eight exact greys, channel v (0..255) in each lane: two byte shuffles of
// the diagonal, the upper three bytes of each lane shuffled to zero.
MORVATH_AVX2_FN __m256i GreyIndexEight(__m256i v)
{
    const __m256i five = _mm256_srli_epi32(v, 3);
    const __m256i at = _mm256_or_si256(five, _mm256_set1_epi32(int(0x80808000u)));
    const __m256i low = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kGreyDiagonal.low)));
    const __m256i high = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kGreyDiagonal.high)));
    return _mm256_blendv_epi8(_mm256_shuffle_epi8(low, at), _mm256_shuffle_epi8(high, at),
                              _mm256_cmpgt_epi32(five, _mm256_set1_epi32(15)));
}

// Pack<F, Dither> of lanes of channels 0..255 for pixels x .. x + 7 of row y: raw values in
// 32-bit lanes. The X8R8G8B8 and B8G8R8 values carry Pack's 0xff top byte.
template <PixelFormat F, bool Dither>
MORVATH_AVX2_FN __m256i PackEight(__m256i r, __m256i g, __m256i b, int x, int y, const std::uint8_t* palette)
{
    if constexpr (F == PixelFormat::X8R8G8B8 || F == PixelFormat::B8G8R8) {
        (void)x, (void)y, (void)palette;
        return _mm256_or_si256(_mm256_or_si256(_mm256_set1_epi32(int(0xff000000u)), _mm256_slli_epi32(r, 16)),
                               _mm256_or_si256(_mm256_slli_epi32(g, 8), b));
    } else if constexpr (F == PixelFormat::R5G6B5) {
        (void)palette;
        if constexpr (Dither) {
            const __m256i t = DitherLanes(kDitherRows.threshold, x, y);
            r = DitherLevels<31>(r, t), g = DitherLevels<63>(g, t), b = DitherLevels<31>(b, t);
        } else {
            (void)x, (void)y;
            r = _mm256_srli_epi32(r, 3), g = _mm256_srli_epi32(g, 2), b = _mm256_srli_epi32(b, 3);
        }
        return _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(r, 11), _mm256_slli_epi32(g, 5)), b);
    } else {
        // A grey surface under white light draws exact greys (r = g = b; the dither shifts them
        // along the grey ramp and keeps them so): eight of them take their indices from the
        // table's diagonal held in registers. Other colours: PaletteInverseIndex, then the
        // table, eight byte loads. Those loads and their inserts, not the table's misses, are
        // the cost (a table kept in L1 was no faster); a gather would read past the table, and
        // was slower (about 30 cycles a gather where measured); the whole nearest-colour search
        // computed in the lanes took three times the instructions.
        const bool greys =
            _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi32(r, g), _mm256_cmpeq_epi32(g, b))) == -1;
        if constexpr (Dither) {
            if (greys)
                return GreyIndexEight(Shifted(r, DitherLanes(kDitherRows.grey, x, y)));
            // Near-greys shift along the grey ramp, other colours along the cube, then clamp.
            const __m256i hi = _mm256_max_epi32(r, _mm256_max_epi32(g, b)), lo = _mm256_min_epi32(r, _mm256_min_epi32(g, b));
            const __m256i grey = _mm256_cmpgt_epi32(_mm256_set1_epi32(kNearGrey + 1), _mm256_sub_epi32(hi, lo));
            const __m256i offset = _mm256_blendv_epi8(DitherLanes(kDitherRows.cube, x, y),
                                                      DitherLanes(kDitherRows.grey, x, y), grey);
            r = Shifted(r, offset), g = Shifted(g, offset), b = Shifted(b, offset);
        } else {
            (void)x, (void)y;
            if (greys)
                return GreyIndexEight(r);
        }
        const __m256i index = _mm256_or_si256(
            _mm256_or_si256(_mm256_slli_epi32(_mm256_srli_epi32(r, 3), 10), _mm256_slli_epi32(_mm256_srli_epi32(g, 3), 5)),
            _mm256_srli_epi32(b, 3));
        alignas(32) std::uint32_t at[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(at), index);
        return _mm256_setr_epi32(palette[at[0]], palette[at[1]], palette[at[2]], palette[at[3]], palette[at[4]],
                                 palette[at[5]], palette[at[6]], palette[at[7]]);
    }
}

// Store<F> of the lanes under `mask` (all ones or zero per lane) at pixels x .. x + 7. `whole`:
// all eight pixels may be read and written back (they lie inside the part this pass writes);
// otherwise only the covered pixels are touched.
template <PixelFormat F>
MORVATH_AVX2_FN void StoreEight(std::byte* row, int x, __m256i values, __m256i mask, bool whole)
{
    std::byte* const p = row + std::ptrdiff_t(x) * Px<F>::Bytes;
    if (!whole) {
        alignas(32) std::uint32_t v[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(v), values);
        for (unsigned covered = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(mask))); covered; covered &= covered - 1) {
            const int k = std::countr_zero(covered);
            Px<F>::Store(p + k * Px<F>::Bytes, v[k]);
        }
        return;
    }
    if constexpr (F == PixelFormat::X8R8G8B8) {
        auto* pv = reinterpret_cast<__m256i*>(p);
        _mm256_storeu_si256(pv, _mm256_blendv_epi8(_mm256_loadu_si256(pv), values, mask));
    } else if constexpr (F == PixelFormat::R5G6B5) {
        // Blended in 32-bit lanes, then narrowed once.
        auto* pv = reinterpret_cast<__m128i*>(p);
        const __m256i old = _mm256_cvtepu16_epi32(_mm_loadu_si128(pv));
        _mm_storeu_si128(pv, InOrder16(_mm256_packus_epi32(_mm256_blendv_epi8(old, values, mask), old)));
    } else if constexpr (F == PixelFormat::B8G8R8) {
        const __m256i v24 = Narrow24(values), m24 = Narrow24(mask);
        auto* lo = reinterpret_cast<__m128i*>(p);
        _mm_storeu_si128(lo, _mm_blendv_epi8(_mm_loadu_si128(lo), _mm256_castsi256_si128(v24), _mm256_castsi256_si128(m24)));
        auto* hi = reinterpret_cast<__m128i*>(p + 16);
        _mm_storel_epi64(hi, _mm_blendv_epi8(_mm_loadl_epi64(hi), _mm256_extracti128_si256(v24, 1),
                                             _mm256_extracti128_si256(m24, 1)));
    } else {
        auto* pv = reinterpret_cast<__m128i*>(p);
        const __m256i old = _mm256_cvtepu8_epi32(_mm_loadl_epi64(pv));
        _mm_storel_epi64(pv, Narrow8(_mm256_blendv_epi8(old, values, mask)));
    }
}

#undef MORVATH_AVX2_FN

} // namespace pixel

#endif
