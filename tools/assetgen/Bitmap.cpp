/*
 * Encodes a picture by appending to one byte vector: headers, then the colour table if there is
 * one, then padded rows from the bottom up. Fields are written byte by byte, so the result does
 * not depend on the machine's byte order or struct layout.
 */
#include "Bitmap.h"

namespace assetgen {
namespace {

constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::int32_t kPixelsPerMetre = 2835;   // 72 dpi

// Low byte first, as BMP requires; bits above the sixteenth are dropped.
void Put16(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    Put16(out, v & 0xffff);
    Put16(out, v >> 16);
}

std::uint32_t RowBytes(int width, int bitsPerPixel)
{
    // Rows are padded to a multiple of four bytes: 125 pixels of 24 bits take 375 bytes and become
    // 376.
    return (static_cast<std::uint32_t>(width) * bitsPerPixel / 8 + 3) & ~3u;
}

std::vector<std::uint8_t> Headers(int width, int height, int bitsPerPixel, std::uint32_t colours)
{
    // Where the pixels start: 54 without a colour table, 54 + 1024 = 1078 with 256 entries. The
    // caller must append exactly that table before the first row.
    const std::uint32_t offset = kFileHeaderSize + kInfoHeaderSize + 4 * colours;
    const std::uint32_t imageSize = RowBytes(width, bitsPerPixel) * static_cast<std::uint32_t>(height);
    std::vector<std::uint8_t> out;
    out.reserve(offset + imageSize);
    out.push_back('B');
    out.push_back('M');
    Put32(out, offset + imageSize);
    Put32(out, 0);
    Put32(out, offset);
    Put32(out, kInfoHeaderSize);
    Put32(out, static_cast<std::uint32_t>(width));
    Put32(out, static_cast<std::uint32_t>(height));   // positive: bottom-up
    Put16(out, 1);
    Put16(out, static_cast<std::uint32_t>(bitsPerPixel));
    Put32(out, 0);   // uncompressed
    Put32(out, imageSize);
    Put32(out, kPixelsPerMetre);
    Put32(out, kPixelsPerMetre);
    Put32(out, colours);
    Put32(out, 0);
    return out;
}

} // namespace

std::vector<std::uint8_t> EncodeBmp24(const RgbImage& image)
{
    std::vector<std::uint8_t> out = Headers(image.Width(), image.Height(), 24, 0);
    const std::uint32_t padding = RowBytes(image.Width(), 24) - 3 * static_cast<std::uint32_t>(image.Width());
    for (int y = image.Height() - 1; y >= 0; --y) {
        for (int x = 0; x < image.Width(); ++x) {
            const Rgb p = image.At(x, y);
            // BMP stores blue first.
            out.insert(out.end(), {p.b, p.g, p.r});
        }
        out.insert(out.end(), padding, 0);
    }
    return out;
}

std::vector<std::uint8_t> EncodeBmp8(const IndexedImage& image, const Palette& palette)
{
    std::vector<std::uint8_t> out = Headers(image.Width(), image.Height(), 8, 256);
    // Four bytes per entry, the last one reserved and zero.
    for (const Rgb& c : palette) out.insert(out.end(), {c.b, c.g, c.r, 0});
    const std::uint32_t padding = RowBytes(image.Width(), 8) - static_cast<std::uint32_t>(image.Width());
    // The bottom row goes first, to match the positive height in the header.
    for (int y = image.Height() - 1; y >= 0; --y) {
        for (int x = 0; x < image.Width(); ++x) out.push_back(image.At(x, y));
        out.insert(out.end(), padding, 0);
    }
    return out;
}

} // namespace assetgen
