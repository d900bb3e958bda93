/*
 * Inflates a compressed body block by block, keeping a read position in the packed data and
 * appending each result to the caller's buffer. The constructor reads the four-byte total and
 * fixes the output bound; each Next call then checks one block header, reads the packed bytes into
 * a scratch buffer and inflates them. The output also serves as history, since one block's output
 * is the dictionary for the next, so callers must pass the same buffer back untouched.
 */
#include "retained/xfile/MsZip.h"

#include "retained/xfile/XFileTokenizer.h"

#include <algorithm>
#include <span>
#include <utility>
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
        // A stream that inflates to less than out.size() leaves avail_out above zero, and one that
        // holds more does not reach Z_STREAM_END, so either mismatch fails.
        ok = rc == Z_STREAM_END && z.avail_out == 0;
    }
    inflateEnd(&z);
    return ok;
}

}  // namespace

MsZipInflater::MsZipInflater(ReadAt read, std::uint64_t compressedBytes, std::size_t maxOutput)
    : read_(std::move(read)), size_(compressedBytes)
{
    std::vector<std::uint8_t> total;
    if (!read_(0, 4, total))
        throw XFileError("no compressed size");
    declared_ = std::uint64_t(total[0]) | std::uint64_t(total[1]) << 8 | std::uint64_t(total[2]) << 16 |
                std::uint64_t(total[3]) << 24;
    // Writers count the header in the total; the body alone is accepted as well.
    if (declared_ > maxOutput + kHeaderBytes)
        throw XFileError("compressed body too large");
    bound_ = static_cast<std::size_t>(std::min<std::uint64_t>(declared_, maxOutput));
}

bool MsZipInflater::Next(std::vector<std::uint8_t>& out)
{
    if (pos_ >= size_) {
        // A body of 100 bytes passes with a total of 100 or of 116.
        if (out.size() != declared_ && out.size() + kHeaderBytes != declared_)
            throw XFileError("compressed body of the wrong size");
        return false;
    }
    block_.clear();
    if (size_ - pos_ < 6 || !read_(pos_, 6, block_))
        throw XFileError("truncated compressed block");
    const std::size_t rawSize = block_[0] | block_[1] << 8;
    const std::size_t packedSize = block_[2] | block_[3] << 8;
    // packedSize counts the two signature bytes but not the two size words: a value of 10 means 8
    // bytes of deflate data at pos_ + 6 and the next block at pos_ + 14.
    if (packedSize < 2 || block_[4] != 'C' || block_[5] != 'K' || packedSize > size_ - pos_ - 4 || rawSize == 0)
        throw XFileError("bad compressed block");
    if (out.size() + rawSize > bound_)
        throw XFileError("compressed body larger than its total");
    block_.clear();
    if (!read_(pos_ + 6, packedSize - 2, block_))
        throw XFileError("truncated compressed block");
    const std::size_t start = out.size();
    out.resize(start + rawSize);
    // Taken only after the resize, which may move the buffer. For the first block start and
    // previousStart_ are both zero, so the dictionary is empty.
    const std::span<const std::uint8_t> dictionary(out.data() + previousStart_, start - previousStart_);
    if (!InflateBlock(block_, dictionary, std::span<std::uint8_t>(out.data() + start, rawSize)))
        throw XFileError("bad compressed data");
    previousStart_ = start;
    pos_ += 4 + packedSize;
    return true;
}
