// DrawAlpha: one table of cases over the blit's rules, run against every destination format.
// Every destination pixel is checked against what the rules say it must hold.
#include "dx/TDirectDraw.h"
#include "dx/TDirectDrawSurfacePixels.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Each case is crossed with four destination formats: surfaces are filled with known colours, the
// destination's raw pixels are saved, and DrawAlpha runs once. The test then works out, pixel by
// pixel, whether the result must be the old value, a copy of the source or a mix. Setup names what
// a case changes in the preparation, and the case's draws flag says whether the blit may touch
// anything. The same helpers turn colours into raw values for the filling and for the
// expectations. Two further tests cover extreme rectangles and the rounding of the mix.
enum class Setup {
    Normal,
    NullSource,
    EmptySource,
    EmptyDest,
    DestLost,
    SourceLost,
    NoKey,  // the source has no colour key
    SourceIndexed8,  // the source in a fixed format, whatever the destination's
    SourceX8R8G8B8,
    SourceR5G6B5,
};

// With draws false, no destination pixel may change, whatever the other fields say. The defaults
// let ordinary rows stop after the transparent flag.
struct Case {
    const char* name;
    TRect dest, src;
    int alpha;
    bool transparent;
    Setup setup = Setup::Normal;
    bool draws = true;
};

// Destination 10 x 8, source 6 x 6.
const TRect kFull = Rect(0, 0, 6, 6);
// Same size as the source, so the blit is one to one, with a margin of 2 columns and 1 row on each
// side where stray writes show.
const TRect kInside = Rect(2, 1, 8, 7);

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
const Case kCases[] = {
    {"CopiesAt255", kInside, kFull, 255, false},
    {"AlphaAbove255Copies", kInside, kFull, 1000, false},
    {"Alpha170Mixes", kInside, kFull, 170, false},
    {"Alpha70Mixes", kInside, kFull, 70, false},
    {"Alpha1Mixes", kInside, kFull, 1, true},
    {"Alpha254Mixes", kInside, kFull, 254, true},
    {"KeyedCopy", kInside, kFull, 255, true},
    {"Keyed170", kInside, kFull, 170, true},
    {"Keyed70", kInside, kFull, 70, true},
    {"FlagWithoutKeyKeysNothing", kInside, kFull, 170, true, Setup::NoKey},
    {"PartOfTheSource", Rect(0, 0, 3, 3), Rect(1, 2, 4, 5), 255, true},
    {"ClippedAtLeft", Rect(-3, 1, 3, 7), kFull, 170, true},
    {"ClippedAtTop", Rect(2, -4, 8, 2), kFull, 170, true},
    {"ClippedAtRight", Rect(7, 1, 13, 7), kFull, 170, true},
    {"ClippedAtBottom", Rect(2, 5, 8, 11), kFull, 170, true},
    {"LargerThanTheSurfaceOnEverySide", Rect(-2, -1, 12, 9), kFull, 170, true},
    {"ScaledUpTwice", Rect(1, 1, 7, 7), Rect(0, 0, 3, 3), 255, true},
    {"ScaledDownThreeTimes", Rect(4, 3, 6, 5), kFull, 170, true},
    {"FromIndexed8", kInside, kFull, 170, true, Setup::SourceIndexed8},
    {"FromX8R8G8B8", kInside, kFull, 170, true, Setup::SourceX8R8G8B8},
    {"FromR5G6B5", kInside, kFull, 255, true, Setup::SourceR5G6B5},

    {"NullSource", kInside, kFull, 255, true, Setup::NullSource, false},
    {"EmptySource", kInside, kFull, 255, true, Setup::EmptySource, false},
    {"EmptyDestination", kInside, kFull, 255, true, Setup::EmptyDest, false},
    {"Alpha0", kInside, kFull, 0, true, Setup::Normal, false},
    {"AlphaNegative", kInside, kFull, -20, true, Setup::Normal, false},
    {"DestRectEmpty", Rect(2, 1, 2, 7), kFull, 255, true, Setup::Normal, false},
    {"DestRectInverted", Rect(8, 7, 2, 1), kFull, 255, true, Setup::Normal, false},
    {"SourceRectEmpty", kInside, Rect(3, 3, 3, 6), 255, true, Setup::Normal, false},
    {"SourceRectLeftOutside", kInside, Rect(-1, 0, 5, 6), 255, true, Setup::Normal, false},
    {"SourceRectTopOutside", kInside, Rect(0, -1, 6, 5), 255, true, Setup::Normal, false},
    {"SourceRectRightOutside", kInside, Rect(1, 0, 7, 6), 255, true, Setup::Normal, false},
    {"SourceRectBottomOutside", kInside, Rect(0, 1, 6, 7), 255, true, Setup::Normal, false},
    {"DestWhollyRightOfSurface", Rect(10, 0, 16, 6), kFull, 255, true, Setup::Normal, false},
    {"DestWhollyAboveSurface", Rect(2, -6, 8, 0), kFull, 255, true, Setup::Normal, false},
    {"DestinationLost", kInside, kFull, 170, true, Setup::DestLost, false},
    {"SourceLost", kInside, kFull, 170, true, Setup::SourceLost, false},
};

const PixelFormat kFormats[] = {PixelFormat::Indexed8, PixelFormat::R5G6B5, PixelFormat::B8G8R8,
                                PixelFormat::X8R8G8B8};

const Rgb8 kKeyColour{255, 0, 255};

// For x and y from 0 to 5, red stays within 30 to 230 and green within 50 to 250. None of these is
// the key colour, even with red cut to 5 bits: 230 >> 3 is 28, the key's is 31.
Rgb8 SourceColour(int x, int y)
{
    return {std::uint8_t(40 * x + 30), std::uint8_t(250 - 40 * y), std::uint8_t((x * y * 37 + 60) & 255)};
}

Rgb8 DestColour(int x, int y)
{
    return {std::uint8_t(x * 25), std::uint8_t(y * 30), std::uint8_t(100 + x * 10)};
}

// Channels in the format's own precision.
std::array<int, 3> Channels(PixelFormat f, std::uint32_t raw)
{
    // With 5, 6 and 5 bits kept apart, the half-step tolerance of the mix check is half a step of
    // this format, not of 8 bits.
    if (f == PixelFormat::R5G6B5)
        return {int(raw >> 11), int((raw >> 5) & 63), int(raw & 31)};
    return {int((raw >> 16) & 255), int((raw >> 8) & 255), int(raw & 255)};
}

// A raw value's colour and a colour's raw value, written out here rather than taken from the
// codec: 8 bits index the palette (its nearest entry, itself checked against the palette), 16
// bits keep each channel's top bits and widen them back by repeating those, 24 and 32 bits hold
// the bytes as they are.
Rgb8 ColourOf(PixelFormat f, std::uint32_t raw)
{
    // The palette entry replaces the index and then goes through the byte unpacking at the end.
    if (f == PixelFormat::Indexed8)
        raw = kDisplayPalette[raw & 255];
    if (f == PixelFormat::R5G6B5) {
        // Repeating the top bits makes full scale reach 255: red 31 gives 248 | 7 = 255, and red
        // 28 gives 224 | 7 = 231.
        const std::uint32_t r = (raw >> 11) & 31, g = (raw >> 5) & 63, b = raw & 31;
        return {std::uint8_t(r << 3 | r >> 2), std::uint8_t(g << 2 | g >> 4), std::uint8_t(b << 3 | b >> 2)};
    }
    return {std::uint8_t(raw >> 16), std::uint8_t(raw >> 8), std::uint8_t(raw)};
}

std::uint32_t RawOf(PixelFormat f, Rgb8 c)
{
    switch (f) {
    case PixelFormat::Indexed8: return NearestPaletteIndex(c.r, c.g, c.b);
    case PixelFormat::R5G6B5: return std::uint32_t(c.r >> 3) << 11 | std::uint32_t(c.g >> 2) << 5 | std::uint32_t(c.b >> 3);
    case PixelFormat::B8G8R8:
    case PixelFormat::X8R8G8B8: break;
    }
    return std::uint32_t(c.r) << 16 | std::uint32_t(c.g) << 8 | c.b;
}

// GoogleTest finds this by argument lookup and prints the case name for a failing parameter
// instead of the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

using Param = std::tuple<Case, PixelFormat>;

class DrawAlphaTable : public testing::TestWithParam<Param> {};

TEST_P(DrawAlphaTable, EveryPixelFollowsTheRules)
{
    const auto& [c, destFormat] = GetParam();
    // Unless the setup fixes a format, source and destination share one, and raw values are
    // expected to pass through unconverted.
    PixelFormat sourceFormat = destFormat;
    if (c.setup == Setup::SourceIndexed8)
        sourceFormat = PixelFormat::Indexed8;
    if (c.setup == Setup::SourceX8R8G8B8)
        sourceFormat = PixelFormat::X8R8G8B8;
    if (c.setup == Setup::SourceR5G6B5)
        sourceFormat = PixelFormat::R5G6B5;

    // The pixel format belongs to the TDirectDraw, so a blit between two formats needs two of
    // them.
    TDirectDraw destDD(destFormat), sourceDD(sourceFormat);
    auto dest = destDD.CreateSurface().lock();
    auto source = sourceDD.CreateSurface().lock();

    if (c.setup != Setup::EmptyDest) {
        ASSERT_TRUE(dest->SetSize(10, 8));
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 10; ++x)
                dest->SetPixel(x, y, RawOf(destFormat, DestColour(x, y)));
    }
    // For NullSource the surface object still exists, unsized, because the checks after the blit
    // ask it for its lock state, size and key.
    if (c.setup != Setup::EmptySource && c.setup != Setup::NullSource) {
        ASSERT_TRUE(source->SetSize(6, 6));
        // A stray X byte in 32-bit sources: neither the key nor the colour may see it.
        const std::uint32_t x8 = sourceFormat == PixelFormat::X8R8G8B8 ? 0xab000000 : 0;
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 6; ++x)
                source->SetPixel(x, y, RawOf(sourceFormat, SourceColour(x, y)) | x8);
        // Pixel 0,0 must be in this list, as the key is read back from it. The positions 3,2 and
        // 2,4 have no mirror image in the list, so swapped axes would show.
        for (auto [x, y] : {std::pair{0, 0}, {3, 2}, {5, 5}, {2, 4}, {1, 1}})
            source->SetPixel(x, y, RawOf(sourceFormat, kKeyColour) | x8);
        if (c.setup != Setup::NoKey)
            source->SetTransparentColor(source->Pixels(0, 0));
    }

    // Saved row by row, before a surface is marked lost and before the blit, so refused blits have
    // a true image to be compared with.
    const RenderTarget before = dest->Target();
    std::vector<std::uint32_t> old;
    for (int y = 0; y < dest->Height(); ++y)
        for (int x = 0; x < dest->Width(); ++x)
            old.push_back(before.Read(x, y));

    if (c.setup == Setup::DestLost)
        dest->MarkLost();
    if (c.setup == Setup::SourceLost)
        source->MarkLost();

    dest->DrawAlpha(c.dest, c.src, c.setup == Setup::NullSource ? nullptr : source.get(), c.transparent, c.alpha);

    // Checked for refused blits too: an early return may not leave either surface locked.
    EXPECT_FALSE(dest->IsLocked());
    EXPECT_FALSE(source->IsLocked());

    const RenderTarget after = dest->Target();
    const RenderTarget src = source->Target();
    const bool keyed = c.transparent && source->HasColorKey();
    // A 32-bit key may carry the stray X byte it was read with, so it is masked before being
    // compared with the source pixels.
    const std::uint32_t key = source->TransparentColor() & (sourceFormat == PixelFormat::X8R8G8B8 ? 0xffffff : ~0u);
    // Doubles keep the scale ratio from being truncated. Empty rectangles give zero here, but the
    // division below is reached only in cases that draw.
    const double dw = c.dest.Width(), dh = c.dest.Height(), sw = c.src.Width(), sh = c.src.Height();
    int changed = 0;
    for (int y = 0; y < dest->Height(); ++y)
        for (int x = 0; x < dest->Width(); ++x) {
            const std::uint32_t was = old[std::size_t(y * dest->Width() + x)];
            const std::uint32_t now = after.Read(x, y);
            changed += now != was;
            // Right and Bottom are exclusive: kInside covers columns 2 to 7 and rows 1 to 6.
            const bool covered = x >= c.dest.Left && x < c.dest.Right && y >= c.dest.Top && y < c.dest.Bottom;
            if (!c.draws || !covered) {
                EXPECT_EQ(now, was) << "untouched at " << x << "," << y;
                continue;
            }
            // The source pixel nearest to the centre of this destination pixel.
            const int sx = c.src.Left + int(std::floor((x - c.dest.Left + 0.5) * sw / dw));
            // The unclipped rectangle sets the scale, so clipping may not shift the picture: with
            // Top -4, row 0 shows source row floor(4.5) = 4. Scaling 6 rows down to 2 picks rows
            // floor(1.5) = 1 and floor(4.5) = 4.
            const int sy = c.src.Top + int(std::floor((y - c.dest.Top + 0.5) * sh / dh));
            const std::uint32_t s = src.Read(sx, sy);
            // The key is compared in the source's raw format, before conversion, so a colour that
            // rounds to the key's raw value there is skipped as well.
            if (keyed && s == key) {
                EXPECT_EQ(now, was) << "keyed at " << x << "," << y;
                continue;
            }
            // A raw value of the same format is not sent through the conversions, since two equal
            // palette entries could turn one index into another.
            const std::uint32_t inDest = sourceFormat == destFormat ? s : RawOf(destFormat, ColourOf(sourceFormat, s));
            // A palette index cannot be mixed, so an Indexed8 destination takes a plain copy at
            // each alpha above 0.
            if (c.alpha >= 255 || destFormat == PixelFormat::Indexed8) {
                EXPECT_EQ(now, inDest) << "copied at " << x << "," << y;
                continue;
            }
            const auto sc = Channels(destFormat, inDest), dc = Channels(destFormat, was),
                       nc = Channels(destFormat, now);
            for (int i = 0; i < 3; ++i) {
                // Source 200 over 50 at alpha 70 gives (14000 + 9250) / 255 = 91.18, so 91 passes
                // and 92 fails.
                const double exact = (sc[i] * c.alpha + dc[i] * (255.0 - c.alpha)) / 255.0;
                EXPECT_LE(std::abs(nc[i] - exact), 0.5) << "channel " << i << " at " << x << "," << y;
            }
        }
    // A faint weight may round to no change at all; any other drawing case must show.
    if (c.draws && c.alpha >= 64) {
        EXPECT_GT(changed, 0) << "the case draws nothing to check";
    }
}

// Joins case and format, as in Keyed170_ followed by the format's name, which keeps the names
// unique across the product.
std::string ParamName(const testing::TestParamInfo<Param>& info)
{
    return std::string(std::get<0>(info.param).name) + "_" + PixelFormatName(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Rules, DrawAlphaTable, testing::Combine(testing::ValuesIn(kCases), testing::ValuesIn(kFormats)),
                         ParamName);

// The first rectangle's width, INT_MAX - INT_MIN, does not fit in an int, so clipping and scaling
// have to work in a wider type.
TEST(DrawAlpha, FarOffRectanglesAreClippedWithoutOverflow)
{
    TDirectDraw dd(PixelFormat::X8R8G8B8);
    auto dest = dd.CreateSurface().lock();
    auto source = dd.CreateSurface().lock();
    ASSERT_TRUE(dest->SetSize(4, 4));
    ASSERT_TRUE(source->SetSize(2, 2));
    // One colour throughout, so the check does not depend on which source pixel the huge scale
    // picks.
    source->Fill(0x00ff00);
    dest->DrawAlpha(Rect(INT_MIN, INT_MIN, INT_MAX, INT_MAX), Rect(0, 0, 2, 2), source.get(), false, 255);
    EXPECT_EQ(dest->Pixels(3, 3), 0x00ff00u);
    // Lies wholly to the right of the surface, next to the largest int. Only the return and the
    // released lock are checked.
    dest->DrawAlpha(Rect(INT_MAX - 1, 0, INT_MAX, 4), Rect(0, 0, 2, 2), source.get(), false, 255);
    EXPECT_FALSE(dest->IsLocked());
}

// The blend's rounding claim, over every channel pair and weight.
TEST(DrawAlpha, MixRoundsToNearest)
{
    using pixel::Mix;
    using pixel::MixRgb;
    // About 16.8 million combinations, so a plain comparison is made for each and the first bad
    // one ends the test.
    for (std::uint32_t a = 0; a < 256; ++a)
        for (std::uint32_t s = 0; s < 256; ++s)
            for (std::uint32_t d = 0; d < 256; ++d) {
                // A tie cannot occur, because an integer divided by 255 never ends in exactly one
                // half. Just one result is therefore within the tolerance.
                const double exact = (s * a + d * (255.0 - a)) / 255.0;
                const std::uint32_t m = Mix(s, d, a);
                if (std::abs(m - exact) > 0.5)
                    FAIL() << s << " " << d << " " << a << " gives " << m;
            }
    // The packed form agrees with the per-channel one.
    for (std::uint32_t a : {1u, 70u, 128u, 170u, 254u})
        for (std::uint32_t v = 0; v < 256; v += 5) {
            // The channels run differently, so a carry between them or a swap would show: v = 5
            // gives 5, 250, 35 for s and 15, 5, 250 for d.
            const std::uint32_t s = v << 16 | (255 - v) << 8 | (v * 7 & 255);
            const std::uint32_t d = (v * 3 & 255) << 16 | v << 8 | (255 - v);
            const std::uint32_t want = Mix(s >> 16, d >> 16, a) << 16 | Mix((s >> 8) & 255, (d >> 8) & 255, a) << 8
                                       | Mix(s & 255, d & 255, a);
            EXPECT_EQ(MixRgb(s, d, a), want);
        }
}

} // namespace
