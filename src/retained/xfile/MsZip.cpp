#include "retained/xfile/MsZip.h"

#include <zlib.h>

namespace {

constexpr std::size_t kHeaderBytes = 16;

// Inflates one block as a complete raw deflate stream of exactly out.size() bytes.
bool InflateBlock(std::span<const std::uint8_t> in, std::span<const std::uint8_t> dictionary,
                  std::span<std::uint8_t> out)
{
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        return false;
    bool ok = true;
    if (!dictionary.empty()) {
        // Deflate looks back at most 32 KiB.
        if (dictionary.size() > 32768)
            dictionary = dictionary.subspan(dictionary.size() - 32768);
        ok = inflateSetDictionary(&z, dictionary.data(), static_cast<uInt>(dictionary.size())) == Z_OK;
    }
    if (ok) {
        z.next_in = const_cast<Bytef*>(in.data());
        z.avail_in = static_cast<uInt>(in.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        const int rc = inflate(&z, Z_FINISH);
        ok = rc == Z_STREAM_END && z.avail_out == 0;
    }
    inflateEnd(&z);
    return ok;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> InflateMsZip(std::span<const std::uint8_t> data,
                                                      std::size_t maxOutput)
{
    if (data.size() < 4)
        return std::nullopt;
    const std::uint64_t declared = std::uint64_t(data[0]) | std::uint64_t(data[1]) << 8 |
                                   std::uint64_t(data[2]) << 16 | std::uint64_t(data[3]) << 24;
    // Writers count the header in the total; the body alone is accepted as well.
    if (declared > maxOutput + kHeaderBytes)
        return std::nullopt;

    std::vector<std::uint8_t> out;
    std::size_t pos = 4;
    std::size_t previousStart = 0;
    while (pos < data.size()) {
        if (data.size() - pos < 6)
            return std::nullopt;
        const std::size_t rawSize = data[pos] | data[pos + 1] << 8;
        const std::size_t packedSize = data[pos + 2] | data[pos + 3] << 8;
        if (packedSize < 2 || data[pos + 4] != 'C' || data[pos + 5] != 'K' ||
            packedSize > data.size() - pos - 4 || rawSize == 0)
            return std::nullopt;
        if (out.size() + rawSize > declared || out.size() + rawSize > maxOutput)
            return std::nullopt;
        const std::size_t start = out.size();
        out.resize(start + rawSize);
        const std::span<const std::uint8_t> dictionary(out.data() + previousStart, start - previousStart);
        if (!InflateBlock(data.subspan(pos + 6, packedSize - 2), dictionary,
                          std::span<std::uint8_t>(out.data() + start, rawSize)))
            return std::nullopt;
        previousStart = start;
        pos += 4 + packedSize;
    }
    if (out.size() != declared && out.size() + kHeaderBytes != declared)
        return std::nullopt;
    return out;
}
