#include "log_file_reader.h"

#include <regex>

#include "file_cipher.h"
#include "host_root.h"
#include "log_manager.h"

bool IsEarlierFormatLog(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    static const std::regex pattern("^[0-9]+-[0-9]+-[0-9]+\\.log$");
    return std::regex_match(name, pattern);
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
            contents.damaged.push_back(i + 1);
        }
    }
    return true;
}
