// Whole-file reads for the loaders, bounded so a huge or special file cannot exhaust memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The bytes of a regular file of at most maxBytes; nothing for a missing, unreadable, oversized
// or non-regular file (a directory, a device or a pipe could block or never end).
std::optional<std::vector<std::uint8_t>> ReadFileBytes(const std::string& path, std::size_t maxBytes);
