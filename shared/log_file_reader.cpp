/*
 * Reads daemon and GUI logs in two formats. A file named like "1-2-3.log" is treated as plain text
 * and split on newlines. Any other file is a chain of records written by FrameLogRecord: a 2-byte
 * little-endian length followed by that many bytes of DoEncryption output. SplitLogRecords cuts
 * the chain apart, and ReadLogFile decrypts each record and lists the ones that come back empty by
 * their 1-based index.
 */
#include "shared/log_file_reader.h"

#include <regex>

#include "os/host_root.h"
#include "shared/file_cipher.h"

// Only the last path component is matched: "Logs/1-2-3.log" matches, while "1_2_3.log" does not.
bool IsEarlierFormatLog(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    static const std::regex pattern("^[0-9]+-[0-9]+-[0-9]+\\.log$");
    return std::regex_match(name, pattern);
}

std::string FrameLogRecord(const std::string& line) {
    std::string cipher = DoEncryption(line);
    // A length of zero is kept for zero-filled runs, and the 2-byte field holds at most 65535, so
    // such text gives an empty string and no record.
    if (cipher.empty() || cipher.size() > 0xFFFF) {
        return std::string();
    }
    std::string record;
    // Low byte first: a length of 300 is written as 0x2C, 0x01.
    record.push_back(static_cast<char>(cipher.size() & 0xFF));
    record.push_back(static_cast<char>((cipher.size() >> 8) & 0xFF));
    return record + cipher;
}

std::vector<std::string> SplitLogRecords(const std::string& file, bool& truncated) {
    std::vector<std::string> records;
    truncated = false;
    size_t offset = 0;
    while (offset + 2 <= file.size()) {
        size_t length = static_cast<unsigned char>(file[offset]) |
                        (static_cast<size_t>(static_cast<unsigned char>(file[offset + 1])) << 8);
        if (length < 1) {
            // Zero lengths: a zero-filled block that a crash left. One damaged
            // (empty) record for the whole run; reading goes on after it.
            while (offset + 2 <= file.size() && file[offset] == '\0' && file[offset + 1] == '\0') {
                offset += 2;
            }
            records.emplace_back();
            continue;
        }
        // A record that runs past the end of the file stops the split. The records before it are
        // kept.
        if (offset + 2 + length > file.size()) {
            truncated = true;
            break;
        }
        records.push_back(file.substr(offset + 2, length));
        offset += 2 + length;
    }
    // A single byte left over cannot hold a length, so it also counts as truncated.
    if (offset < file.size() && offset + 2 > file.size()) {
        truncated = true;
    }
    return records;
}

namespace {
// Debug logs are removed past 3 MiB; end-user logs hold one day.
constexpr size_t kLogFileLimit = 64 * 1024 * 1024;
}  // namespace

bool ReadLogFile(const std::string& path, LogFileContents& contents) {
    contents = LogFileContents();
    std::string bytes;
    if (!ReadWholeFile(path, bytes, kLogFileLimit, LastLink::Refuse)) {
        return false;
    }
    if (IsEarlierFormatLog(path)) {
        size_t start = 0;
        while (start < bytes.size()) {
            // A final newline adds no empty line: "a\nb" gives "a" and "b", and "a\n" gives only
            // "a".
            size_t end = bytes.find('\n', start);
            contents.lines.push_back(
                bytes.substr(start, end == std::string::npos ? end : end - start));
            start = end == std::string::npos ? bytes.size() : end + 1;
        }
        return true;
    }
    const std::vector<std::string> records = SplitLogRecords(bytes, contents.truncated);
    for (size_t i = 0; i < records.size(); ++i) {
        contents.lines.push_back(DoDecryption(records[i]));
        if (contents.lines.back().empty()) {
            // The index is 1-based, counting every record, including empty placeholders for
            // zero-filled runs.
            contents.damaged.push_back(i + 1);
        }
    }
    return true;
}
