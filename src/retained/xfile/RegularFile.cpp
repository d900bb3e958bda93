#include "retained/xfile/RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Large enough to read fast, small enough that a file is never read far past what is wanted.
constexpr std::size_t kPieceBytes = 1u << 20;

}  // namespace

RegularFile::RegularFile(const std::string& path)
{
    if (path.empty())
        return;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return;
    }
    fd_ = fd;
    size_ = static_cast<std::uint64_t>(st.st_size);
    identity_ = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

RegularFile::~RegularFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool RegularFile::ReadInto(std::uint64_t offset, std::size_t count, std::vector<std::uint8_t>& out) const
{
    if (fd_ < 0)
        return false;
    const std::size_t start = out.size();
    out.reserve(start + count);
    std::size_t done = 0;
    while (done < count) {
        const std::size_t piece = std::min(kPieceBytes, count - done);
        out.resize(start + done + piece);
        const ssize_t n = ::pread(fd_, out.data() + start + done, piece, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A file that shrank since it was opened reads short; take it as unreadable.
            out.resize(start);
            return false;
        }
        done += static_cast<std::size_t>(n);
        out.resize(start + done);
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> RegularFile::Read(std::uint64_t offset, std::size_t count) const
{
    std::vector<std::uint8_t> bytes;
    if (!ReadInto(offset, count, bytes))
        return std::nullopt;
    return bytes;
}
