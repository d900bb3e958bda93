/*
 * Builds messages, by hand for a string and through snprintf for integers.
 */
#include "app/Exception.h"

#include <cstdio>

std::string Format(const char* format, const std::string& arg)
{
    std::string out;
    for (const char* p = format; *p; ++p) {
        // Every %s gets the same arg.
        if (p[0] == '%' && p[1] == 's') {
            out += arg;
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

std::string Format(const char* format, int a, int b, int c)
{
    char buf[256];
    // Longer results are cut to 255 characters.
    std::snprintf(buf, sizeof buf, format, a, b, c);
    return buf;
}
