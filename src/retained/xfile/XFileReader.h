// Reading .x files (text, binary or MSZIP-compressed) into one mesh: every mesh of the file,
// placed by its frames and merged, with the BMP textures its materials name.
#pragma once

#include "retained/types/MeshData.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

// The mesh a .x file's bytes hold; nothing when they are malformed, too large for what they are
// or hold no face. Nothing is thrown. Texture names are opened relative to the current directory.
std::optional<MeshData> ReadXFileFromMemory(std::span<const std::uint8_t> bytes);

// Same, from a file; nothing also when it is missing, unreadable or not a regular file.
std::optional<MeshData> ReadXFile(const std::string& path);
