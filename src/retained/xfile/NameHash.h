// Hashing the names of a .x file (object names, texture names) into tables: keyed with a secret
// chosen once per process, so that no file can be written whose names all fall together and turn
// each look-up into a walk over the others. The bytes looked at are counted: what names cost a
// load, which must stay within a constant times the bytes of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// SipHash-1-3 of s under this process's key.
std::uint64_t NameHash(std::string_view s);

// For tables of names; both count the bytes they look at into *bytes. (Not noexcept, so tables
// keep each hash and compare names only when their hashes agree.)
struct CountingNameHash {
    std::uint64_t* bytes;
    std::size_t operator()(std::string_view s) const
    {
        *bytes += s.size();
        return static_cast<std::size_t>(NameHash(s));
    }
};
struct CountingNameEqual {
    std::uint64_t* bytes;
    bool operator()(std::string_view a, std::string_view b) const
    {
        if (a.size() != b.size())
            return false;
        *bytes += a.size();
        return a == b;
    }
};
