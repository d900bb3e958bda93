// The display component's option set: one bit per member, bit n worth 1 << n.
#pragma once

#include <cstdint>
#include <initializer_list>

// The values are shift counts, not masks, so joining two with | gives a different number rather
// than a set; renumbering a member changes what raw words from Bits() mean.
enum TDXDrawOption : int {
    doFullScreen = 0,
    doNoWindowChange = 1,
    doAllowReboot = 2,
    doWaitVBlank = 3,
    doAllowPalette256 = 4,
    doSystemMemory = 5,
    doStretch = 6,
    doCenter = 7,
    doFlip = 8,
    do3D = 9,
    doHardware = 10,
    doRetainedMode = 11,
    doSelectDriver = 12,
    doZBuffer = 13,
    doRGB = 14,
    doMono = 15,
    doDither = 16,
};

class TDXDrawOptions {
public:
    constexpr TDXDrawOptions() = default;
    constexpr TDXDrawOptions(std::initializer_list<TDXDrawOption> members)
    {
        for (auto m : members)
            bits_ |= Bit(m);
    }
    // Takes the word unchecked: bits above 16 are kept, survive With and Without, and count in
    // comparisons.
    static constexpr TDXDrawOptions FromBits(std::uint32_t bits)
    {
        TDXDrawOptions o;
        o.bits_ = bits;
        return o;
    }

    constexpr bool Has(TDXDrawOption m) const { return (bits_ & Bit(m)) != 0; }
    // Like Without and Set, this returns a changed copy and leaves the object as it was, so the
    // result must be used.
    constexpr TDXDrawOptions With(TDXDrawOption m) const { return FromBits(bits_ | Bit(m)); }
    constexpr TDXDrawOptions Without(TDXDrawOption m) const { return FromBits(bits_ & ~Bit(m)); }
    constexpr TDXDrawOptions Set(TDXDrawOption m, bool on) const { return on ? With(m) : Without(m); }
    constexpr std::uint32_t Bits() const { return bits_; }
    friend constexpr bool operator==(TDXDrawOptions, TDXDrawOptions) = default;

private:
    static constexpr std::uint32_t Bit(TDXDrawOption m) { return std::uint32_t(1) << int(m); }
    std::uint32_t bits_ = 0;
};

// The set in force, derived from the stored set while the display is not initialised.
constexpr TDXDrawOptions DeriveActiveOptions(TDXDrawOptions o)
{
    // For example doFlip, do3D, doHardware and doZBuffer (9984) lose doFlip for want of
    // doFullScreen, then doHardware at the end, giving 8704.
    TDXDrawOptions a = o;
    if (!a.Has(doFullScreen))
        a = a.Without(doNoWindowChange).Without(doAllowReboot).Without(doAllowPalette256).Without(doFlip);
    if (!a.Has(do3D))
        a = a.Without(doHardware).Without(doRetainedMode).Without(doSelectDriver).Without(doZBuffer)
                .Without(doRGB).Without(doMono).Without(doDither);
    // Still needed in full screen, where the first test leaves doFlip in place.
    if (a.Has(doSystemMemory))
        a = a.Without(doFlip);
    // Goes even when do3D is set; only the stored set still tells whether it was asked for.
    return a.Without(doHardware);
}
