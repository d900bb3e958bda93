// A bound on a teardown the program cannot mend: if the guarded part has not finished in time,
// the process ends there with the exit code it would have returned.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class ExitWatch {
public:
    // From now on the process has `limit` to reach the destructor; otherwise a line naming
    // `what` goes to the standard error and the process ends with `exitCode`. Without a thread
    // to be had (short of memory) nothing is watched.
    ExitWatch(std::chrono::milliseconds limit, int exitCode, const char* what);
    ~ExitWatch();
    ExitWatch(const ExitWatch&) = delete;
    ExitWatch& operator=(const ExitWatch&) = delete;

private:
    std::mutex lock_;
    std::condition_variable done_;
    bool finished_ = false;
    std::thread watch_;
};
