/*
 * Reads a whole file into memory, checking its kind and size first so that the buffer is allocated
 * only for a regular file within maxBytes.
 */
#include "retained/xfile/FileBytes.h"

#include <filesystem>
#include <fstream>

std::optional<std::vector<std::uint8_t>> ReadFileBytes(const std::string& path, std::size_t maxBytes)
{
    std::error_code ec;
    // Links are followed, so one to a regular file passes.
    if (path.empty() || !std::filesystem::is_regular_file(path, ec) || ec)
        return std::nullopt;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size > maxBytes)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    // A file that grows later is read only up to this size.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A file that shrank since its size was taken reads short; take it as unreadable.
    if (static_cast<std::size_t>(in.gcount()) != bytes.size())
        return std::nullopt;
    return bytes;
}
