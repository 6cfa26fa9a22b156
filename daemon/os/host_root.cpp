#include "host_root.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

HostRoot::HostRoot(std::string root) : root_(std::move(root)) {
    while (root_.size() > 1 && root_.back() == '/') {
        root_.pop_back();
    }
}

std::string HostRoot::Path(const std::string& hostPath) const {
    if (root_ == "/" || root_.empty()) {
        return hostPath;
    }
    if (!hostPath.empty() && hostPath[0] == '/') {
        return root_ + hostPath;
    }
    return root_ + "/" + hostPath;
}

bool HostRoot::ReadFile(const std::string& hostPath, std::string& contents, size_t limit) const {
    contents.clear();
    int fd = open(Path(hostPath).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // /proc and /sys files report no size: read to the end.
    char buffer[8192];
    bool ok = true;
    for (;;) {
        ssize_t count = read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            ok = false;
            break;
        }
        if (count == 0) {
            break;
        }
        if (contents.size() + static_cast<size_t>(count) > limit) {
            ok = false;
            break;
        }
        contents.append(buffer, static_cast<size_t>(count));
    }
    close(fd);
    if (!ok) {
        contents.clear();
    }
    return ok;
}

bool HostRoot::ReadLines(const std::string& hostPath, std::vector<std::string>& lines) const {
    lines.clear();
    std::string contents;
    if (!ReadFile(hostPath, contents)) {
        return false;
    }
    size_t start = 0;
    while (start < contents.size()) {
        size_t end = contents.find('\n', start);
        if (end == std::string::npos) {
            end = contents.size();
        }
        lines.push_back(contents.substr(start, end - start));
        start = end + 1;
    }
    return true;
}

bool HostRoot::ListDirectory(const std::string& hostPath, std::vector<std::string>& names) const {
    names.clear();
    std::unique_ptr<DIR, DirCloser> dir(opendir(Path(hostPath).c_str()));
    if (!dir) {
        return false;
    }
    while (dirent* entry = readdir(dir.get())) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(std::move(name));
        }
    }
    std::sort(names.begin(), names.end());
    return true;
}

bool HostRoot::ReadLink(const std::string& hostPath, std::string& target) const {
    target.clear();
    std::string buffer(4096, '\0');
    ssize_t length = readlink(Path(hostPath).c_str(), buffer.data(), buffer.size());
    if (length < 0 || static_cast<size_t>(length) >= buffer.size()) {
        return false;
    }
    buffer.resize(static_cast<size_t>(length));
    target = std::move(buffer);
    return true;
}

std::vector<pid_t> HostRoot::ListProcesses() const {
    std::vector<std::string> entries;
    ListDirectory("/proc", entries);
    std::vector<pid_t> pids;
    for (const std::string& entry : entries) {
        if (!entry.empty() && entry.size() < 10 &&
            std::all_of(entry.begin(), entry.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            pids.push_back(static_cast<pid_t>(std::stol(entry)));
        }
    }
    std::sort(pids.begin(), pids.end());
    return pids;
}
