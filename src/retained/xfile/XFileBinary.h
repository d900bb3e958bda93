// The binary form of a .x file body: little-endian word tokens, some carrying records.
#pragma once

#include "retained/xfile/XFileBody.h"
#include "retained/xfile/XFileTokenizer.h"

#include <cstddef>
#include <cstdint>
#include <span>

class XBinaryTokenStream final : public XTokenStream {
public:
    // floatBytes is 4 or 8, as the file's header says.
    XBinaryTokenStream(XFileBody& body, int floatBytes) : body_(body), floatBytes_(floatBytes) {}
    std::size_t MaxValuesLeft() const override;
    bool IntegersReadAsFloats() const override { return false; }

protected:
    XToken Read() override;

private:
    std::uint16_t Word();
    std::uint32_t Dword();
    std::uint16_t PeekWord() const;
    // Checks that count records of recordBytes each fit in what the body may still hold.
    void Fits(std::uint64_t count, std::uint64_t recordBytes) const;
    // Makes the next bytes ready; throws when the body ends first.
    const std::uint8_t* Need(std::size_t bytes);

    XFileBody& body_;
    std::size_t pos_ = 0;
    int floatBytes_;
    // The integer or float list being served one value at a time.
    std::uint32_t listLeft_ = 0;
    bool listIsFloat_ = false;
};
