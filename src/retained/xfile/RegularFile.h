// Files the loaders read: only regular files, opened without ever blocking, read in bounded
// pieces at known offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What a file is on disk, whatever path named it: two spellings of one file compare equal.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

class RegularFile {
public:
    enum class Where : std::uint8_t {
        // The path as given.
        Anywhere,
        // A name inside the current directory: no absolute name, no "..", and no symbolic link
        // on the way that leads out of it.
        BeneathCurrentFolder,
    };

    // Opens path for reading. Anything but a regular file (a directory, a device, a FIFO, a
    // symbolic link) is refused before it is opened, so opening has no side effects; it is then
    // opened without following a link and without blocking, and kept only when it is still the
    // regular file that was looked at.
    explicit RegularFile(const std::string& path, Where where = Where::Anywhere);
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    // The size when it was opened.
    std::uint64_t Size() const { return size_; }
    FileIdentity Identity() const { return identity_; }
    // The descriptor, still owned by this object; -1 when not open.
    int Descriptor() const { return fd_; }

    // Exactly count bytes from offset; nothing when the file is shorter or cannot be read.
    std::optional<std::vector<std::uint8_t>> Read(std::uint64_t offset, std::size_t count) const;
    // Appends exactly count bytes from offset to out, in pieces; false when that fails.
    bool ReadInto(std::uint64_t offset, std::size_t count, std::vector<std::uint8_t>& out) const;

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
    FileIdentity identity_;
};
