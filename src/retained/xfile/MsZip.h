// MSZIP-compressed .x bodies: blocks of raw deflate data, each primed with the block before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Inflates what follows the 16-byte header of a "tzip"/"bzip" file: a DWORD total size, then
// blocks of (WORD uncompressed size, WORD compressed size including "CK", "CK", deflate data).
// The total may count the 16-byte header or not. Returns nothing when the data is malformed or
// would inflate beyond maxOutput bytes.
std::optional<std::vector<std::uint8_t>> InflateMsZip(std::span<const std::uint8_t> data,
                                                      std::size_t maxOutput);
