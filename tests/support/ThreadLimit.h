// A child run of this test program in which no thread can be created, through the kernel's own
// limits: the parent runs one test again with MORVATH_THREAD_LIMIT set, and that test, seeing it,
// first takes the limit on itself.
#pragma once

#include <gtest/gtest.h>

#include <grp.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace threadlimit {

// Exit status of a child that could not take the limit (a kernel or user that ignores it).
constexpr int kNoLimit = 77;

inline bool Sanitized()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

// The limit this run is a child under ("nproc" or "as"), or null in the parent.
inline const char* Limit()
{
    return std::getenv("MORVATH_THREAD_LIMIT");
}

// In the child: "nproc" caps this user's processes at one (as an ordinary user: root is not
// held to it), "as" leaves the address space no room for a thread's stack. Exits kNoLimit when
// a thread can still be made.
inline void Take(const char* limit)
{
    if (std::strcmp(limit, "nproc") == 0) {
        if (geteuid() == 0) {
            const gid_t nobody = 65534;
            if (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
                setresuid(nobody, nobody, nobody) != 0)
                std::_Exit(kNoLimit);
        }
        const rlimit one{1, 1};
        setrlimit(RLIMIT_NPROC, &one);
    } else {
        long pages = 0;
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1)
                pages = 0;
            std::fclose(f);
        }
        const rlim_t room = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(1) << 20);
        const rlimit as{room, room};
        setrlimit(RLIMIT_AS, &as);
    }
    try {
        std::thread([] {}).join();
        std::_Exit(kNoLimit);
    } catch (const std::system_error&) {
    }
}

// In the parent: runs `test` of this program in a child under `limit`; its exit status.
inline int RunChild(const std::string& test, const std::string& limit)
{
    const std::string filter = "--gtest_filter=" + test;
    std::vector<std::string> env{"MORVATH_THREAD_LIMIT=" + limit};
    // LeakSanitizer's check at exit runs on a thread of its own, which the limit forbids: a
    // sanitized child is checked for everything but leaks.
    std::string asan = "ASAN_OPTIONS=detect_leaks=0";
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "MORVATH_THREAD_LIMIT=", 21) == 0)
            continue;
        if (Sanitized() && std::strncmp(*e, "ASAN_OPTIONS=", 13) == 0)
            asan = std::string(*e) + ":detect_leaks=0";
        else
            env.emplace_back(*e);
    }
    if (Sanitized())
        env.push_back(asan);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    char* argv[] = {self.data(), const_cast<char*>(filter.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace threadlimit
