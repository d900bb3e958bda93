#include "app/ExitWatch.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

ExitWatch::ExitWatch(std::chrono::milliseconds limit, int exitCode, const char* what)
{
    try {
        watch_ = std::thread([this, limit, exitCode, what] {
            std::unique_lock<std::mutex> hold(lock_);
            if (done_.wait_for(hold, limit, [this] { return finished_; }))
                return;
            std::fprintf(stderr, "%s: %s did not end within %lld ms; the program ends without it\n",
                         program_invocation_short_name, what, static_cast<long long>(limit.count()));
            std::fflush(stderr);
            // Whatever hangs holds locks that exit's handlers may need: end at once.
            std::_Exit(exitCode);
        });
    } catch (const std::system_error&) {
        // No thread to be had (short of memory): the teardown goes on unwatched.
    }
}

ExitWatch::~ExitWatch()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        finished_ = true;
    }
    done_.notify_one();
    if (watch_.joinable())
        watch_.join();
}
