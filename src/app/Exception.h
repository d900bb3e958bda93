// The exception family of the program: Exception is shown in the standard error box,
// EAbort is the silent abort that nobody shows.
#pragma once

#include <stdexcept>
#include <string>

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
    // Name of the class, for the runtime's last-resort error box.
    virtual const char* ClassName() const { return "Exception"; }
};

class EAbort : public Exception {
public:
    EAbort() : Exception("Operation aborted") {}
    const char* ClassName() const override { return "EAbort"; }
};

// Message formatting with printf-style placeholders ("%s cannot be made").
std::string Format(const char* format, const std::string& arg);
std::string Format(const char* format, int a, int b, int c);
