#include "retained/xfile/RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace {

// Large enough to read fast, small enough that a file is never read far past what is wanted.
constexpr std::size_t kPieceBytes = 1u << 20;

constexpr int kOpenFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// No absolute name and no ".." step.
bool StaysInFolder(std::string_view name)
{
    if (name.empty() || name.front() == '/')
        return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        if (name.substr(start, end - start) == "..")
            return false;
        start = end + 1;
    }
    return true;
}

class OwnedFd {
public:
    explicit OwnedFd(int fd = -1) : fd_(fd) {}
    ~OwnedFd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    OwnedFd& operator=(OwnedFd&& other) noexcept
    {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int Get() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Without openat2: each step on the way is opened without following a link, so no link (inside
// the folder or out of it) is followed at all.
int OpenStepByStep(std::string_view name)
{
    OwnedFd dir(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() < 0)
        return -1;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = name.find('/', start);
        const std::string step(name.substr(start, slash == std::string_view::npos ? name.size() - start : slash - start));
        if (slash == std::string_view::npos)
            return ::openat(dir.Get(), step.c_str(), kOpenFlags | O_NOFOLLOW);
        if (!step.empty()) {
            OwnedFd next(::openat(dir.Get(), step.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (next.Get() < 0)
                return -1;
            dir = std::move(next);
        }
        start = slash + 1;
    }
}

int OpenBeneath(const std::string& name)
{
#ifdef SYS_openat2
    open_how how{};
    // Links are followed as long as they stay inside.
    how.flags = kOpenFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, name.c_str(), &how, sizeof how);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM))
        return static_cast<int>(fd);
#endif
    // Kernels before 5.6 (and sandboxes that refuse the call) take the careful way.
    return OpenStepByStep(name);
}

}  // namespace

RegularFile::RegularFile(const std::string& path, Where where)
{
    if (path.empty() || (where == Where::BeneathCurrentFolder && !StaysInFolder(path)))
        return;
    // Looked at before it is opened: opening a device or a FIFO can have effects of its own. A
    // path as given is taken only when it names the file itself, not a link; a name beneath the
    // folder may be a link that stays inside it.
    const bool beneath = where == Where::BeneathCurrentFolder;
    struct stat before {};
    if ((beneath ? ::stat(path.c_str(), &before) : ::lstat(path.c_str(), &before)) != 0 || !S_ISREG(before.st_mode))
        return;
    OwnedFd fd(beneath ? OpenBeneath(path) : ::open(path.c_str(), kOpenFlags | O_NOFOLLOW));
    if (fd.Get() < 0)
        return;
    // And again once open: the name may have been pointed elsewhere in between.
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != before.st_dev || st.st_ino != before.st_ino)
        return;
    fd_ = fd.Release();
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
