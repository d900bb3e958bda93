// The headers at the start of a BMP file, as the file claims them: where the pixels start, the
// picture's size, depth and compression. Read before any pixel, so that a claim can be judged
// before anything is allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

enum : std::uint32_t { BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3, BI_ALPHABITFIELDS = 6 };

// The file header before the picture's own header.
constexpr std::size_t kBmpFileHeaderBytes = 14;
// What ReadBmpHeader looks at: the file header and the fixed part of an info header.
constexpr std::size_t kBmpHeaderPeekBytes = kBmpFileHeaderBytes + 40;

struct BmpHeader {
    std::uint32_t dataOffset = 0;  // where the pixels start, counted from the file's start
    std::uint32_t infoSize = 0;    // 12 for the old core header, at least 40 otherwise
    std::int64_t width = 0;        // as written: may be zero or negative
    std::int64_t height = 0;       // rows, without the sign
    bool topDown = false;          // the height was negative: the top row comes first
    std::uint32_t bits = 0;
    std::uint32_t compression = BI_RGB;
    std::uint32_t colorsUsed = 0;  // 0 when the bytes given do not reach it (or for a core header)
};

// Reads "BM", the file header and a 12-byte core header (26 bytes) or the start of an info header
// of 40 bytes or more (34 bytes; the colour count from 50). Nothing for another header size or too
// few bytes; the values themselves are as written, unchecked.
std::optional<BmpHeader> ReadBmpHeader(std::span<const std::uint8_t> bytes);

// Bytes of one uncompressed row of width pixels, padded to four bytes; nothing for a width below
// one or a size that does not fit in 62 bits.
std::optional<std::uint64_t> BmpRowBytes(std::int64_t width, std::uint32_t bits);

// Where uncompressed pixel rows end, counted from the file's start (the pixels start at the data
// offset, and never inside the headers); nothing when that does not fit in 62 bits.
std::optional<std::uint64_t> BmpPixelBytesEnd(const BmpHeader& header);
