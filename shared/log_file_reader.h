// The one reader of the log files (debug and end-user), for the log manager,
// veskctl and the GUI's viewer: an earlier-format file holds plain text lines;
// every other file holds framed, encrypted records (log_manager.h).
#pragma once

#include <string>
#include <vector>

struct LogFileContents {
    // One entry per line or record, in file order; a record that cannot be
    // decrypted is an empty entry (and counted in damaged).
    std::vector<std::string> lines;
    std::vector<size_t> damaged;  // 1-based numbers of the records that could not be decrypted
    bool truncated = false;       // the last record is cut short (not read)
};

// Whether a file name is of the earlier, plain format ("D-M-YYYY.log").
bool IsEarlierFormatLog(const std::string& path);

// Reads the file at path in its format; false when it cannot be read.
bool ReadLogFile(const std::string& path, LogFileContents& contents);
