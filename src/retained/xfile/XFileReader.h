// Reading .x files (text, binary or MSZIP-compressed) into one mesh: every mesh of the file,
// placed by its frames and merged, with the BMP textures its materials name.
#pragma once

#include "retained/types/MeshData.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

// What a load cost in the loader's own accounting: the bytes of memory the files granted it
// (LoadBudget) and the most it held at once, and the work it did that a file could try to
// multiply: the body's bytes read (or inflated) before the load ended, and the bytes of names
// hashed or compared.
struct XFileCost {
    std::uint64_t limit = 0;
    std::uint64_t peak = 0;
    std::uint64_t bodyBytesRead = 0;
    std::uint64_t nameBytes = 0;
};

// The mesh a .x file's bytes hold; nothing when they are malformed, cost more memory than the
// file is worth or hold no face. Nothing is thrown. Texture names are opened beneath the current
// directory and may not leave it (no absolute name, no "..", no link out of it); one file under
// several names is decoded once; a texture that is bad or costs more than the budget leaves its
// faces untextured. cost, when given, receives what the load cost.
std::optional<MeshData> ReadXFileFromMemory(std::span<const std::uint8_t> bytes, XFileCost* cost = nullptr);

// Same, from a file; nothing also when it is missing, unreadable or not a regular file. The
// header is read first, the rest only when it is that of a .x file.
std::optional<MeshData> ReadXFile(const std::string& path, XFileCost* cost = nullptr);
