/*
 * Holds two independent INI readers. The buffer reader walks the bytes line by line, drops a
 * carriage return and everything from the first ";", skips over-long lines, and hands the rest to
 * ParseBufLine, which tracks the current section across calls. The file reader loads the whole
 * file through ReadWholeFile with size and link limits. ini_parse_text then reads cut lines,
 * strips a byte-order mark, treats indented lines as continuations of the last name, and records
 * the first line whose handler or syntax failed.
 */
#include "host/ini_reader.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "os/host_root.h"

namespace {

constexpr size_t kBufLineLimit = 4096;  // a logical line this long is skipped
// The largest name or value, after trimming, that ParseBufLine reports.
constexpr size_t kBufPartLimit = 4095;

// Trims only spaces and tabs, unlike LeftStrip and RightStrip, which remove any isspace character.
std::string TrimBlanks(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) {
        return std::string();
    }
    size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

std::string LeftStrip(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    return text.substr(i);
}

std::string RightStrip(std::string text) {
    while (!text.empty() && isspace(static_cast<unsigned char>(text.back()))) {
        text.pop_back();
    }
    return text;
}

void ParseBufLine(const std::string& line, std::string& section, IniBufHandler handler,
                  void* user) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) {
        return;
    }
    // A header takes the text up to the first "]" and ignores the rest of the line. Leading blanks
    // inside it stay, so "[ A \t]" names " A". An empty or unclosed header leaves the section
    // unchanged.
    if (line[start] == '[') {
        size_t close = line.find(']', start + 1);
        if (close == std::string::npos) {
            return;
        }
        std::string name = line.substr(start + 1, close - start - 1);
        size_t last = name.find_last_not_of(" \t");
        name = last == std::string::npos ? std::string() : name.substr(0, last + 1);
        if (name.empty()) {
            return;
        }
        section = name;
        handler(section.c_str(), nullptr, nullptr, user);
        return;
    }
    size_t equals = line.find('=', start);
    if (equals == std::string::npos) {
        return;
    }
    std::string name = TrimBlanks(line.substr(start, equals - start));
    std::string value = TrimBlanks(line.substr(equals + 1));
    if (name.empty() || value.empty() || name.size() > kBufPartLimit ||
        value.size() > kBufPartLimit) {
        return;
    }
    handler(section.c_str(), name.c_str(), value.c_str(), user);
}

// Position of the section's "]", or npos when missing or behind an inline comment.
size_t FindSectionEnd(const std::string& text) {
    // Scanning starts at 1 because index 0 holds "[", which also keeps text[i - 1] in range.
    for (size_t i = 1; i < text.size(); ++i) {
        if (text[i] == ']') {
            return i;
        }
        if (text[i] == ';' && isspace(static_cast<unsigned char>(text[i - 1]))) {
            return std::string::npos;
        }
    }
    return std::string::npos;
}

// A ";" cuts the value only when whitespace comes before it: "abc ; c" becomes "abc ", while "1;x"
// stays whole.
std::string CutValueComment(const std::string& value) {
    for (size_t i = 1; i < value.size(); ++i) {
        if (value[i] == ';' && isspace(static_cast<unsigned char>(value[i - 1]))) {
            return value.substr(0, i);
        }
    }
    return value;
}

// The next line of text from position at (its line feed dropped, cut at
// kIniFileLineLimit); false at the end.
bool ReadLine(const std::string& text, size_t& at, std::string& line) {
    if (at >= text.size()) {
        return false;
    }
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end;
    line.assign(text, at, std::min(end - at, kIniFileLineLimit));
    // Moving past the real line feed drops the part of a long line beyond the cut, instead of
    // reading it as a new line.
    at = end + 1;
    return true;
}

}  // namespace

void ini_parse_buf(const char* buffer, size_t length, IniBufHandler handler, void* user) {
    if (buffer == nullptr || handler == nullptr) {
        return;
    }
    std::string section;
    size_t start = 0;
    while (start < length) {
        size_t end = start;
        while (end < length && buffer[end] != '\n') {
            ++end;
        }
        std::string line(buffer + start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        size_t comment = line.find(';');
        if (comment != std::string::npos) {
            line.resize(comment);
        }
        // The length test comes after the comment cut, so a long line with an early ";" is still
        // read.
        if (line.size() < kBufLineLimit) {
            ParseBufLine(line, section, handler, user);
        }
        start = end + 1;
    }
}

int ini_parse_file(const char* filename, IniFileHandler handler, void* user) {
    // A user's file: never a link at its last step, a device or a FIFO, and
    // never more than kIniFileSizeLimit, so no file planted there can block or
    // flood the reader.
    std::string text;
    if (filename == nullptr ||
        !ReadWholeFile(filename, text, kIniFileSizeLimit, LastLink::Refuse)) {
        return -1;
    }
    return ini_parse_text(text, handler, user);
}

int ini_parse_text(const std::string& text, IniFileHandler handler, void* user) {
    size_t at = 0;
    std::string section;
    std::string previousName;
    std::string line;
    int lineNumber = 0;
    int firstError = 0;
    while (ReadLine(text, at, line)) {
        ++lineNumber;
        if (lineNumber == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) {
            line.erase(0, 3);
        }
        std::string start = RightStrip(LeftStrip(line));
        // Indentation is judged on the raw line, before stripping.
        bool indented =
            !start.empty() && line.size() > 0 && isspace(static_cast<unsigned char>(line[0]));
        int result = 1;
        // Comment lines are tested first, so an indented ";" or "#" line is never a continuation.
        if (start.empty() || start[0] == ';' || start[0] == '#') {
            continue;
        } else if (indented && !previousName.empty()) {
            result = handler(user, section.c_str(), previousName.c_str(), start.c_str());
        } else if (start[0] == '[') {
            size_t end = FindSectionEnd(start);
            if (end == std::string::npos) {
                // An unclosed header is an error and keeps both the section and the last name.
                result = 0;
            } else {
                // A 400-byte section name is cut to 255 bytes. Clearing previousName keeps an
                // indented line after a header from continuing the key above it.
                section = start.substr(1, std::min(end - 1, kIniFileNameLimit));
                previousName.clear();
                continue;
            }
        } else {
            // A "=" wins over ":", so in "a:b=c" the name is "a:b".
            size_t separator = start.find('=');
            if (separator == std::string::npos) {
                separator = start.find(':');
            }
            if (separator == std::string::npos) {
                result = 0;
            } else {
                std::string name = RightStrip(start.substr(0, separator));
                std::string value =
                    RightStrip(CutValueComment(LeftStrip(start.substr(separator + 1))));
                previousName = name.substr(0, kIniFileNameLimit);
                result = handler(user, section.c_str(), previousName.c_str(), value.c_str());
            }
        }
        if (result == 2) {
            break;
        }
        if (result == 0 && firstError == 0) {
            firstError = lineNumber;
        }
    }
    return firstError;
}
