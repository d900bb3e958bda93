/*
 * Parses the size, depth and compression a BMP claims and works out how many bytes its rows would
 * take. ReadBmpHeader passes the values on unjudged. The two size functions do the arithmetic
 * through Product, which turns overflow into nothing.
 */
#include "retained/xfile/BmpHeader.h"

#include <algorithm>

namespace {

// Sizes beyond this are absurd claims; keeping below it leaves room for any sum of two.
constexpr std::uint64_t kMaxSize = std::uint64_t(1) << 62;

// Little-endian read, highest byte first; the caller must have checked the range.
std::uint32_t Le(std::span<const std::uint8_t> b, std::size_t at, int bytes)
{
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | b[at + std::size_t(i)];
    return v;
}

std::optional<std::uint64_t> Product(std::uint64_t a, std::uint64_t b)
{
    std::uint64_t p;
    if (__builtin_mul_overflow(a, b, &p) || p > kMaxSize)
        return std::nullopt;
    return p;
}

}  // namespace

std::optional<BmpHeader> ReadBmpHeader(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 26 || bytes[0] != 'B' || bytes[1] != 'M')
        return std::nullopt;
    BmpHeader h;
    h.dataOffset = Le(bytes, 10, 4);
    h.infoSize = Le(bytes, 14, 4);
    if (h.infoSize == 12) {  // the old core header: 16-bit sizes
        h.width = Le(bytes, 18, 2);
        h.height = Le(bytes, 20, 2);
        h.bits = Le(bytes, 24, 2);
        return h;
    }
    if (h.infoSize < 40 || bytes.size() < 34)
        return std::nullopt;
    h.width = static_cast<std::int32_t>(Le(bytes, 18, 4));
    // Widened to 64 bits so that negating -2147483648 cannot overflow.
    const std::int64_t height = static_cast<std::int32_t>(Le(bytes, 22, 4));
    h.topDown = height < 0;
    h.height = h.topDown ? -height : height;
    h.bits = Le(bytes, 28, 2);
    h.compression = Le(bytes, 30, 4);
    if (bytes.size() >= 50)
        h.colorsUsed = Le(bytes, 46, 4);
    return h;
}

std::optional<std::uint64_t> BmpRowBytes(std::int64_t width, std::uint32_t bits)
{
    if (width <= 0)
        return std::nullopt;
    const auto rowBits = Product(std::uint64_t(width), bits);
    if (!rowBits)
        return std::nullopt;
    // Rounds up to whole 32-bit words: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3 words,
    // 12 bytes.
    return (*rowBits + 31) / 32 * 4;
}

std::optional<std::uint64_t> BmpPixelBytesEnd(const BmpHeader& header)
{
    const auto row = BmpRowBytes(header.width, header.bits);
    if (!row || header.height < 0)
        return std::nullopt;
    const auto pixels = Product(*row, std::uint64_t(header.height));
    if (!pixels)
        return std::nullopt;
    // An offset inside the headers moves up to their end. The start stays below 2^33 and pixels
    // within 2^62, so the sum cannot wrap.
    const std::uint64_t start = std::max<std::uint64_t>(header.dataOffset, kBmpFileHeaderBytes + header.infoSize);
    return start + *pixels;
}
