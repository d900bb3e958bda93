/*
 * Cuts the text body into tokens on demand, moving one position forward through it. Read drops
 * leading blanks, comments and separators, then picks the token's form from its first one to three
 * bytes. Strings and numbers also consume the separators behind them and keep the hint in their
 * after field; other tokens leave theirs Unknown. Has is asked before a byte is fetched, and
 * malformed input ends the stream with an XFileError.
 */
#include "retained/xfile/XFileTokenizer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace {

// Bytes from 0x80 up count as letters, so accented names pass in whatever encoding. The parameter
// must be unsigned: as a negative char such a byte would fail the test.
bool IsNameStart(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}

bool IsNameChar(unsigned char c)
{
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Control characters other than blanks (tab, line ends, form feed) and the old end-of-file mark
// appear in no text file: a body of zero bytes is refused at its first.
bool IsForbidden(unsigned char c)
{
    return (c < ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f' && c != 0x1a) || c == 0x7f;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::size_t XTextTokenStream::MaxValuesLeft() const
{
    // Two values need at least one separating character between them.
    return (body_.Bound() - std::min(pos_, body_.Bound())) / 2 + 1;
}

void XTextTokenStream::SkipBlank()
{
    while (Has(pos_)) {
        const unsigned char c = static_cast<unsigned char>(At(pos_));
        // A lone '/' starts no comment; it ends the skipping and Read returns it as Other.
        if (c == '#' || (c == '/' && Has(pos_ + 1) && At(pos_ + 1) == '/')) {
            while (Has(pos_) && At(pos_) != '\n') {
                if (IsForbidden(static_cast<unsigned char>(At(pos_))))
                    throw XFileError("not a text byte");
                ++pos_;
            }
        } else if (c <= ' ') {
            if (IsForbidden(c))
                throw XFileError("not a text byte");
            ++pos_;
        } else {
            return;
        }
    }
}

// One comma anywhere in the run decides: ";;" gives NoComma, "; ," gives Comma. Blanks and
// comments may stand between the separators.
XSeparator XTextTokenStream::SkipSeparators()
{
    bool any = false, comma = false;
    for (;;) {
        SkipBlank();
        if (!Has(pos_) || (At(pos_) != ',' && At(pos_) != ';'))
            break;
        any = true;
        comma = comma || At(pos_) == ',';
        ++pos_;
    }
    // Values set apart by blanks alone give no hint either way.
    if (!any)
        return XSeparator::Unknown;
    return comma ? XSeparator::Comma : XSeparator::NoComma;
}

XToken XTextTokenStream::Read()
{
    SkipSeparators();
    XToken t;
    // At the end of the body pos_ stays put, so further calls return End again.
    if (!Has(pos_))
        return t;

    const char c = At(pos_);
    // Two bytes of lookahead tell "-.5" from a stray sign. Past the end '\0' stands in, which is
    // no digit and no point.
    const char next = Has(pos_ + 1) ? At(pos_ + 1) : '\0';
    const char next2 = Has(pos_ + 2) ? At(pos_ + 2) : '\0';
    if (c == '{' || c == '}') {
        ++pos_;
        t.kind = c == '{' ? XTokenKind::OpenBrace : XTokenKind::CloseBrace;
    } else if (c == '<') {
        t = ReadGuid();
    } else if (c == '"') {
        // There are no escapes: a backslash is an ordinary byte and the next quote closes the
        // string. Line ends are allowed inside.
        std::size_t close = pos_ + 1;
        for (; Has(close) && At(close) != '"'; ++close)
            if (IsForbidden(static_cast<unsigned char>(At(close))))
                throw XFileError("not a text byte");
        if (!Has(close))
            throw XFileError("unterminated string");
        t.kind = XTokenKind::String;
        t.text = Text(pos_ + 1, close);
        pos_ = close + 1;
        t.after = SkipSeparators();
    } else if (IsDigit(c) || ((c == '-' || c == '+' || c == '.') && IsDigit(next)) ||
               ((c == '-' || c == '+') && next == '.' && IsDigit(next2))) {
        t = ReadNumber();
    } else if (IsNameStart(static_cast<unsigned char>(c))) {
        const std::size_t start = pos_;
        while (Has(pos_) && IsNameChar(static_cast<unsigned char>(At(pos_))))
            ++pos_;
        t.text = Text(start, pos_);
        // The keyword is matched whole and in lower case; "Template" is a plain name.
        t.kind = t.text == "template" ? XTokenKind::Template : XTokenKind::Name;
    } else {
        t.kind = XTokenKind::Other;
        t.text = Text(pos_, pos_ + 1);
        // One byte is always consumed here, so unknown punctuation cannot stall the stream.
        ++pos_;
    }
    return t;
}

// Takes the longest run of digits, points, exponents and signs, then demands that all of it
// parses: "1-2" is one run and is refused, not split in two.
XToken XTextTokenStream::ReadNumber()
{
    const std::size_t start = pos_;
    bool integral = true;
    while (Has(pos_)) {
        const char c = At(pos_);
        if (IsDigit(c)) {
        } else if (c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+') {
            integral = false;
        } else {
            break;
        }
        ++pos_;
    }
    std::string_view s = Text(start, pos_);
    XToken t;
    if (integral) {
        // Parsed in 64 bits to notice values too wide for an Integer: 4294967296 falls through and
        // becomes a Float, as does a run of digits that overflows even 64 bits.
        std::uint64_t v = 0;
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        if (ec == std::errc() && end == s.data() + s.size() &&
            v <= std::numeric_limits<std::uint32_t>::max()) {
            t.kind = XTokenKind::Integer;
            t.integer = static_cast<std::uint32_t>(v);
            t.number = static_cast<double>(v);
            t.after = SkipSeparators();
            return t;
        }
    }
    // std::from_chars accepts a leading minus but no plus.
    if (s.front() == '+')
        s.remove_prefix(1);
    double d = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    // "1.2.3" stops at the second point and fails the end check; 1e999 fails as out of range.
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(d))
        throw XFileError("bad number");
    t.kind = XTokenKind::Float;
    t.number = d;
    t.after = SkipSeparators();
    return t;
}

XToken XTextTokenStream::ReadGuid()
{
    // <xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx>: 32 hex digits, dashes and blanks ignored, looked
    // for no further than a GUID can reach.
    constexpr std::size_t kMostGuidChars = 64;
    XToken t;
    t.kind = XTokenKind::Guid;
    int digits = 0;
    std::size_t i = pos_ + 1;
    for (;; ++i) {
        if (!Has(i) || i - pos_ > kMostGuidChars)
            throw XFileError("bad GUID");
        const char c = At(i);
        if (c == '>')
            break;
        if (c == '-' || (static_cast<unsigned char>(c) <= ' ' && !IsForbidden(static_cast<unsigned char>(c))))
            continue;
        const int h = HexValue(c);
        // The digit limit also keeps the index below within the 16 bytes.
        if (h < 0 || digits >= 32)
            throw XFileError("bad GUID");
        // The high half comes first: "3D" makes the byte 0x03, then 0x3D.
        t.guid[digits / 2] = static_cast<std::uint8_t>(t.guid[digits / 2] << 4 | h);
        ++digits;
    }
    if (digits != 32)
        throw XFileError("bad GUID");
    pos_ = i + 1;
    return t;
}
