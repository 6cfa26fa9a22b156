// Reads of the host's files (/proc, /sys, /etc, ...) under a root prefix, so that
// a test can point them at a fixture tree. The default root is "/".
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class HostRoot {
  public:
    explicit HostRoot(std::string root = "/");

    // The real path of an absolute host path under this root.
    std::string Path(const std::string& hostPath) const;

    // Whole contents, at most limit bytes; false when the file cannot be read or
    // is larger than the limit.
    bool ReadFile(const std::string& hostPath, std::string& contents,
                  size_t limit = 4 * 1024 * 1024) const;
    // The file's lines without their line feeds; false when it cannot be read.
    bool ReadLines(const std::string& hostPath, std::vector<std::string>& lines) const;
    // Entry names of a directory, without "." and "..", sorted.
    bool ListDirectory(const std::string& hostPath, std::vector<std::string>& names) const;
    // The process ids of /proc, in ascending order.
    std::vector<pid_t> ListProcesses() const;
    // Target of a symbolic link (for /proc/PID/exe and /proc/PID/fd/N).
    bool ReadLink(const std::string& hostPath, std::string& target) const;

  private:
    std::string root_;
};
