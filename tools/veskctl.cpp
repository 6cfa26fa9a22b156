// veskctl: the administrator's and support staff's tool for the installation's
// files.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "file_cipher.h"
#include "log_manager.h"

namespace {

constexpr int kBadUsage = 2;

void PrintUsage(FILE* out) {
    fprintf(out,
            "usage: veskctl COMMAND [ARGS]\n"
            "\n"
            "commands:\n"
            "  log FILE   print the records of a debug log (Debug.log, UIDebug.log) or an\n"
            "             end-user log (D_M_YYYY.log, or the earlier D-M-YYYY.log), one line\n"
            "             each; damaged records are reported on standard error and skipped\n");
}

// One record, one line: the record's own line feeds are shown as "\n".
void PrintRecordLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) {
        text.pop_back();
    }
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            line += "\\n";
        } else {
            line.push_back(c);
        }
    }
    printf("%s\n", line.c_str());
}

bool IsEarlierFormat(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    static const std::regex pattern("^[0-9]+-[0-9]+-[0-9]+\\.log$");
    return std::regex_match(name, pattern);
}

int PrintLog(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fprintf(stderr, "veskctl: cannot read %s: %s\n", path.c_str(), strerror(errno));
        return 1;
    }
    std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (IsEarlierFormat(path)) {
        size_t start = 0;
        while (start < contents.size()) {
            size_t end = contents.find('\n', start);
            PrintRecordLine(contents.substr(start, end == std::string::npos ? end : end - start));
            start = end == std::string::npos ? contents.size() : end + 1;
        }
        return 0;
    }
    bool truncated = false;
    std::vector<std::string> records = SplitLogRecords(contents, truncated);
    int status = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        std::string plain = DoDecryption(records[i]);
        if (plain.empty()) {
            fprintf(stderr, "veskctl: %s: record %zu is damaged, skipped\n", path.c_str(), i + 1);
            status = 1;
            continue;
        }
        PrintRecordLine(plain);
    }
    if (truncated) {
        fprintf(stderr, "veskctl: %s: record %zu is cut short, not read\n", path.c_str(),
                records.size() + 1);
        status = 1;
    }
    return status;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 2 || strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0 ||
        strcmp(argv[1], "help") == 0) {
        PrintUsage(argc < 2 ? stderr : stdout);
        return argc < 2 ? kBadUsage : 0;
    }
    const std::string command = argv[1];
    if (command == "log" && argc == 3) {
        return PrintLog(argv[2]);
    }
    fprintf(stderr, "veskctl: bad usage\n");
    PrintUsage(stderr);
    return kBadUsage;
}
