// MSZIP-compressed .x bodies: blocks of raw deflate data, each primed with the block before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// Inflates what follows the 16-byte header of a "tzip"/"bzip" file, one block at a time as the
// body is read: a DWORD total size, then blocks of (WORD uncompressed size, WORD compressed size
// including "CK", "CK", deflate data). The total may count the 16-byte header or not.
class MsZipInflater {
public:
    // Appends exactly count bytes of the compressed data from offset to out; false when short.
    using ReadAt = std::function<bool(std::uint64_t offset, std::size_t count, std::vector<std::uint8_t>& out)>;

    // compressedBytes: how many bytes follow the header. Throws XFileError when the total is
    // missing or beyond maxOutput.
    MsZipInflater(ReadAt read, std::uint64_t compressedBytes, std::size_t maxOutput);

    // No body inflates to more than this.
    std::size_t Bound() const { return bound_; }
    // Appends the next block, inflated, to out (which holds the blocks before it, and nothing
    // else); false after the last, once the total is checked. Throws XFileError on bad data.
    bool Next(std::vector<std::uint8_t>& out);

private:
    ReadAt read_;
    std::uint64_t size_;
    std::uint64_t pos_ = 4;
    std::uint64_t declared_ = 0;
    std::size_t bound_ = 0;
    std::size_t previousStart_ = 0;
    std::vector<std::uint8_t> block_;
};
