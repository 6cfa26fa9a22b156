/*
 * Implements FileHelper's stream access, in which every read and write starts again at the start
 * of the file. ReplaceFileAtomically writes a temporary file beside the target, flushes it,
 * renames it over the target and then flushes the directory.
 */
#include "shared/file_helper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os/host_root.h"
#include "os/unique_fd.h"

FileHelper::FileHelper(const char* path, const char* mode)
    : file_(path != nullptr ? fopen(path, mode) : nullptr) {}

long FileHelper::GetFileSize() {
    if (!file_ || fseek(file_.get(), 0, SEEK_END) != 0) {
        return -1;
    }
    long size = ftell(file_.get());
    // The size is found by seeking to the end, so the position is put back at the start for the
    // next read.
    return fseek(file_.get(), 0, SEEK_SET) == 0 ? size : -1;
}

int FileHelper::ReadData(void* buffer, size_t count) {
    if (!file_ || fseek(file_.get(), 0, SEEK_SET) != 0) {
        return -1;
    }
    return fread(buffer, 1, count, file_.get()) == count ? 0 : -1;
}

int FileHelper::WriteData(const void* buffer, size_t count) {
    if (!file_ || fseek(file_.get(), 0, SEEK_SET) != 0) {
        return -1;
    }
    return fwrite(buffer, 1, count, file_.get()) == count ? 0 : -1;
}

bool FileHelper::ReadEntireFile(std::string& contents) {
    contents.clear();
    long size = GetFileSize();
    if (size < 0) {
        return false;
    }
    contents.resize(static_cast<size_t>(size));
    // An empty file reads as success with empty contents.
    if (size > 0 && ReadData(contents.data(), contents.size()) != 0) {
        contents.clear();
        return false;
    }
    return true;
}

bool FileHelper::Sync() {
    return file_ && fflush(file_.get()) == 0 && fsync(fileno(file_.get())) == 0;
}

bool ReplaceFileAtomically(const std::string& linkOrPath, const std::string& bytes) {
    // The installation's configuration is a link into the folder that the GUI
    // may write; whatever that folder holds under the name is replaced, never
    // followed.
    const std::string path = FollowOneLink(linkOrPath);
    size_t slash = path.rfind('/');
    // The trailing slash is kept; a bare name uses the current directory.
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string temporary = path + ".XXXXXX";
    // The temporary file sits in the target's directory, so the rename stays within one
    // filesystem.
    int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat old;
    mode_t mode =
        lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) ? (old.st_mode & 0777) : 0644;
    bool ok = fchmod(fd, mode) == 0;
    size_t written = 0;
    while (ok && written < bytes.size()) {
        ssize_t count = write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // A write of zero bytes ends the loop as a failure instead of looping forever.
        ok = count > 0;
        written += ok ? static_cast<size_t>(count) : 0;
    }
    ok = ok && fsync(fd) == 0;
    // The descriptor is closed even after an earlier failure, and a failed close also fails the
    // replace.
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        unlink(temporary.c_str());
        return false;
    }
    // The rename itself must reach the disk too.
    UniqueFd dirFd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd) {
        // A failed directory sync is ignored; the new contents are already in place.
        fsync(dirFd.get());
    }
    return true;
}
