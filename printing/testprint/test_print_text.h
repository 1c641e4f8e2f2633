/*
 * Turns a printf format and its arguments into a string, cut after 511 characters by the fixed
 * buffer.
 */
#pragma once
// printf-style text of the test prints.
#include <cstdarg>
#include <cstdio>
#include <string>

inline std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline std::string Printf(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}
