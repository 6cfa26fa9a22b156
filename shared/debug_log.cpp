#include "debug_log.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace {

const char* LevelName(DebugLevel level) {
    switch (level) {
        case DEBUG_INFO:
            return "Info";
        case DEBUG_WARNING:
            return "Warning";
        case DEBUG_ERROR:
            return "Error";
    }
    return "Info";
}

}  // namespace

void WriteDebugLine(DebugLevel level, const char* function, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int length = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<size_t>(length) + 1);
        vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<size_t>(length));
    }
    va_end(again);
    // The system's texts end in blanks and line feeds of their own; one line each.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    // One call, so lines of different threads do not interleave.
    fprintf(stderr, "%s %s: %s\n", LevelName(level), function, text.c_str());
}
