// The overlay pictures and the dialog glyphs: their BMP headers, colour keys and motifs, and
// that the image reader the program uses takes them.
#include "assetgen/Assets.h"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

namespace {

// Assembles a little-endian value one byte at a time, so neither the host's byte order nor
// alignment matters. It checks no bounds: the caller must know that at + 3 lies inside the buffer.
std::uint32_t Read32(const std::vector<std::uint8_t>& b, std::size_t at)
{
    // The top byte is widened to unsigned before its shift; as a promoted int, a value of 128 or
    // more would be shifted into the sign bit.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t Read16(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

struct Rgb {
    int r, g, b;
    friend bool operator==(Rgb, Rgb) = default;
};

// Reads back the uncompressed bottom-up layout the files must have; (0, 0) is the top left.
class Bmp {
public:
    // Takes the bytes over; every accessor below decodes from them on each call, with no stored
    // header.
    explicit Bmp(std::vector<std::uint8_t> bytes) : b_(std::move(bytes)) {}
    std::size_t Size() const { return b_.size(); }
    // 54 bytes are the 14-byte file header plus the 40-byte info header, so once this holds the
    // header fields below can be read within the buffer.
    bool Magic() const { return b_.size() >= 54 && b_[0] == 'B' && b_[1] == 'M'; }
    std::uint32_t FileSize() const { return Read32(b_, 2); }
    std::uint32_t Offset() const { return Read32(b_, 10); }
    std::uint32_t InfoSize() const { return Read32(b_, 14); }
    int Width() const { return static_cast<std::int32_t>(Read32(b_, 18)); }
    // Read as signed because a BMP marks top-down rows with a negative height; Index and At assume
    // it is positive.
    int Height() const { return static_cast<std::int32_t>(Read32(b_, 22)); }
    int Planes() const { return Read16(b_, 26); }
    int Bits() const { return Read16(b_, 28); }
    std::uint32_t Compression() const { return Read32(b_, 30); }
    std::uint32_t ImageSize() const { return Read32(b_, 34); }
    std::uint32_t ColoursUsed() const { return Read32(b_, 46); }
    // Rows are padded to a multiple of four bytes: 125 pixels at 24 bits take 375 bytes, stored as
    // 376; 15 pixels at 8 bits take 16.
    std::uint32_t RowBytes() const { return (static_cast<std::uint32_t>(Width()) * Bits() / 8 + 3) & ~3u; }
    // Flips y, since the bottom row is stored first: y = Height() - 1 reads at Offset() itself.
    // Only meaningful for 8-bit pictures, where a pixel is one byte.
    int Index(int x, int y) const { return b_[Offset() + (Height() - 1 - y) * RowBytes() + x]; }
    // Palette entries follow the headers, four bytes each in the order blue, green, red, reserved,
    // hence the reversed reads.
    Rgb PaletteEntry(int i) const { return {b_[54 + 4 * i + 2], b_[54 + 4 * i + 1], b_[54 + 4 * i]}; }
    Rgb At(int x, int y) const
    {
        // Any depth other than 8 is taken as 24-bit, three bytes a pixel in blue, green, red
        // order.
        if (Bits() == 8) return PaletteEntry(Index(x, y));
        const std::size_t at = Offset() + (Height() - 1 - y) * RowBytes() + 3 * x;
        return {b_[at + 2], b_[at + 1], b_[at]};
    }
    const std::vector<std::uint8_t>& Bytes() const { return b_; }

private:
    std::vector<std::uint8_t> b_;
};

std::map<std::string, Bmp> Pictures()
{
    std::map<std::string, Bmp> out;
    // Each list is copied out of the initializer list, whose elements are const; the bytes can
    // then be moved from the copy.
    for (auto files : {assetgen::SceneAssets(), assetgen::GlyphAssets()})
        for (auto& f : files)
            if (f.name.ends_with(".bmp")) out.emplace(f.name, Bmp(std::move(f.bytes)));
    return out;
}

struct Expected {
    const char* name;
    int width, height, bits;
};
// Written by hand rather than taken from the generator. The count is compared as well, so a new
// .bmp asset needs a row here.
const Expected kPictures[] = {
    {"2.bmp", 240, 32, 24}, {"3.bmp", 125, 32, 24}, {"4.bmp", 92, 92, 24},
    {"CloseGlyph.bmp", 15, 15, 8}, {"OkayGlyph.bmp", 16, 16, 8},
};

TEST(BitmapAssets, HeadersAreUncompressedBottomUpWithTheRightSizes)
{
    const auto pictures = Pictures();
    ASSERT_EQ(pictures.size(), std::size(kPictures));
    for (const Expected& e : kPictures) {
        SCOPED_TRACE(e.name);
        const Bmp& bmp = pictures.at(e.name);
        ASSERT_TRUE(bmp.Magic());
        EXPECT_EQ(bmp.FileSize(), bmp.Size());
        EXPECT_EQ(bmp.InfoSize(), 40u);
        EXPECT_EQ(bmp.Width(), e.width);
        EXPECT_EQ(bmp.Height(), e.height);   // positive: rows stored bottom-up
        EXPECT_EQ(bmp.Planes(), 1);
        EXPECT_EQ(bmp.Bits(), e.bits);
        EXPECT_EQ(bmp.Compression(), 0u);
        // An 8-bit picture carries all 256 entries, so its pixels start at 54 + 1024 = 1078; a
        // 24-bit one has no palette and starts at 54.
        const std::uint32_t colours = e.bits == 8 ? 256 : 0;
        EXPECT_EQ(bmp.ColoursUsed(), colours);
        EXPECT_EQ(bmp.Offset(), 54 + 4 * colours);
        EXPECT_EQ(bmp.ImageSize(), bmp.RowBytes() * static_cast<std::uint32_t>(e.height));
        EXPECT_EQ(bmp.Size(), bmp.Offset() + bmp.ImageSize());
    }
}

// Keeps the top 5, 6 and 5 bits, so near colours merge: (248, 3, 248) gives 0xF81F, the same as
// the key (255, 0, 255).
std::uint16_t Rgb565(Rgb c) { return static_cast<std::uint16_t>((c.r >> 3) << 11 | (c.g >> 2) << 5 | c.b >> 3); }

TEST(BitmapAssets, OverlaysHaveAFlatKeyThatNoArtPixelCanBeMistakenFor)
{
    const auto pictures = Pictures();
    for (const char* name : {"2.bmp", "3.bmp", "4.bmp"}) {
        SCOPED_TRACE(name);
        const Bmp& bmp = pictures.at(name);
        const Rgb key = bmp.At(0, 0);
        EXPECT_EQ(key, (Rgb{255, 0, 255}));
        int keyed = 0, art = 0;
        for (int y = 0; y < bmp.Height(); ++y)
            for (int x = 0; x < bmp.Width(); ++x) {
                const Rgb p = bmp.At(x, y);
                if (p == key) {
                    ++keyed;
                    continue;
                }
                ++art;
                // A 16-bit display compares keys after conversion; the art must stay apart.
                ASSERT_NE(Rgb565(p), Rgb565(key)) << x << "," << y;
            }
        // For 2.bmp, 7680 pixels, this asks for more than 384 art pixels and, below, more than 768
        // keyed ones.
        EXPECT_GT(art, bmp.Width() * bmp.Height() / 20) << "too little to see";
        EXPECT_GT(keyed, bmp.Width() * bmp.Height() / 10) << "nothing shows through";
    }
    // The reticle's middle stays clear so the teapot under it shows.
    const Bmp& reticle = pictures.at("4.bmp");
    // The 8 x 8 block from 42 to 49 is centred in the 92-pixel square.
    for (int y = 42; y < 50; ++y)
        for (int x = 42; x < 50; ++x) EXPECT_EQ(reticle.At(x, y), reticle.At(0, 0)) << x << "," << y;
}

bool Reddish(Rgb c) { return c.r >= 130 && c.g <= 60 && c.b <= 60; }
bool Greenish(Rgb c) { return c.g >= 150 && c.r <= 60 && c.b <= 60; }
// Judged on the sum alone, so a pixel can count as both dark and green, as (0, 160, 0) does.
bool Dark(Rgb c) { return c.r + c.g + c.b <= 200; }

TEST(BitmapAssets, GlyphsShowTheirMotifOnWhiteWithTheFullPalette)
{
    const auto pictures = Pictures();
    const Rgb white{255, 255, 255};
    for (const char* name : {"CloseGlyph.bmp", "OkayGlyph.bmp"}) {
        SCOPED_TRACE(name);
        const Bmp& g = pictures.at(name);
        EXPECT_EQ(g.At(0, g.Height() - 1), white);   // the lower-left pixel: the transparent colour
        EXPECT_EQ(g.At(0, 0), white);
        EXPECT_EQ(g.At(g.Width() - 1, 0), white);
    }
    const Bmp& close = pictures.at("CloseGlyph.bmp");
    // The centre and four points on the two diagonals, where the strokes of the cross run; the
    // next line probes the gaps between its arms.
    for (auto [x, y] : {std::pair{7, 7}, {3, 3}, {11, 11}, {3, 11}, {11, 3}}) EXPECT_TRUE(Reddish(close.At(x, y))) << x << "," << y;
    for (auto [x, y] : {std::pair{7, 2}, {2, 7}, {12, 7}, {7, 12}}) EXPECT_EQ(close.At(x, y), white) << x << "," << y;

    const Bmp& okay = pictures.at("OkayGlyph.bmp");
    // The extremes start outside 0..15, so the first pixel that is not white replaces both.
    int green = 0, dark = 0, leftmost = 16, rightmost = -1;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const Rgb p = okay.At(x, y);
            green += Greenish(p);
            dark += Dark(p);
            if (p != white) {
                leftmost = std::min(leftmost, x);
                rightmost = std::max(rightmost, x);
            }
            // Row 0 pairs with row 15 and row 7 with row 8, so the axis lies between the two
            // middle rows.
            EXPECT_EQ(p, okay.At(x, 15 - y)) << "not symmetric about the middle row";
        }
    EXPECT_GT(green, 20);
    EXPECT_GT(dark, 15);
    EXPECT_TRUE(Greenish(okay.At(7, 8)));
    // Pointing right: the columns grow shorter from the left edge to the tip.
    auto ink = [&](int x) {
        int n = 0;
        for (int y = 0; y < 16; ++y) n += okay.At(x, y) != white;
        return n;
    };
    // Compares only the two end columns: with 2 inked pixels at the tip, the left edge needs at
    // least 7.
    EXPECT_GT(ink(leftmost), 3 * ink(rightmost));
}

TEST(BitmapAssets, TheImageReaderTakesThemAsBmp)
{
    for (const auto& [name, bmp] : Pictures()) {
        SCOPED_TRACE(name);
        QImage image;
        // Naming the format makes the BMP reader itself take the bytes; a failure stops here,
        // before any pixel of a null image is read.
        ASSERT_TRUE(image.loadFromData(bmp.Bytes().data(), static_cast<int>(bmp.Size()), "BMP"));
        EXPECT_EQ(image.width(), bmp.Width());
        EXPECT_EQ(image.height(), bmp.Height());
        for (auto [x, y] : {std::pair{0, 0}, {bmp.Width() / 2, bmp.Height() / 2}, {0, bmp.Height() - 1}}) {
            const Rgb p = bmp.At(x, y);
            // pixel() resolves palette indices to colours, so the 8-bit glyphs and 24-bit overlays
            // compare alike; QColor drops the alpha of the value it is given.
            EXPECT_EQ(QColor(image.pixel(x, y)), QColor(p.r, p.g, p.b)) << x << "," << y;
        }
    }
}

} // namespace
