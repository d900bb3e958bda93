// Reading .x files (text, binary or MSZIP-compressed) into one mesh: every mesh of the file,
// placed by its frames and merged, with the BMP textures its materials name.
#pragma once

#include "retained/types/MeshData.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

// What a load cost in the loader's own accounting: the bytes of memory the files granted it
// (LoadBudget) and the most it held at once.
struct XFileCost {
    std::uint64_t limit = 0;
    std::uint64_t peak = 0;
};

// The mesh a .x file's bytes hold; nothing when they are malformed, cost more memory than the
// file is worth or hold no face. Nothing is thrown. Texture names are opened from the current
// directory and may not leave it (no absolute name, no ".."); one file under several names is
// decoded once. cost, when given, receives what the load cost.
std::optional<MeshData> ReadXFileFromMemory(std::span<const std::uint8_t> bytes, XFileCost* cost = nullptr);

// Same, from a file; nothing also when it is missing, unreadable or not a regular file. The
// header is read first, the rest only when it is that of a .x file.
std::optional<MeshData> ReadXFile(const std::string& path, XFileCost* cost = nullptr);
