#include "retained/xfile/XFileTokenizer.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace {

bool IsNameStart(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}

bool IsNameChar(unsigned char c)
{
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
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
    return (text_.size() - pos_) / 2 + 1;
}

void XTextTokenStream::SkipBlank()
{
    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (static_cast<unsigned char>(c) <= ' ') {
            ++pos_;
        } else if (c == '#' || (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/')) {
            while (pos_ < text_.size() && text_[pos_] != '\n')
                ++pos_;
        } else {
            return;
        }
    }
}

XSeparator XTextTokenStream::SkipSeparators()
{
    bool any = false, comma = false;
    for (;;) {
        SkipBlank();
        if (pos_ >= text_.size() || (text_[pos_] != ',' && text_[pos_] != ';'))
            break;
        any = true;
        comma = comma || text_[pos_] == ',';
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
    if (pos_ >= text_.size())
        return t;

    const char c = text_[pos_];
    const char next = pos_ + 1 < text_.size() ? text_[pos_ + 1] : '\0';
    const char next2 = pos_ + 2 < text_.size() ? text_[pos_ + 2] : '\0';
    if (c == '{' || c == '}') {
        ++pos_;
        t.kind = c == '{' ? XTokenKind::OpenBrace : XTokenKind::CloseBrace;
    } else if (c == '<') {
        t = ReadGuid();
    } else if (c == '"') {
        const std::size_t close = text_.find('"', pos_ + 1);
        if (close == std::string_view::npos)
            throw XFileError("unterminated string");
        t.kind = XTokenKind::String;
        t.text = text_.substr(pos_ + 1, close - pos_ - 1);
        pos_ = close + 1;
        t.after = SkipSeparators();
    } else if (IsDigit(c) || ((c == '-' || c == '+' || c == '.') && IsDigit(next)) ||
               ((c == '-' || c == '+') && next == '.' && IsDigit(next2))) {
        t = ReadNumber();
    } else if (IsNameStart(static_cast<unsigned char>(c))) {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && IsNameChar(static_cast<unsigned char>(text_[pos_])))
            ++pos_;
        t.text = text_.substr(start, pos_ - start);
        t.kind = t.text == "template" ? XTokenKind::Template : XTokenKind::Name;
    } else {
        t.kind = XTokenKind::Other;
        t.text = text_.substr(pos_, 1);
        ++pos_;
    }
    return t;
}

XToken XTextTokenStream::ReadNumber()
{
    const std::size_t start = pos_;
    bool integral = true;
    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (IsDigit(c)) {
        } else if (c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+') {
            integral = false;
        } else {
            break;
        }
        ++pos_;
    }
    std::string_view s = text_.substr(start, pos_ - start);
    XToken t;
    if (integral) {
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
    if (s.front() == '+')
        s.remove_prefix(1);
    double d = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(d))
        throw XFileError("bad number");
    t.kind = XTokenKind::Float;
    t.number = d;
    t.after = SkipSeparators();
    return t;
}

XToken XTextTokenStream::ReadGuid()
{
    // <xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx>: 32 hex digits, dashes ignored.
    const std::size_t close = text_.find('>', pos_);
    if (close == std::string_view::npos || close - pos_ > 64)
        throw XFileError("bad GUID");
    XToken t;
    t.kind = XTokenKind::Guid;
    int digits = 0;
    for (std::size_t i = pos_ + 1; i < close; ++i) {
        const char c = text_[i];
        if (c == '-' || static_cast<unsigned char>(c) <= ' ')
            continue;
        const int h = HexValue(c);
        if (h < 0 || digits >= 32)
            throw XFileError("bad GUID");
        t.guid[digits / 2] = static_cast<std::uint8_t>(t.guid[digits / 2] << 4 | h);
        ++digits;
    }
    if (digits != 32)
        throw XFileError("bad GUID");
    pos_ = close + 1;
    return t;
}
