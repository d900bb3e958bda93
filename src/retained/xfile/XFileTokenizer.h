// Tokens of a .x file body, text or binary, served to the parser as one stream.
#pragma once

#include "retained/xfile/XFileBody.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

// Raised on malformed input inside the loader; the loader catches it and leaves the builder empty.
struct XFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class XTokenKind : std::uint8_t {
    End,
    Name,
    String,
    Integer,  // non-negative, fits 32 bits
    Float,
    Guid,
    OpenBrace,
    CloseBrace,
    Template,
    Other,  // punctuation and type keywords, seen only inside templates
};

// What separated a value from the next token in the text form. A comma ends an array element;
// its absence where one is needed (or its presence where none belongs) shows a wrong count.
// The binary form has no such hint.
enum class XSeparator : std::uint8_t { Unknown, Comma, NoComma };

struct XToken {
    XTokenKind kind = XTokenKind::End;
    std::string_view text;       // Name and String
    std::uint32_t integer = 0;   // Integer
    double number = 0;           // Float and Integer
    std::array<std::uint8_t, 16> guid{};  // in the order the text form writes it
    XSeparator after = XSeparator::Unknown;
};

// A stream of tokens with one token of lookahead. Separators are folded into XToken::after.
class XTokenStream {
public:
    virtual ~XTokenStream() = default;

    XToken Next()
    {
        if (peeked_) {
            peeked_ = false;
            return peek_;
        }
        return Read();
    }
    const XToken& Peek()
    {
        if (!peeked_) {
            peek_ = Read();
            peeked_ = true;
        }
        return peek_;
    }
    // An upper bound on the scalar values left, so a count can be checked before reserving.
    virtual std::size_t MaxValuesLeft() const = 0;
    // The text form writes whole numbers for floats freely; the binary form keeps them apart.
    virtual bool IntegersReadAsFloats() const = 0;

protected:
    virtual XToken Read() = 0;

private:
    XToken peek_;
    bool peeked_ = false;
};

// The text form: names, numbers, "strings", <GUID>s, braces; // and # comments. Bytes no text
// form holds (NUL and the other control characters but blanks) are refused where they are met.
class XTextTokenStream final : public XTokenStream {
public:
    explicit XTextTokenStream(XFileBody& body) : body_(body) {}
    std::size_t MaxValuesLeft() const override;
    bool IntegersReadAsFloats() const override { return true; }

protected:
    XToken Read() override;

private:
    void SkipBlank();
    XSeparator SkipSeparators();
    XToken ReadNumber();
    XToken ReadGuid();
    bool Has(std::size_t pos) { return body_.Has(pos); }
    char At(std::size_t pos) const { return static_cast<char>(body_.Data()[pos]); }
    std::string_view Text(std::size_t start, std::size_t end) const
    {
        return {reinterpret_cast<const char*>(body_.Data()) + start, end - start};
    }

    XFileBody& body_;
    std::size_t pos_ = 0;
};
