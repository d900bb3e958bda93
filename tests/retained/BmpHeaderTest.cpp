// The BMP header reader both bitmap loaders share: the fields as claimed, and sizes counted
// without overflow however absurd the claim.
#include "BmpTestWriter.h"
#include "retained/xfile/BmpHeader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <span>
#include <string>

namespace {

// Builds small BMP files in memory with MakeBmp and checks what ReadBmpHeader reports for them,
// wrapping the string's bytes in a span without copying. Headers are then filled in by hand to
// test the size arithmetic: BmpRowBytes gives the bytes of a padded row, and BmpPixelBytesEnd the
// file offset just past the last row. A refusal shows as an empty result.
std::optional<BmpHeader> Read(const std::string& file)
{
    return ReadBmpHeader(std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()));
}

TEST(BmpHeader, ReadsCoreAndInfoHeadersAsClaimed)
{
    BmpSpec core;
    core.headerSize = 12;
    core.width = 300;
    core.height = 200;
    core.bits = 8;
    const auto c = Read(MakeBmp(core));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->infoSize, 12u);
    EXPECT_EQ(c->width, 300);
    EXPECT_EQ(c->height, 200);
    EXPECT_FALSE(c->topDown);
    EXPECT_EQ(c->bits, 8u);
    EXPECT_EQ(c->compression, BI_RGB);
    // 14 bytes of file header plus 12 of info header; with no palette the pixels follow at once.
    EXPECT_EQ(c->dataOffset, 26u);

    BmpSpec info;
    info.width = 7;
    info.height = -5;
    info.bits = 4;
    info.compression = BI_RLE4;
    info.colorsUsed = 9;
    const auto i = Read(MakeBmp(info));
    ASSERT_TRUE(i);
    EXPECT_EQ(i->infoSize, 40u);
    EXPECT_EQ(i->width, 7);
    EXPECT_EQ(i->height, 5);
    EXPECT_TRUE(i->topDown);
    EXPECT_EQ(i->compression, BI_RLE4);
    EXPECT_EQ(i->colorsUsed, 9u);

    // Negating -2^31 does not fit in 32 bits, so the height has to be widened to 64 bits before
    // its sign is dropped.
    info.height = std::numeric_limits<std::int32_t>::min();
    const auto lowest = Read(MakeBmp(info));
    ASSERT_TRUE(lowest);
    EXPECT_EQ(lowest->height, std::int64_t(1) << 31);
}

TEST(BmpHeader, RefusesWhatIsNoHeader)
{
    const std::string good = MakeBmp(BmpSpec{});
    std::string notBm = good;
    notBm[1] = 'A';
    std::string oddSize = good;
    // Byte 14 is the low byte of the info header's size, so 40 becomes 20.
    oddSize[14] = 20;
    EXPECT_FALSE(Read(""));
    EXPECT_FALSE(Read(good.substr(0, 25)));
    // A 40-byte header is readable once the file reaches byte 34, the end of the compression field
    // at offset 30.
    EXPECT_FALSE(Read(good.substr(0, 33)));
    EXPECT_TRUE(Read(good.substr(0, 34)));
    EXPECT_FALSE(Read(notBm));
    EXPECT_FALSE(Read(oddSize));
}

TEST(BmpHeader, RowsArePaddedToFourBytes)
{
    struct Case {
        std::int64_t width;
        std::uint32_t bits;
        std::uint64_t bytes;
    };
    // For example, 33 pixels of 1 bit need 5 bytes, padded to 8.
    for (const Case& c : {Case{1, 1, 4}, Case{33, 1, 8}, Case{3, 4, 4}, Case{9, 4, 8}, Case{5, 8, 8},
                          Case{3, 16, 8}, Case{1, 24, 4}, Case{5, 24, 16}, Case{3, 32, 12}})
        EXPECT_EQ(BmpRowBytes(c.width, c.bits), c.bytes) << c.width << " x " << c.bits;
    EXPECT_FALSE(BmpRowBytes(0, 24));
    EXPECT_FALSE(BmpRowBytes(-1, 24));
}

TEST(BmpHeader, PixelEndIsCountedWithoutOverflow)
{
    BmpHeader h;
    h.dataOffset = 54;
    h.infoSize = 40;
    h.width = 5;
    h.height = 3;
    h.bits = 24;
    EXPECT_EQ(BmpPixelBytesEnd(h), 54u + 3 * 16);
    // Pixels never start inside the headers.
    h.dataOffset = 2;
    EXPECT_EQ(BmpPixelBytesEnd(h), 54u + 3 * 16);

    // The largest claims a header can make: their product would pass 64 bits.
    h.width = std::numeric_limits<std::int32_t>::max();
    h.height = std::int64_t(1) << 31;
    h.bits = 32;
    EXPECT_FALSE(BmpPixelBytesEnd(h));
    // A row is now about 2^44 bytes, and 2^31 such rows come to about 2^75.
    h.bits = 65535;
    EXPECT_FALSE(BmpPixelBytesEnd(h));
    h.height = -1;
    EXPECT_FALSE(BmpPixelBytesEnd(h));
}

}  // namespace
