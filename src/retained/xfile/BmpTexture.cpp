/*
 * Turns BMP bytes into a texture of packed colours, judging the claimed size before allocating
 * texels for it. The file loader reads the headers first, bounds the rest of the read by what they
 * claim, charges the budget and hands the bytes to DecodeBmpTexture, which repeats the size checks
 * because it can be called on its own. Decoding builds any palette, then takes either the
 * run-length path or the plain row path; both store the top row first. Bad input gives null, while
 * an overdrawn budget throws, and only the path overload catches that.
 */
#include "retained/xfile/BmpTexture.h"

#include "retained/xfile/BmpHeader.h"
#include "retained/xfile/RegularFile.h"

#include <algorithm>
#include <array>
#include <bit>
#include <vector>

namespace {

constexpr std::int64_t kMaxSide = 32768;
constexpr std::int64_t kMaxTexels = 16 * 1024 * 1024;
// Run-length data can describe many texels per byte; a real picture never needs more than this.
constexpr std::int64_t kMaxTexelsPerRleByte = 512;
constexpr std::size_t kMaxFileBytes = 256u * 1024 * 1024;
// The file header, the largest info header taken, bit field masks and a full palette.
constexpr std::uint64_t kMostHeaderBytes = kBmpFileHeaderBytes + 1024 + 12 + 256 * 4;

// Little-endian access to the file's bytes. U16 and U32 do not check their range, so it must be
// proved beforehand.
struct Reader {
    std::span<const std::uint8_t> b;
    // Subtracts instead of adding at and n, so a huge n cannot wrap past the test.
    bool Has(std::size_t at, std::size_t n) const { return at <= b.size() && n <= b.size() - at; }
    std::uint32_t U16(std::size_t at) const { return b[at] | b[at + 1] << 8; }
    std::uint32_t U32(std::size_t at) const
    {
        return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
               std::uint32_t(b[at + 3]) << 24;
    }
};

// One colour channel held under a bit mask, widened to eight bits.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint64_t max = 0;

    explicit Channel(std::uint32_t m = 0) : mask(m)
    {
        // Moves the mask's lowest set bit down to bit 0: 0x03e0 gives shift 5 and max 31. A zero
        // mask is left out, as its shift would be 32, the full width of the type.
        if (m) {
            shift = std::countr_zero(m);
            max = m >> shift;
        }
    }
    std::uint32_t Get(std::uint32_t pixel, std::uint32_t absent) const
    {
        if (!mask)
            return absent;
        // Scales 0..max to 0..255, truncating: 16 in a 5-bit channel gives 4080 / 31 = 131.
        return static_cast<std::uint32_t>(((pixel & mask) >> shift) * 255 / max);
    }
};

D3DCOLOR Opaque(std::uint32_t r, std::uint32_t g, std::uint32_t b)
{
    return 0xff000000u | r << 16 | g << 8 | b;
}

// Run-length encoded 8- or 4-bit rows, bottom row first. Texels it never reaches keep index 0.
bool DecodeRle(const Reader& r, std::size_t at, int bits, std::int64_t width, std::int64_t height,
               const std::vector<D3DCOLOR>& palette, std::vector<D3DCOLOR>& texels)
{
    // Here y counts up from the bottom row, hence the flip. An index past the palette gives opaque
    // black.
    auto put = [&](std::int64_t x, std::int64_t y, std::uint32_t index) {
        texels[static_cast<std::size_t>((height - 1 - y) * width + x)] =
            index < palette.size() ? palette[index] : 0xff000000u;
    };
    std::int64_t x = 0, y = 0;
    // Texels of a run that still fall inside the row; the rest only move x on.
    auto inRow = [&](std::uint32_t count) {
        // x can already lie beyond the row after a long run or a move, so the difference is
        // clamped at 0.
        return static_cast<std::uint32_t>(std::clamp<std::int64_t>(width - x, 0, count));
    };
    // The end mark is optional: once y passes the top row, decoding has succeeded.
    while (y < height) {
        if (!r.Has(at, 2))
            return false;
        // A nonzero count repeats value. With a zero count, value is a code: 0 ends the row, 1
        // ends the picture, 2 moves the position, and 3 or more announces that many literal
        // texels.
        const std::uint32_t count = r.b[at], value = r.b[at + 1];
        at += 2;
        if (count > 0) {
            const std::uint32_t n = inRow(count);
            // With 4 bits the two halves of value alternate, high one first: count 5 and value
            // 0x3A give 3, 10, 3, 10, 3.
            for (std::uint32_t i = 0; i < n; ++i)
                put(x + i, y, bits == 8 ? value : (i % 2 == 0 ? value >> 4 : value & 15));
            x += count;
        } else if (value == 0) {
            x = 0;
            ++y;
        } else if (value == 1) {
            return true;
        } else if (value == 2) {
            if (!r.Has(at, 2))
                return false;
            x += r.b[at];
            // This may jump past the last row; the loop test then stops before anything is put
            // there.
            y += r.b[at + 1];
            at += 2;
        } else {
            // Literal texels, padded to an even number of bytes.
            const std::size_t bytes = bits == 8 ? value : (value + 1) / 2;
            if (!r.Has(at, bytes))
                return false;
            const std::uint32_t n = inRow(value);
            for (std::uint32_t i = 0; i < n; ++i) {
                const std::uint32_t byte = r.b[at + (bits == 8 ? i : i / 2)];
                put(x + i, y, bits == 8 ? byte : (i % 2 == 0 ? byte >> 4 : byte & 15));
            }
            x += value;
            // Five 4-bit texels take 3 bytes and one of padding, so at moves by 4. If the padding
            // is cut off, at lies past the end and the next Has fails.
            at += bytes + (bytes & 1);
        }
    }
    return true;
}

}  // namespace

Ref<Texture> DecodeBmpTexture(std::span<const std::uint8_t> bytes)
{
    const Reader r{bytes};
    const std::optional<BmpHeader> header = ReadBmpHeader(bytes);
    if (!header)
        return nullptr;
    const std::uint32_t dataOffset = header->dataOffset;
    const std::uint32_t headerSize = header->infoSize;
    const std::int64_t width = header->width, height = header->height;
    const std::uint32_t bits = header->bits, compression = header->compression;
    std::size_t paletteAt = kBmpFileHeaderBytes + std::size_t(headerSize);
    std::size_t paletteEntryBytes = 4;
    std::array<std::uint32_t, 4> masks{};  // r, g, b, a
    bool hasMasks = false;

    if (headerSize == 12) {
        // Core header palettes store three bytes per colour, with no fourth byte.
        paletteEntryBytes = 3;
    } else {
        // ReadBmpHeader needs only the first 34 bytes, so the full claimed length is checked here.
        if (headerSize > 1024 || !r.Has(kBmpFileHeaderBytes, headerSize))
            return nullptr;
        if (compression == BI_BITFIELDS) {
            // A plain 40-byte header keeps its masks right after it; later headers hold them.
            const std::size_t masksAt = kBmpFileHeaderBytes + 40;
            // Four masks from offset 40 end at 56, so only headers at least that long can hold an
            // alpha mask.
            const std::size_t maskCount = headerSize >= 56 ? 4 : 3;
            if (headerSize == 40)
                paletteAt += 12;
            if (!r.Has(masksAt, maskCount * 4))
                return nullptr;
            for (std::size_t i = 0; i < maskCount; ++i)
                masks[i] = r.U32(masksAt + 4 * i);
            hasMasks = true;
        }
    }
    const std::uint32_t colorsUsed = header->colorsUsed;

    const bool topDown = header->topDown;
    // These limits also make the later casts of width and height to int lossless.
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || width * height > kMaxTexels)
        return nullptr;

    const bool paletted = bits == 1 || bits == 4 || bits == 8;
    // Each compression goes with its own depths, and run-length data is accepted bottom-up only.
    const bool valid = (compression == BI_RGB && (paletted || bits == 16 || bits == 24 || bits == 32)) ||
                       (compression == BI_RLE8 && bits == 8 && !topDown) ||
                       (compression == BI_RLE4 && bits == 4 && !topDown) ||
                       (compression == BI_BITFIELDS && (bits == 16 || bits == 32));
    // With the offset inside the file, bytes.size() - dataOffset below cannot wrap.
    if (!valid || dataOffset > bytes.size())
        return nullptr;

    std::vector<D3DCOLOR> palette;
    if (paletted) {
        // A colour count of zero means a full palette, 16 entries for 4 bits.
        const std::uint32_t entries = colorsUsed ? colorsUsed : 1u << bits;
        if (entries > 256 || !r.Has(paletteAt, entries * paletteEntryBytes))
            return nullptr;
        for (std::uint32_t i = 0; i < entries; ++i) {
            const std::size_t at = paletteAt + i * paletteEntryBytes;
            // Entries are stored blue, green, red.
            palette.push_back(Opaque(bytes[at + 2], bytes[at + 1], bytes[at]));
        }
    }

    auto texture = std::make_shared<Texture>();
    texture->width = static_cast<int>(width);
    texture->height = static_cast<int>(height);

    if (compression == BI_RLE8 || compression == BI_RLE4) {
        // Run-length data need not cover the picture, so its length cannot prove the size; 100
        // bytes allow at most 51200 texels.
        if (width * height > kMaxTexelsPerRleByte * std::int64_t(bytes.size() - dataOffset))
            return nullptr;
        texture->texels.assign(static_cast<std::size_t>(width * height), palette.empty() ? 0xff000000u : palette[0]);
        if (!DecodeRle(r, dataOffset, bits, width, height, palette, texture->texels))
            return nullptr;
        return texture;
    }

    const std::optional<std::uint64_t> rowBytes = BmpRowBytes(width, bits);
    // Every row must be present in full, which keeps the row reads below inside bytes.
    if (!rowBytes || *rowBytes * std::uint64_t(height) > bytes.size() - dataOffset)
        return nullptr;
    const auto stride = static_cast<std::int64_t>(*rowBytes);
    // Plain 16-bit pixels carry 5 bits a channel. The zero alpha mask makes Get return 255, so
    // they come out opaque.
    if (!hasMasks && bits == 16)
        masks = {0x7c00, 0x03e0, 0x001f, 0};
    const Channel red(masks[0]), green(masks[1]), blue(masks[2]), alpha(masks[3]);

    texture->texels.resize(static_cast<std::size_t>(width * height));
    for (std::int64_t y = 0; y < height; ++y) {
        // File rows are padded to stride, texel rows are not. In a bottom-up file, output row 0
        // comes from file row height - 1.
        const std::uint8_t* row = &bytes[dataOffset + static_cast<std::size_t>((topDown ? y : height - 1 - y) * stride)];
        D3DCOLOR* out = &texture->texels[static_cast<std::size_t>(y * width)];
        for (std::int64_t x = 0; x < width; ++x) {
            if (paletted) {
                const std::uint32_t perByte = 8 / bits;
                const std::uint32_t byte = row[x / perByte];
                // The leftmost pixel sits in the highest bits: at 4 bits, x = 0 gives shift 4 and
                // x = 1 gives shift 0.
                const std::uint32_t shift = 8 - bits * (x % perByte + 1);
                const std::uint32_t index = byte >> shift & ((1u << bits) - 1);
                out[x] = index < palette.size() ? palette[index] : 0xff000000u;
            } else if (bits == 24) {
                out[x] = Opaque(row[x * 3 + 2], row[x * 3 + 1], row[x * 3]);
            } else if (bits == 32 && !hasMasks) {
                // Without masks the fourth byte is ignored.
                out[x] = Opaque(row[x * 4 + 2], row[x * 4 + 1], row[x * 4]);
            } else {
                const std::uint32_t pixel = bits == 16 ? std::uint32_t(row[x * 2] | row[x * 2 + 1] << 8)
                                                       : r.U32(static_cast<std::size_t>(row - bytes.data() + x * 4));
                out[x] = alpha.Get(pixel, 255) << 24 | red.Get(pixel, 0) << 16 | green.Get(pixel, 0) << 8 |
                         blue.Get(pixel, 0);
            }
        }
    }
    return texture;
}

Ref<Texture> LoadBmpTexture(const RegularFile& file, const std::string& name, LoadBudget& budget)
{
    if (!file.IsOpen() || file.Size() > kMaxFileBytes)
        return nullptr;
    // The headers first, with room for the largest header, masks and palette taken.
    const auto first = file.Read(0, static_cast<std::size_t>(std::min<std::uint64_t>(file.Size(), kMostHeaderBytes)));
    if (!first)
        return nullptr;
    const std::optional<BmpHeader> header = ReadBmpHeader(*first);
    // The decoder's own limits, applied early so that an absurd claim costs no further reading or
    // budget.
    if (!header || header->width <= 0 || header->height <= 0 || header->width > kMaxSide ||
        header->height > kMaxSide || header->width * header->height > kMaxTexels)
        return nullptr;
    const auto texels = static_cast<std::uint64_t>(header->width * header->height);

    // Then only as far as the headers say the picture goes.
    std::uint64_t end;
    if (header->compression == BI_RLE8 || header->compression == BI_RLE4) {
        // Two bytes a texel, an end of row each and the end mark: more than any encoder writes.
        end = std::uint64_t(header->dataOffset) + 2 * texels + 2 * std::uint64_t(header->height) + 2;
    } else {
        const std::optional<std::uint64_t> rowBytes = BmpRowBytes(header->width, header->bits);
        if (!rowBytes)
            return nullptr;
        // The depth is unchecked so far, but it was read from 16 bits, so this product stays far
        // below 2^64.
        end = std::uint64_t(header->dataOffset) + *rowBytes * std::uint64_t(header->height);
    }
    // Not less than what is already read, so that end - bytes.size() below cannot wrap.
    end = std::max<std::uint64_t>(std::min(end, file.Size()), first->size());

    // The picture is worth the bytes it is read from; its texels are then spent from the whole load's budget.
    budget.Grant(end);
    // Charged before the texels are allocated: 256 x 256 of them cost 262144 bytes.
    budget.Spend(BytesFor(texels, sizeof(D3DCOLOR)));
    budget.Spend(end);
    std::vector<std::uint8_t> bytes = std::move(*first);
    Ref<Texture> texture;
    if (file.ReadInto(bytes.size(), static_cast<std::size_t>(end - bytes.size()), bytes))
        texture = DecodeBmpTexture(bytes);
    // The file bytes are temporary and are given back whether or not decoding worked; the texels
    // only when no texture results.
    budget.Release(end);
    if (!texture) {
        budget.Release(BytesFor(texels, sizeof(D3DCOLOR)));
        return nullptr;
    }
    texture->name = name;
    return texture;
}

Ref<Texture> LoadBmpTexture(const std::string& path)
{
    const RegularFile file(path);
    LoadBudget budget;
    // The budget lives for this call alone, so exceeding it is reported like any other bad file.
    try {
        return LoadBmpTexture(file, path, budget);
    } catch (const BudgetExceeded&) {
        return nullptr;
    }
}
