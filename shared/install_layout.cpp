/*
 * Puts an installation tree under root and group ownership when the daemon starts.
 * PrepareInstallLayout opens the directory and fixes its owners, then makes or opens ConfigFile
 * and Logs through Layout::Folder and hands their descriptors to PrepareConfigFolder and
 * PrepareLogFolder. Every step is tried even after an earlier one fails: Layout::Fail logs with
 * errno and clears the shared ok flag, which becomes the result. Entries are reached through
 * folder descriptors with O_NOFOLLOW and checked with fstat, so a link or a file with a second
 * name is skipped or removed rather than given new owners.
 */
#include "shared/install_layout.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "os/unique_fd.h"

namespace {

// Both the name of the link in ConfigFile/ and the name of the real file in the settings folder.
constexpr const char* kConfigName = "config.xml";

struct Layout {
    // When set, this group gets write access to settings/ and Logs/; when nullopt, those folders
    // are root's alone and gid 0 is used.
    std::optional<gid_t> group;
    // Starts true and only ever goes false; a failure never stops the steps after it.
    bool ok = true;

    void Fail(const std::string& what) {
        // Reads errno, so it must be called straight after the failing call, before anything else
        // can overwrite it.
        syslog(LOG_ERR, "Install layout: %s: %s", what.c_str(), strerror(errno));
        ok = false;
    }

    // A folder of the tree, made when missing, given its owners and mode. The
    // folder is reached without following a link.
    UniqueFd Folder(int parent, const char* name, gid_t gid, mode_t mode) {
        // A new folder starts at 0700 so that only root can reach it until fchown and fchmod below
        // set its final mode; EEXIST is accepted so that an existing folder is reused.
        if (mkdirat(parent, name, 0700) != 0 && errno != EEXIST) {
            Fail(std::string("making ") + name);
            return UniqueFd();
        }
        // O_NOFOLLOW makes a link in the folder's place fail to open instead of reaching its
        // target, and O_DIRECTORY rejects anything that is not a folder.
        UniqueFd fd(openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd) {
            Fail(std::string("opening ") + name);
            return UniqueFd();
        }
        // The owner is always root. When fchown fails, || skips fchmod, but the descriptor is
        // still returned so the caller goes on.
        if (fchown(fd.get(), 0, gid) != 0 || fchmod(fd.get(), mode) != 0) {
            Fail(std::string("setting the owners of ") + name);
        }
        return fd;
    }

    // The regular file name in folder, reached without following a link and
    // with no other name (a hard link to a file elsewhere would hand that file
    // the owners given here); an invalid descriptor for anything else.
    static UniqueFd RegularFile(int folder, const char* name) {
        // O_NONBLOCK keeps an open of a FIFO from waiting for a writer. Read-only access is
        // enough, because fchown and fchmod only need the descriptor.
        UniqueFd fd(openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat info;
        // A failed open falls through and returns the invalid fd as it is; an open entry that is
        // not a regular file, or that has more than one name, is closed and rejected.
        if (fd && (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1)) {
            return UniqueFd();
        }
        return fd;
    }

    // A uid of (uid_t)-1 leaves the owner as it is and changes only the group and mode.
    void SetOwners(int fd, uid_t uid, gid_t gid, mode_t mode, const std::string& what) {
        if (fchown(fd, uid, gid) != 0 || fchmod(fd, mode) != 0) {
            Fail("setting the owners of " + what);
        }
    }

    // Removes an entry that no writer may use (a link, a FIFO, a planted file).
    void Remove(int folder, const char* name, const std::string& what) {
        // A flag of 0 unlinks only non-folders. ENOENT counts as success, because the entry is
        // already gone.
        if (unlinkat(folder, name, 0) != 0 && errno != ENOENT) {
            Fail("removing " + what);
        }
    }
};

// The listing works on a dup because fdopendir takes over its descriptor and closedir closes it,
// which leaves the caller's descriptor open. When the dup or fdopendir fails, the result is an
// empty list.
std::vector<std::string> EntriesOf(int folder) {
    std::vector<std::string> names;
    int copy = dup(folder);
    DIR* listing = copy >= 0 ? fdopendir(copy) : nullptr;
    if (listing == nullptr) {
        if (copy >= 0) {
            close(copy);
        }
        return names;
    }
    // The dup shares its file offset with the original, so an earlier listing of the same folder
    // could have left it at the end.
    rewinddir(listing);
    while (dirent* entry = readdir(listing)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(listing);
    return names;
}

// Matches "config.xml." followed by exactly six characters, for example "config.xml.a1B2c3" (11 +
// 6 = 17). Only the length and the prefix are checked.
bool IsTemporaryOfConfig(const std::string& name) {
    const std::string prefix = std::string(kConfigName) + ".";
    return name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0;
}

// ConfigFile/: root's files, the configuration's link, and the settings folder.
void PrepareConfigFolder(Layout& layout, int configFolder) {
    const gid_t gid = layout.group.value_or(0);
    // 02770 sets the set-group-id bit, so files made in settings/ get the group.
    UniqueFd settings =
        layout.Folder(configFolder, kSettingsFolder, gid, layout.group ? 02770 : 0700);
    // Without a settings folder, nothing else in ConfigFile/ is touched: no link is made and the
    // files keep their owners.
    if (!settings) {
        return;
    }
    // An earlier installation's configuration moves into the settings folder.
    struct stat info;
    if (fstatat(configFolder, kConfigName, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISREG(info.st_mode)) {
            // A regular config.xml is an earlier layout's configuration. The rename replaces any
            // settings/config.xml that is already there.
            if (renameat(configFolder, kConfigName, settings.get(), kConfigName) != 0) {
                layout.Fail("moving the configuration into the settings folder");
            }
        } else {
            // The buffer is zeroed and readlinkat is given at most 255 bytes. readlinkat fails on
            // an entry that is not a link, so such an entry is removed just like a link to any
            // other target.
            char target[256] = {};
            ssize_t length = readlinkat(configFolder, kConfigName, target, sizeof target - 1);
            if (length < 0 ||
                std::string(target, static_cast<size_t>(length)) != kConfigLinkTarget) {
                layout.Remove(configFolder, kConfigName, "ConfigFile/config.xml");
            }
        }
    }
    // EEXIST means the correct link survived the checks above, so repeated starts stay quiet.
    if (symlinkat(kConfigLinkTarget, configFolder, kConfigName) != 0 && errno != EEXIST) {
        layout.Fail("linking the configuration");
    }
    // The files the daemon trusts: root's, and written by root only.
    for (const std::string& name : EntriesOf(configFolder)) {
        if (name == kSettingsFolder || name == kConfigName) {
            continue;
        }
        // Entries that are not regular files, or that have more than one name, are left untouched
        // here.
        UniqueFd file = Layout::RegularFile(configFolder, name.c_str());
        if (file && fstat(file.get(), &info) == 0) {
            // Masking with 0755 clears group and other write plus the setuid, setgid and sticky
            // bits. For example, 0666 becomes 0644.
            layout.SetOwners(file.get(), 0, 0, info.st_mode & 0755, "ConfigFile/" + name);
        }
    }
    // The settings folder: the configuration, and nothing left half-written.
    for (const std::string& name : EntriesOf(settings.get())) {
        if (name == kConfigName) {
            UniqueFd file = Layout::RegularFile(settings.get(), name.c_str());
            // A link, FIFO or hard link under the configuration's name cannot be opened here and
            // is removed.
            if (!file) {
                layout.Remove(settings.get(), name.c_str(), "a planted configuration");
            } else {
                // The owner stays as it is, which may be a member that replaced the file. Only the
                // group and mode are set.
                layout.SetOwners(file.get(), static_cast<uid_t>(-1), gid,
                                 layout.group ? 0660 : 0600, "the configuration");
            }
        } else if (IsTemporaryOfConfig(name)) {
            // Other names, such as "notes", are kept.
            layout.Remove(settings.get(), name.c_str(), "a leftover temporary file");
        }
    }
}

// Logs/: the daemon's debug log root's alone, the GUI's logs the group's.
void PrepareLogFolder(Layout& layout, int logFolder) {
    const gid_t gid = layout.group.value_or(0);
    for (const std::string& name : EntriesOf(logFolder)) {
        struct stat info;
        // Entries that cannot be stat'd, and subfolders, are skipped.
        if (fstatat(logFolder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            S_ISDIR(info.st_mode)) {
            continue;
        }
        UniqueFd file = Layout::RegularFile(logFolder, name.c_str());
        const bool daemonLog = name == "Debug.log";
        // A Debug.log not owned by root was not written by the daemon and is removed, as is any
        // link, FIFO or hard-linked file.
        if (!file || (daemonLog && info.st_uid != 0)) {
            layout.Remove(logFolder, name.c_str(), "Logs/" + name);
        } else if (daemonLog) {
            layout.SetOwners(file.get(), 0, gid, 0600, "Logs/" + name);
        } else {
            // A GUI log keeps the member as its owner.
            layout.SetOwners(file.get(), static_cast<uid_t>(-1), gid, layout.group ? 0660 : 0600,
                             "Logs/" + name);
        }
    }
}

}  // namespace

std::optional<gid_t> FindProductGroup() {
    group entry;
    group* found = nullptr;
    char buffer[4096];
    // getgrnam_r returns 0 with found null when the group does not exist. A nonzero return, for
    // example ERANGE when the 4096-byte buffer is too small, also gives nullopt.
    if (getgrnam_r(kProductGroup, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
        return found->gr_gid;
    }
    return std::nullopt;
}

bool PrepareInstallLayout(const std::string& installDir, std::optional<gid_t> group) {
    Layout layout;
    layout.group = group;
    // Unlike the folders below it, the installation directory is opened by path, and a link there
    // is followed.
    UniqueFd install(open(installDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat info;
    if (!install || fstat(install.get(), &info) != 0) {
        layout.Fail("opening " + installDir);
        return false;
    }
    // For example, a directory at 0777 becomes 0755.
    layout.SetOwners(install.get(), 0, 0, info.st_mode & 0755, installDir);
    UniqueFd configFolder = layout.Folder(install.get(), "ConfigFile", 0, 0755);
    if (configFolder) {
        PrepareConfigFolder(layout, configFolder.get());
    }
    // 03770 is set-group-id plus sticky: new logs get the group, and a member can remove or rename
    // only its own files.
    UniqueFd logFolder =
        layout.Folder(install.get(), "Logs", layout.group.value_or(0), layout.group ? 03770 : 0700);
    if (logFolder) {
        PrepareLogFolder(layout, logFolder.get());
    }
    return layout.ok;
}
