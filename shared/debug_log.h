// Debug lines of every program. Each function reports its entry, its exit and
// its failures through VESK_DEBUG; the line carries the function's name.
#pragma once

enum DebugLevel : int {
    DEBUG_INFO = 1,
    DEBUG_WARNING = 2,
    DEBUG_ERROR = 3,
};

void WriteDebugLine(DebugLevel level, const char* function, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

#define VESK_DEBUG(level, ...) WriteDebugLine((level), __func__, __VA_ARGS__)
