// The BMP texture decoder: each pixel layout it reads, and malformed files it must refuse.
#include "BmpTestWriter.h"
#include "retained/xfile/BmpTexture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using testing::ElementsAre;

// Decodes BMP files built in memory and compares the texels, which come out top row first as
// 0xAARRGGBB whatever order the file stores its rows in. The tests go through true colour,
// palettes, bit fields, the 12-byte header and run-length data, then turn to files that must yield
// a null texture. Most inputs start from a BmpSpec that a test changes step by step, so a later
// case keeps the fields an earlier one set.
Ref<Texture> Decode(const std::string& s)
{
    return DecodeBmpTexture(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

TEST(BmpTextureTest, TrueColourRowsBottomUpOrTopDown)
{
    // 3 wide: 9 bytes a row, padded to 12.
    auto t = Decode(MakeBmp24(3, 2, {0x102030, 0x405060, 0x708090, 0xa0b0c0, 0xd0e0f0, 0x010203}));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->width, 3);
    EXPECT_EQ(t->height, 2);
    EXPECT_THAT(t->texels, ElementsAre(0xff102030u, 0xff405060u, 0xff708090u, 0xffa0b0c0u, 0xffd0e0f0u, 0xff010203u));

    BmpSpec b;
    b.width = 2;
    b.height = -2;  // top row first
    b.bits = 32;
    // Each pixel is stored blue, green, red, spare: 1, 2, 3, 0x55 becomes 0xff030201, with the
    // 0x55 dropped.
    b.pixels = Bytes({1, 2, 3, 0x55, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0});
    t = Decode(MakeBmp(b));
    ASSERT_TRUE(t);
    // The spare byte of plain 32-bit pixels is not alpha.
    EXPECT_THAT(t->texels, ElementsAre(0xff030201u, 0xff060504u, 0xff090807u, 0xff0c0b0au));
}

TEST(BmpTextureTest, PalettedPixelsOfOneFourAndEightBits)
{
    const std::vector<std::uint32_t> palette{0x000000, 0xff0000, 0x00ff00, 0x0000ff};
    BmpSpec b;
    b.palette = palette;
    b.colorsUsed = 4;

    b.bits = 8;
    b.width = 3;
    b.height = 1;
    b.pixels = Bytes({1, 2, 7, 0});  // 7 lies past the palette: black
    auto t = Decode(MakeBmp(b));
    ASSERT_TRUE(t);
    EXPECT_THAT(t->texels, ElementsAre(0xffff0000u, 0xff00ff00u, 0xff000000u));

    b.bits = 4;
    // The high four bits are the left pixel, so 0x12 0x30 reads as entries 1, 2, 3; the last half
    // byte lies beyond the width.
    b.pixels = Bytes({0x12, 0x30, 0, 0});
    t = Decode(MakeBmp(b));
    ASSERT_TRUE(t);
    EXPECT_THAT(t->texels, ElementsAre(0xffff0000u, 0xff00ff00u, 0xff0000ffu));

    b.bits = 1;
    b.palette = {0x000000, 0xffffff};
    b.colorsUsed = 0;  // all 2^bits entries
    b.width = 10;
    // The top bit is the leftmost pixel. 0xa5 gives the first eight, 1 0 1 0 0 1 0 1, and 0x80 the
    // last two, 1 0; the row is then padded to 4 bytes.
    b.pixels = Bytes({0xa5, 0x80, 0, 0});
    t = Decode(MakeBmp(b));
    ASSERT_TRUE(t);
    std::vector<D3DCOLOR> expected;
    for (int bit : {1, 0, 1, 0, 0, 1, 0, 1, 1, 0})
        expected.push_back(bit ? 0xffffffffu : 0xff000000u);
    EXPECT_EQ(t->texels, expected);
}

TEST(BmpTextureTest, SixteenBitPixelsAndBitFields)
{
    BmpSpec b;
    b.width = 2;
    b.height = 1;
    b.bits = 16;
    // Stored low byte first, these are 0x7c00 and 0x001f. A full 5-bit field of 31 must widen to
    // 255, not to 31 * 8 = 248.
    b.pixels = Bytes({0x00, 0x7c, 0x1f, 0x00});  // 555: pure red, pure blue
    auto t = Decode(MakeBmp(b));
    ASSERT_TRUE(t);
    EXPECT_THAT(t->texels, ElementsAre(0xffff0000u, 0xff0000ffu));

    b.compression = 3;
    b.masks = {0xf800, 0x07e0, 0x001f};
    // The second pixel is 0x0010, blue 16 of 31: 16 * 255 / 31 is 131 rounded down, or 0x83.
    b.pixels = Bytes({0xe0, 0x07, 0x10, 0x00});  // 565: pure green, half blue
    t = Decode(MakeBmp(b));
    ASSERT_TRUE(t);
    EXPECT_THAT(t->texels, ElementsAre(0xff00ff00u, 0xff000083u));

    // A later header carries an alpha mask.
    b.bits = 32;
    b.headerSize = 124;
    // With a 124-byte header MakeBmp puts the masks inside the header, right after its first 40
    // bytes, rather than behind it. The fourth mask selects the top byte, so 0x80 survives as
    // alpha.
    b.masks = {0x00ff0000, 0x0000ff00, 0x000000ff, 0xff000000};
    b.pixels = Bytes({1, 2, 3, 0x80, 4, 5, 6, 0xff});
    t = Decode(MakeBmp(b));
    ASSERT_TRUE(t);
    EXPECT_THAT(t->texels, ElementsAre(0x80030201u, 0xff060504u));
}

TEST(BmpTextureTest, OldStyleHeader)
{
    BmpSpec b;
    b.headerSize = 12;
    b.bits = 8;
    b.width = 2;
    b.height = 1;
    b.palette = {0x112233, 0x445566};
    b.pixels = Bytes({1, 0, 0, 0});
    // The 12-byte header takes every entry of 2^bits; give them all.
    b.palette.resize(256);
    auto t = Decode(MakeBmp(b));
    ASSERT_TRUE(t);
    EXPECT_THAT(t->texels, ElementsAre(0xff445566u, 0xff112233u));
}

TEST(BmpTextureTest, RunLengthEncodedPixels)
{
    auto t = Decode(MakeBmp(Rle8()));
    ASSERT_TRUE(t);
    const D3DCOLOR k = 0xff000000u, r = 0xffff0000u, g = 0xff00ff00u, b = 0xff0000ffu;
    // The data runs from the bottom row up, so its last run, six times entry 3, is the first row
    // expected here.
    EXPECT_THAT(t->texels, ElementsAre(b, b, b, b, b, b,  //
                                       k, k, g, g, k, k,  // skipped texels keep entry 0
                                       r, r, r, g, b, r));

    BmpSpec four = Rle8();
    four.bits = 4;
    four.compression = 2;
    four.width = 5;
    four.height = 1;
    // An encoded run alternates the two halves of its byte: 3, 0x12 gives 1 2 1. The literal's
    // three pixels fill two bytes, already an even count, so no padding byte follows before the
    // end marker 0, 1.
    four.pixels = Bytes({3, 0x12, 0, 3, 0x31, 0x20, 0, 1});  // 1 2 1, literal 3 1 2
    t = Decode(MakeBmp(four));
    ASSERT_TRUE(t);
    EXPECT_THAT(t->texels, ElementsAre(r, g, r, b, r));
}

// Runs and literals longer than what is left of a row end there; nothing wraps to the next row.
TEST(BmpTextureTest, RunsPastTheRowEndAreCutAtIt)
{
    const D3DCOLOR r = 0xffff0000u, g = 0xff00ff00u, b = 0xff0000ffu;
    BmpSpec eight = Rle8();
    eight.width = 3;
    eight.height = 2;
    // The literal's pixels past the third are dropped, but its five bytes and the padding byte
    // must still be consumed; otherwise the leftovers would be read as new runs.
    eight.pixels = Bytes({255, 1, 0, 0,              // bottom row: 255 times entry 1
                          0, 5, 2, 3, 1, 2, 3, 0,    // top row: literal 2 3 1 2 3 (padded)
                          0, 1});
    auto t = Decode(MakeBmp(eight));
    ASSERT_TRUE(t);
    EXPECT_THAT(t->texels, ElementsAre(g, b, r, r, r, r));

    BmpSpec four = eight;
    four.bits = 4;
    four.compression = 2;
    // Same picture size in half bytes: 255, 0x12 is cut to 1 2 1, and the literal 2 3 1 2 3 to 2 3
    // 1. Its five pixels take three bytes, hence one byte of padding.
    four.pixels = Bytes({255, 0x12, 0, 0, 0, 5, 0x23, 0x12, 0x30, 0, 0, 1});
    t = Decode(MakeBmp(four));
    ASSERT_TRUE(t);
    EXPECT_THAT(t->texels, ElementsAre(g, b, r, r, g, r));
}

TEST(BmpTextureTest, MissingFilesAndFoldersGiveNoTexture)
{
    EXPECT_FALSE(LoadBmpTexture("no-such-picture.bmp"));
    EXPECT_FALSE(LoadBmpTexture("/"));
}

// Overwrites four bytes at the given offset, low byte first, in its own copy of the string, so one
// good file can serve many cases. The offset is not checked: at + 4 must not exceed the string's
// size.
std::string WithDword(std::string s, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s[at + std::size_t(i)] = char((v >> (8 * i)) & 0xff);
    return s;
}

TEST(BmpTextureTest, MalformedFilesAreRefused)
{
    // 54 bytes of headers plus two 12-byte rows, 78 in all, with nothing spare at the end; that is
    // why the truncation loop below can expect a refusal at every shorter length.
    const std::string good = MakeBmp24(3, 2, std::vector<D3DCOLOR>(6, 0x123456));
    BmpSpec bomb = Rle8();
    // Claims 16 million texels while the data holds nothing but the end marker, so the claim has
    // to be weighed against the data's size.
    bomb.width = 16000;
    bomb.height = 1000;
    bomb.pixels = Bytes({0, 1});
    BmpSpec rleTopDown = Rle8();
    rleTopDown.height = -3;
    BmpSpec bigPalette = Rle8();
    bigPalette.compression = 0;
    // An 8-bit index can reach 256 entries at most.
    bigPalette.colorsUsed = 300;
    BmpSpec rle24 = Rle8();
    rle24.bits = 24;
    BmpSpec fields24;
    fields24.compression = 3;
    fields24.masks = {0xff0000, 0xff00, 0xff};
    // One 24-bit pixel padded to a full 4-byte row, so the pixel data is complete and the pairing
    // of bit fields with 24 bits is what gets tested.
    fields24.pixels = std::string(4, '\0');

    // Offsets patched below: 10 is the start of the pixel data, 14 the info header's size, 18 the
    // width, 22 the height, 28 the bits per pixel and 30 the compression. 0xfffffffd is -3 as a
    // signed width.
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"bad magic", "XY" + good.substr(2)},
        {"header size 0", WithDword(good, 14, 0)},
        {"header size 13", WithDword(good, 14, 13)},
        {"header larger than the file", WithDword(good, 14, 1000)},
        {"zero width", WithDword(good, 18, 0)},
        {"negative width", WithDword(good, 18, 0xfffffffdu)},
        {"zero height", WithDword(good, 22, 0)},
        {"most negative height", WithDword(good, 22, 0x80000000u)},
        {"absurd width", WithDword(good, 18, 0x7fffffffu)},
        {"too many texels", WithDword(WithDword(good, 18, 8192), 22, 8192)},
        {"pixel data beyond the file", WithDword(good, 10, 0x7fffffffu)},
        {"seven bits a pixel", [&] { std::string s = good; s[28] = 7; return s; }()},
        {"unknown compression", WithDword(good, 30, 4)},
        {"run-length texels far beyond the data", MakeBmp(bomb)},
        {"run-length top-down", MakeBmp(rleTopDown)},
        {"run-length of 24 bits", MakeBmp(rle24)},
        {"palette of 300 entries", MakeBmp(bigPalette)},
        {"bit fields on 24 bits", MakeBmp(fields24)},
    };
    for (const auto& [name, bytes] : cases)
        EXPECT_FALSE(Decode(bytes)) << name;

    // Every truncation, of plain and of run-length data.
    for (const std::string& file : {good, MakeBmp(Rle8())})
        for (std::size_t cut = 0; cut < file.size(); ++cut)
            EXPECT_FALSE(Decode(file.substr(0, cut))) << "cut at " << cut;
}

}  // namespace
