// The two INI readers: one over a buffer (the application configuration) and
// one over a file (the browsers' INI files). Neither has a line or name limit
// that input can overrun: what does not fit is skipped or cut.
#pragma once

#include <cstddef>
#include <string>

// Handler of the buffer reader: section ("" before the first header), name and
// value (both null for a section header), user pointer. Its result is ignored.
using IniBufHandler = void (*)(const char* section, const char* name, const char* value,
                               void* user);

// A line ends at a line feed (a carriage return before it is dropped) and a ";"
// starts a comment to the end of the line. A line of 4096 bytes or more is
// skipped. "[name]" sets the section (trailing blanks of the name removed);
// "name = value" is reported with both parts trimmed of blanks and tabs, and
// ignored when either is empty.
void ini_parse_buf(const char* buffer, size_t length, IniBufHandler handler, void* user);

// Handler of the file reader: 0 marks an error in this line (reading goes on),
// 2 stops reading at once, anything else goes on.
using IniFileHandler = int (*)(void* user, const char* section, const char* name,
                               const char* value);

// 0 on success, -1 when the file cannot be read (not a regular file, a link,
// larger than kIniFileSizeLimit), else the number of the first line with an
// error.
int ini_parse_file(const char* filename, IniFileHandler handler, void* user);
// The same rules over text in memory: 0, or the number of the first line with
// an error.
int ini_parse_text(const std::string& text, IniFileHandler handler, void* user);

// Limits of the file reader: longer lines are cut (the rest of the line is
// dropped), longer sections and names are cut.
constexpr size_t kIniFileLineLimit = 4095;
constexpr size_t kIniFileNameLimit = 255;
constexpr size_t kIniFileSizeLimit = 1024 * 1024;
