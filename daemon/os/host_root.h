// Reads of the host's files (/proc, /sys, /etc, ...) under a root prefix, so that
// a test can point them at a fixture tree. The default root is "/".
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

// Whether a read follows a symbolic link at the last step of a path.
enum class LastLink { Follow, Refuse };

// The whole contents of the regular file at path, at most limit bytes (/proc
// and /sys files report no size: read to the end); false when it cannot be
// read, is larger than the limit or is not a regular file. A FIFO or a device
// planted where a file is expected is refused without waiting on it. The one
// whole-file reader of the programs.
bool ReadWholeFile(const std::string& path, std::string& contents, size_t limit = 4 * 1024 * 1024,
                   LastLink last = LastLink::Follow);

// Where a path leads one link deep: the target of path when path is a symbolic
// link (a relative target taken from path's folder), else path itself. With
// LastLink::Refuse after it, a file reached through a link of the
// installation's own leads no further, whatever a folder's writers put there.
std::string FollowOneLink(const std::string& path);

// The socket inode a descriptor's link target names ("socket:[12345]").
bool SocketInodeOfLink(const std::string& target, unsigned long& inode);

// Where the users and groups come from.
enum class UserDatabase {
    System,  // the system's databases through NSS (the machine's real root)
    Files,   // etc/passwd under the root (a fixture tree)
};

class HostRoot {
  public:
    // The machine itself: files under "/", users through NSS.
    HostRoot();
    // A tree under root; users from its etc/passwd unless told otherwise.
    explicit HostRoot(std::string root, UserDatabase users = UserDatabase::Files);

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
    // A process's arguments (its /proc/PID/cmdline split at the NULs); false for
    // a process that is gone or a kernel thread (no arguments).
    bool ReadCommandLine(pid_t pid, std::vector<std::string>& arguments) const;
    // A process's socket descriptors: (descriptor name, socket inode), in
    // descriptor-name order.
    std::vector<std::pair<std::string, unsigned long>> SocketDescriptors(pid_t pid) const;

    UserDatabase users() const { return users_; }

  private:
    std::string root_;
    UserDatabase users_;
};

// The path of a process's executable (a replaced file keeps its path); empty
// when it cannot be read.
std::string ExecutableOf(const HostRoot& host, pid_t pid);

// Whether the process runs the very file at path in this process's view of
// the machine (the kernel's stat of /proc/PID/exe and of the path give one
// device and inode): not another file that a chroot, a namespace's mount or a
// replacement shows under that path.
bool RunsFileAt(pid_t pid, const std::string& path);

// A process's effective user id (from its status); false when it cannot be read.
bool EffectiveUidOf(const HostRoot& host, pid_t pid, uid_t& uid);
