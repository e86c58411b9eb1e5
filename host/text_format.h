// printf into a std::string, for the hosts' words.
#ifndef BANDJPEG_HOST_TEXT_FORMAT_H
#define BANDJPEG_HOST_TEXT_FORMAT_H

#include <cstdarg>
#include <cstdio>
#include <string>

// Formats into a stack buffer and returns a copy; the attribute lets the compiler check arguments
// against the format.
inline std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline std::string FormatText(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    // Longer results are cut to 511 characters plus the NUL.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

#endif
