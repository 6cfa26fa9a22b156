// The log files' format and its one reader (debug and end-user logs), for the
// log manager, veskctl and the GUI's viewer: an earlier-format file holds
// plain text lines; every other file holds framed, encrypted records.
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

// The 2-byte little-endian length and the ciphertext; empty when the line
// cannot be encrypted.
std::string FrameLogRecord(const std::string& line);
// Splits framed records; stops at a record cut short (truncated is then true).
// A run of zero lengths (a zero-filled block) gives one empty record, which
// cannot be decrypted and so reads as damaged; the records after it are read.
std::vector<std::string> SplitLogRecords(const std::string& file, bool& truncated);

// Whether a file name is of the earlier, plain format ("D-M-YYYY.log").
bool IsEarlierFormatLog(const std::string& path);

// Reads the file at path in its format; false when it cannot be read.
bool ReadLogFile(const std::string& path, LogFileContents& contents);
