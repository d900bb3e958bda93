/*
 * Turns a little-endian binary body into the parser's tokens, one for each Read call. A token word
 * is fetched first, then whatever record it carries; integer and float lists are not returned
 * whole but leave a count behind, and later calls serve their values one by one before the next
 * token word is looked at. The byte helpers share one position and ask the body for bytes as they
 * go, so a long body is read only as far as parsing gets.
 */
#include "retained/xfile/XFileBinary.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

enum : std::uint16_t {
    TOKEN_NAME = 1,
    TOKEN_STRING = 2,
    TOKEN_INTEGER = 3,
    TOKEN_GUID = 5,
    TOKEN_INTEGER_LIST = 6,
    TOKEN_FLOAT_LIST = 7,
    TOKEN_OBRACE = 10,
    TOKEN_CBRACE = 11,
    TOKEN_OPAREN = 12,
    TOKEN_DOT = 18,
    TOKEN_COMMA = 19,
    TOKEN_SEMICOLON = 20,
    TOKEN_TEMPLATE = 31,
    TOKEN_WORD = 40,
    TOKEN_ARRAY = 52,
};

}  // namespace

std::size_t XBinaryTokenStream::MaxValuesLeft() const
{
    // An upper limit, not an exact count: a value takes at least four bytes, and values pending in
    // a list are added on top of the bytes they occupy. The min keeps the subtraction from
    // wrapping.
    return listLeft_ + (body_.Bound() - std::min(pos_, body_.Bound())) / 4;
}

// Compares with the body's bound rather than the bytes read so far, so an impossible count is
// refused without reading ahead. Need must still confirm that the bytes exist.
void XBinaryTokenStream::Fits(std::uint64_t count, std::uint64_t recordBytes) const
{
    // count < 2^32 and recordBytes <= 16, so the product cannot overflow.
    if (count * recordBytes > body_.Bound() - std::min(pos_, body_.Bound()))
        throw XFileError("truncated binary record");
}

// Leaves pos_ alone, so callers advance it themselves. Asking for the last byte makes all of them
// ready: Need(4) at position 10 asks for byte 13. Zero bytes ask for nothing, which lets an empty
// name sit at the very end.
const std::uint8_t* XBinaryTokenStream::Need(std::size_t bytes)
{
    Fits(bytes, 1);
    if (bytes > 0 && !body_.Has(pos_ + bytes - 1))
        throw XFileError("truncated binary record");
    return body_.Data() + pos_;
}

std::uint16_t XBinaryTokenStream::Word()
{
    const std::uint8_t* b = Need(2);
    pos_ += 2;
    return static_cast<std::uint16_t>(b[0] | b[1] << 8);
}

std::uint16_t XBinaryTokenStream::PeekWord() const
{
    // 0xffff equals neither a separator token nor zero, so Read takes the end of the body as no
    // terminator.
    if (!body_.Has(pos_ + 1))
        return 0xffff;
    const std::uint8_t* b = body_.Data() + pos_;
    return static_cast<std::uint16_t>(b[0] | b[1] << 8);
}

std::uint32_t XBinaryTokenStream::Dword()
{
    const std::uint8_t* b = Need(4);
    pos_ += 4;
    // Widened before shifting, because a byte of 0x80 or more shifted by 24 would not fit in a
    // signed int.
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
}

XToken XBinaryTokenStream::Read()
{
    XToken t;
    for (;;) {
        if (listLeft_ > 0) {
            --listLeft_;
            if (listIsFloat_) {
                double d;
                if (floatBytes_ == 8) {
                    std::memcpy(&d, Need(8), 8);
                    pos_ += 8;
                } else {
                    const std::uint32_t bits = Dword();
                    float f;
                    std::memcpy(&f, &bits, 4);
                    d = f;
                }
                if (!std::isfinite(d))
                    throw XFileError("non-finite float");
                t.kind = XTokenKind::Float;
                t.number = d;
            } else {
                t.kind = XTokenKind::Integer;
                t.integer = Dword();
                t.number = t.integer;
            }
            return t;
        }
        if (!body_.Has(pos_))
            return t;  // End

        const std::uint16_t token = Word();
        switch (token) {
        case TOKEN_NAME:
        case TOKEN_STRING: {
            const std::uint32_t count = Dword();
            // The text points into the body rather than being copied; this works because ready
            // bytes do not move.
            std::string_view s(reinterpret_cast<const char*>(Need(count)), count);
            pos_ += count;
            if (token == TOKEN_NAME) {
                t.kind = XTokenKind::Name;
            } else {
                // Writers may NUL-terminate the text inside the record.
                while (!s.empty() && s.back() == '\0')
                    s.remove_suffix(1);
                t.kind = XTokenKind::String;
                // The terminator is a DWORD holding the separator token; accept a bare WORD too.
                const std::uint16_t term = PeekWord();
                if (term == TOKEN_COMMA || term == TOKEN_SEMICOLON) {
                    pos_ += 2;
                    // A semicolon stored as 14 00 00 00 reads as 20 then 0 and takes four bytes; a
                    // bare 14 00 is followed by another token, and since no token is zero only two
                    // are taken.
                    if (PeekWord() == 0)
                        pos_ += 2;
                }
            }
            t.text = s;
            return t;
        }
        case TOKEN_INTEGER:
            t.kind = XTokenKind::Integer;
            t.integer = Dword();
            t.number = t.integer;
            return t;
        case TOKEN_GUID: {
            // data1 (DWORD), data2 and data3 (WORDs) little-endian, data4 as bytes.
            const std::uint8_t* g = Need(16);
            // Puts each integer field most significant byte first: 44 33 22 11 at the start of the
            // record becomes 11 22 33 44.
            const std::uint8_t order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
            for (int i = 0; i < 16; ++i)
                t.guid[i] = g[order[i]];
            pos_ += 16;
            t.kind = XTokenKind::Guid;
            return t;
        }
        case TOKEN_INTEGER_LIST:
        case TOKEN_FLOAT_LIST: {
            const std::uint32_t count = Dword();
            listIsFloat_ = token == TOKEN_FLOAT_LIST;
            // Three floats of 8 bytes need 24 bytes within the bound. Checking here refuses a bad
            // count before any value is served; a count of zero simply moves on to the next token.
            Fits(count, listIsFloat_ ? static_cast<std::uint64_t>(floatBytes_) : 4);
            listLeft_ = count;
            continue;
        }
        case TOKEN_OBRACE:
            t.kind = XTokenKind::OpenBrace;
            return t;
        case TOKEN_CBRACE:
            t.kind = XTokenKind::CloseBrace;
            return t;
        case TOKEN_COMMA:
        case TOKEN_SEMICOLON:
            continue;
        case TOKEN_TEMPLATE:
            t.kind = XTokenKind::Template;
            return t;
        default:
            // These ranges are recognised but carry no record, so they need only be passed on as
            // Other; any remaining value means the stream is not understood.
            if ((token >= TOKEN_OPAREN && token <= TOKEN_DOT) || (token >= TOKEN_WORD && token <= TOKEN_ARRAY)) {
                t.kind = XTokenKind::Other;
                return t;
            }
            throw XFileError("unknown binary token");
        }
    }
}
