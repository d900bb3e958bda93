/*
 * Computes a keyed 64-bit hash of a string: the state is seeded from a random per-process key,
 * eight-byte words are absorbed in turn, and the four state words are folded together at the end.
 * Values differ from run to run, so they cannot be stored or compared between processes.
 */
#include "retained/xfile/NameHash.h"

#include <bit>
#include <cstring>
#include <random>

namespace {

struct Key {
    std::uint64_t k0, k1;
};

Key ProcessKey()
{
    std::random_device device;
    auto word = [&] { return std::uint64_t(device()) << 32 | device(); };
    return {word(), word()};
}

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void Round()
    {
        v0 += v1; v1 = std::rotl(v1, 13); v1 ^= v0; v0 = std::rotl(v0, 32);
        v2 += v3; v3 = std::rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = std::rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = std::rotl(v1, 17); v1 ^= v2; v2 = std::rotl(v2, 32);
    }
    void Absorb(std::uint64_t m)
    {
        v3 ^= m;
        Round();
        v0 ^= m;
    }
};

std::uint64_t LittleEndian(const unsigned char* p, std::size_t n)
{
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i)
        v |= std::uint64_t(p[i]) << (8 * i);
    return v;
}

}  // namespace

std::uint64_t NameHash(std::string_view s)
{
    static const Key key = ProcessKey();
    SipState st{key.k0 ^ 0x736f6d6570736575ull, key.k1 ^ 0x646f72616e646f6dull, key.k0 ^ 0x6c7967656e657261ull,
                key.k1 ^ 0x7465646279746573ull};
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t whole = s.size() / 8 * 8;
    for (std::size_t i = 0; i < whole; i += 8)
        st.Absorb(LittleEndian(p + i, 8));
    // The last word puts the 0 to 7 leftover bytes below the length's low byte: for "Frame" the
    // letters fill bits 0 to 39 and 5 goes in bits 56 to 63. It is absorbed even when nothing is
    // left over.
    st.Absorb(LittleEndian(p + whole, s.size() - whole) | std::uint64_t(s.size() & 0xff) << 56);
    st.v2 ^= 0xff;
    st.Round();
    st.Round();
    st.Round();
    return st.v0 ^ st.v1 ^ st.v2 ^ st.v3;
}
