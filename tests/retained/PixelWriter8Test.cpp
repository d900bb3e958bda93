// Eight pixels packed and stored at once write what the one-pixel Pack and Store write, for every
// format and dither, every column and row of the dither matrix, greys (exact and near) and
// colours, and only the covered pixels.
#include "retained/pixels/PixelWriter8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#if MORVATH_CPU_DISPATCH

namespace {

struct Lanes {
    std::uint32_t r[8], g[8], b[8];
    bool covered[8];
};

template <PixelFormat F, bool Dither>
MORVATH_TARGET_AVX2 void StoreVector(std::byte* row, int x, int y, const Lanes& l, const std::uint8_t* palette, bool whole)
{
    std::int32_t m[8];
    for (int k = 0; k < 8; ++k)
        m[k] = l.covered[k] ? -1 : 0;
    const __m256i mask = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m));
    const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l.r)),
                  g = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l.g)),
                  b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l.b));
    pixel::StoreEight<F>(row, x, pixel::PackEight<F, Dither>(r, g, b, x, y, palette), mask, whole);
}

template <PixelFormat F, bool Dither>
void CheckFormat()
{
    constexpr int kBytes = pixel::Px<F>::Bytes, kWidth = 24;
    const std::uint8_t* palette = PaletteInverse().data();
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> channel(0, 255), spread(-30, 30);
    for (int round = 0; round < 4000; ++round) {
        Lanes l;
        for (int k = 0; k < 8; ++k) {
            const int base = channel(rng);
            if (round % 3 == 0) {  // near-greys, on both sides of the grey ramp's limit
                auto near = [&] { return std::uint32_t(std::clamp(base + spread(rng), 0, 255)); };
                l.r[k] = near(), l.g[k] = near(), l.b[k] = near();
            } else if (round % 3 == 1 && round % 7 != 1) {  // exact greys, all eight (or all but one)
                l.r[k] = l.g[k] = l.b[k] = std::uint32_t(base);
                if (round % 5 == 1 && k == 7)
                    l.b[k] = std::uint32_t(std::max(0, base - 1));
            } else {
                l.r[k] = std::uint32_t(base), l.g[k] = std::uint32_t(channel(rng)), l.b[k] = std::uint32_t(channel(rng));
            }
            if (round % 50 == 1)
                l.r[k] = l.g[k] = l.b[k] = k % 2 ? 255 : 0;  // the ends of the range
            l.covered[k] = round % 4 == 0 || (rng() & 1);
        }
        const int x = int(rng() % 8), y = int(rng() % 8);
        const bool whole = round % 2 == 0;
        std::vector<std::byte> want(kWidth * kBytes), got(kWidth * kBytes);
        for (std::size_t i = 0; i < want.size(); ++i)
            want[i] = got[i] = std::byte(rng());
        for (int k = 0; k < 8; ++k)
            if (l.covered[k])
                pixel::Store<F>(want.data(), x + k, pixel::Pack<F, Dither>(l.r[k], l.g[k], l.b[k], x + k, y, palette));
        StoreVector<F, Dither>(got.data(), x, y, l, palette, whole);
        ASSERT_EQ(want, got) << PixelFormatName(F) << (Dither ? ", dithered" : "") << ", round " << round << " at ("
                             << x << ", " << y << ")" << (whole ? ", whole" : ", masked");
    }
}

TEST(PixelWriter8, EightLanesPackAndStoreAsOnePixelAtATime)
{
    if (!CpuHasAvx2())
        GTEST_SKIP() << "no AVX2 on this processor";
    CheckFormat<PixelFormat::X8R8G8B8, false>();
    CheckFormat<PixelFormat::B8G8R8, false>();
    CheckFormat<PixelFormat::R5G6B5, false>();
    CheckFormat<PixelFormat::R5G6B5, true>();
    CheckFormat<PixelFormat::Indexed8, false>();
    CheckFormat<PixelFormat::Indexed8, true>();
}

// GreyIndexEight's indices for the greys 0..255.
MORVATH_TARGET_AVX2 void GreyIndices(std::uint32_t (&got)[256])
{
    for (int v = 0; v < 256; v += 8)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(got + v),
                            pixel::GreyIndexEight(_mm256_add_epi32(_mm256_set1_epi32(v), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7))));
}

// Every exact grey takes, through the table's diagonal held in registers, the table's index.
TEST(PixelWriter8, ExactGreysTakeTheTablesIndex)
{
    if (!CpuHasAvx2())
        GTEST_SKIP() << "no AVX2 on this processor";
    std::uint32_t got[256];
    GreyIndices(got);
    for (std::uint32_t v = 0; v < 256; ++v)
        EXPECT_EQ(got[v], PaletteInverse()[PaletteInverseIndex(v, v, v)]) << "grey " << v;
}

} // namespace

#endif
