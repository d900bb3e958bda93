// The bytes of a .x body, made ready as the tokenizer reaches them: a file is read, or a
// compressed body inflated, piece by piece, so that a body is refused at the first bytes that
// cannot belong to it without the rest being read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

class XFileBody {
public:
    // Appends the next piece to out and returns true, or returns false at the end. Throws
    // XFileError when the data is bad or cannot be read.
    using NextPiece = std::function<bool(std::vector<std::uint8_t>& out)>;

    // A body already in memory, all of it ready; it must outlive this object.
    explicit XFileBody(std::span<const std::uint8_t> whole);
    // A body of at most bound bytes, read by next. Room for all of it is taken at once, so bytes
    // once ready never move (tokens and names point into them); untouched room costs no memory.
    XFileBody(std::size_t bound, NextPiece next);

    XFileBody(const XFileBody&) = delete;
    XFileBody& operator=(const XFileBody&) = delete;

    // True when byte pos exists, reading up to it when needed.
    bool Has(std::size_t pos) { return pos < ready_ || Fill(pos); }
    // Bytes from data() up to the ready ones are valid; data() does not move.
    const std::uint8_t* Data() const { return data_; }
    // No body has more bytes than this.
    std::size_t Bound() const { return bound_; }
    // Bytes read so far.
    std::size_t Ready() const { return ready_; }

private:
    bool Fill(std::size_t pos);

    std::vector<std::uint8_t> owned_;
    NextPiece next_;
    const std::uint8_t* data_ = nullptr;
    std::size_t ready_ = 0;
    std::size_t bound_ = 0;
    bool ended_ = true;
};
