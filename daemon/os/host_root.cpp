/*
 * Reads files, directories, symbolic links and /proc below a configurable root directory, so the
 * same lookups can run against the live system ("/") or a copied tree. HostRoot joins each host
 * path onto its root; ReadLines, the process list, command lines and socket descriptors are built
 * on ReadFile, ListDirectory and ReadLink. The free functions parse /proc link targets and status
 * lines; ExecutableOf and EffectiveUidOf take a HostRoot, while RunsFileAt reads the live /proc
 * directly.
 */
#include "os/host_root.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "os/unique_fd.h"

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

// The pieces between the separators; a last separator ends the last piece.
std::vector<std::string> SplitAt(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos) {
            end = text.size();
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string& contents, size_t limit, LastLink last) {
    contents.clear();
    // O_NONBLOCK keeps the open from hanging on a FIFO, which the S_ISREG check then rejects; with
    // LastLink::Refuse, a final symbolic link makes the open fail.
    const int flags =
        O_RDONLY | O_CLOEXEC | O_NONBLOCK | (last == LastLink::Refuse ? O_NOFOLLOW : 0);
    UniqueFd fd(open(path.c_str(), flags));
    struct stat info;
    if (!fd || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    char buffer[8192];
    for (;;) {
        ssize_t count = read(fd.get(), buffer, sizeof buffer);
        if (count < 0) {
            // A read interrupted by a signal is retried; any other error clears what was read so
            // far.
            if (errno == EINTR) {
                continue;
            }
            contents.clear();
            return false;
        }
        if (count == 0) {
            return true;
        }
        // The limit is on the whole file: going past it clears contents and fails rather than
        // returning a truncated prefix.
        if (contents.size() + static_cast<size_t>(count) > limit) {
            contents.clear();
            return false;
        }
        contents.append(buffer, static_cast<size_t>(count));
    }
}

std::string FollowOneLink(const std::string& path) {
    char target[PATH_MAX];
    ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
    // A path that is not a link, or cannot be read, comes back unchanged.
    if (length <= 0) {
        return path;
    }
    std::string link(target, static_cast<size_t>(length));
    if (link[0] == '/') {
        return link;
    }
    size_t slash = path.rfind('/');
    // A relative target is resolved against the link's own directory, so "/a/b/l" pointing to "c"
    // gives "/a/b/c".
    return slash == std::string::npos ? link : path.substr(0, slash + 1) + link;
}

bool SocketInodeOfLink(const std::string& target, unsigned long& inode) {
    const char prefix[] = "socket:[";
    const size_t length = sizeof prefix - 1;
    // Example: "socket:[12345]" gives 12345; "socket:[]" fails the length test, and anything other
    // than digits inside the brackets is refused.
    if (target.size() <= length + 1 || target.compare(0, length, prefix) != 0 ||
        target.back() != ']') {
        return false;
    }
    const std::string digits = target.substr(length, target.size() - length - 1);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    inode = strtoul(digits.c_str(), nullptr, 10);
    return true;
}

HostRoot::HostRoot() : root_("/"), users_(UserDatabase::System) {}

HostRoot::HostRoot(std::string root, UserDatabase users) : root_(std::move(root)), users_(users) {
    // Trailing slashes are trimmed so that Path never produces "//", but a root of "/" is kept as
    // it is.
    while (root_.size() > 1 && root_.back() == '/') {
        root_.pop_back();
    }
}

std::string HostRoot::Path(const std::string& hostPath) const {
    // Example: root "/srv/copy" turns "/etc/passwd" into "/srv/copy/etc/passwd" and "proc" into
    // "/srv/copy/proc".
    if (root_ == "/" || root_.empty()) {
        return hostPath;
    }
    if (!hostPath.empty() && hostPath[0] == '/') {
        return root_ + hostPath;
    }
    return root_ + "/" + hostPath;
}

bool HostRoot::ReadFile(const std::string& hostPath, std::string& contents, size_t limit) const {
    return ReadWholeFile(Path(hostPath), contents, limit);
}

bool HostRoot::ReadLines(const std::string& hostPath, std::vector<std::string>& lines) const {
    lines.clear();
    std::string contents;
    if (!ReadFile(hostPath, contents)) {
        return false;
    }
    lines = SplitAt(contents, '\n');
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
    // A target that fills the whole 4096-byte buffer may have been cut short by readlink, so it is
    // refused rather than returned.
    if (length < 0 || static_cast<size_t>(length) >= buffer.size()) {
        return false;
    }
    buffer.resize(static_cast<size_t>(length));
    target = std::move(buffer);
    return true;
}

std::vector<pid_t> HostRoot::ListProcesses() const {
    std::vector<std::string> entries;
    // A /proc that cannot be listed gives an empty process list, not an error.
    ListDirectory("/proc", entries);
    std::vector<pid_t> pids;
    for (const std::string& entry : entries) {
        // Only names made entirely of digits, at most nine of them, are taken, so std::stol cannot
        // overflow and entries such as "self" are skipped.
        if (!entry.empty() && entry.size() < 10 &&
            std::all_of(entry.begin(), entry.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            pids.push_back(static_cast<pid_t>(std::stol(entry)));
        }
    }
    std::sort(pids.begin(), pids.end());
    return pids;
}

bool HostRoot::ReadCommandLine(pid_t pid, std::vector<std::string>& arguments) const {
    arguments.clear();
    std::string text;
    // An empty cmdline, which /proc shows for kernel threads, counts as failure; splitting at NUL
    // turns the final terminator into the end of the last argument, not an extra empty one.
    if (!ReadFile("/proc/" + std::to_string(pid) + "/cmdline", text) || text.empty()) {
        return false;
    }
    arguments = SplitAt(text, '\0');
    return true;
}

std::vector<std::pair<std::string, unsigned long>> HostRoot::SocketDescriptors(pid_t pid) const {
    std::vector<std::pair<std::string, unsigned long>> sockets;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    std::vector<std::string> fds;
    ListDirectory(dir, fds);
    for (const std::string& fd : fds) {
        std::string target;
        unsigned long inode = 0;
        if (ReadLink(dir + "/" + fd, target) && SocketInodeOfLink(target, inode)) {
            sockets.emplace_back(fd, inode);
        }
    }
    return sockets;
}

std::string ExecutableOf(const HostRoot& host, pid_t pid) {
    std::string target;
    if (!host.ReadLink("/proc/" + std::to_string(pid) + "/exe", target)) {
        return std::string();
    }
    // The kernel appends " (deleted)" to a link target whose file was unlinked; it is stripped so
    // the path still names the program.
    const std::string deleted = " (deleted)";
    if (target.size() > deleted.size() &&
        target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0) {
        target.resize(target.size() - deleted.size());
    }
    return target;
}

bool RunsFileAt(pid_t pid, const std::string& path) {
    struct stat running;
    struct stat file;
    // The two are compared by device and inode, not by name, so a hard link or another path to the
    // same file matches; this reads the live /proc and not the HostRoot.
    return stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &running) == 0 &&
           stat(path.c_str(), &file) == 0 && running.st_dev == file.st_dev &&
           running.st_ino == file.st_ino;
}

bool EffectiveUidOf(const HostRoot& host, pid_t pid, uid_t& uid) {
    std::vector<std::string> lines;
    if (!host.ReadLines("/proc/" + std::to_string(pid) + "/status", lines)) {
        return false;
    }
    for (const std::string& line : lines) {
        if (line.compare(0, 4, "Uid:") == 0) {
            char* end = nullptr;
            // The "Uid:" line lists the real, effective, saved and filesystem ids; the first
            // strtoul skips the real id and the second reads the effective one.
            strtoul(line.c_str() + 4, &end, 10);
            unsigned long effective = strtoul(end, &end, 10);
            uid = static_cast<uid_t>(effective);
            return true;
        }
    }
    return false;
}
