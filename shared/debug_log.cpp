/*
 * Formats a printf-style debug line and routes it by program. The tool writes nothing. Any other
 * program prints one line to standard error while no log folder is known. Otherwise the daemon
 * hands the line to its own debug log and every other program hands it to the UI's debug log.
 */
#include "shared/debug_log.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>

#include "shared/install_paths.h"
#include "shared/log_manager.h"

void WriteDebugLine(DebugLevel level, const char* function, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    // The first pass only measures the text and consumes args, so the copy does the real
    // formatting; the extra byte for the terminator is cut off afterwards.
    int length = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<size_t>(length) + 1);
        vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<size_t>(length));
    }
    va_end(again);

    if (LogManager::program() == LogProgram::Tool) {
        return;
    }
    if (GetLogDir().empty()) {
        // Before the installation's paths are known there is no log to write:
        // standard error, one call so lines of threads do not interleave.
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
            text.pop_back();
        }
        fprintf(stderr, "%d %s: %s\n", static_cast<int>(level), function, text.c_str());
        return;
    }
    _S_DEBUG_MSG msg;
    LogManager::getCurrentTime(msg.szTime);
    msg.nLevel = level;
    msg.function = function != nullptr ? function : "";
    msg.text = std::move(text);
    if (LogManager::program() == LogProgram::Daemon) {
        LogManager::logDebugUserMsg(msg);
    } else {
        LogManager::logUIDebugUserMsg(msg);
    }
}
