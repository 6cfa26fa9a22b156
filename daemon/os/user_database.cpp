/*
 * Reads the host's password database and utmp login sessions, each call choosing by host.users()
 * between the system's own lookups and the files under the HostRoot. In fixture mode UserNameOf
 * and FindUserIdentity scan the list that ReadPasswordDatabase returns, so they see only what that
 * file holds. The only shared state is the lock around the process-wide getpwent scan.
 */
#include "os/user_database.h"

#include <grp.h>
#include <paths.h>
#include <pwd.h>
#include <utmp.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "os/thread_annotations.h"

namespace {

// getpwent keeps one scan per process: the scan is what this lock guards.
Mutex gPasswordScan_Mutex;

// utmp fields are fixed char arrays that need not end in NUL; strnlen bounded by N stops at the
// array's end, so an N-byte field filled to the end gives N characters.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

}  // namespace

std::vector<PasswordEntry> ReadPasswordDatabase(const HostRoot& host) {
    std::vector<PasswordEntry> entries;
    if (host.users() == UserDatabase::System) {
        // setpwent, getpwent and endpwent share one cursor per process. The lock keeps two scans
        // from advancing it together, and each record is copied before the next getpwent reuses
        // its storage.
        MutexLock guard(gPasswordScan_Mutex);
        setpwent();
        while (passwd* entry = getpwent()) {
            entries.push_back({entry->pw_name, entry->pw_uid, entry->pw_gid, entry->pw_dir});
        }
        endpwent();
        return entries;
    }
    // "e" opens the file close-on-exec. The deleter closes it on every return, and a missing file
    // gives an empty list.
    std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(host.Path("/etc/passwd").c_str(), "re"),
                                               fclose);
    if (!file) {
        return entries;
    }
    passwd entry;
    passwd* result = nullptr;
    char buffer[4096];
    // Stops at end of file or at the first nonzero return, such as a line too long for the buffer,
    // keeping the entries read so far.
    while (fgetpwent_r(file.get(), &entry, buffer, sizeof buffer, &result) == 0 && result) {
        entries.push_back({entry.pw_name, entry.pw_uid, entry.pw_gid, entry.pw_dir});
    }
    return entries;
}

std::string UserNameOf(const HostRoot& host, uid_t uid) {
    if (host.users() == UserDatabase::System) {
        passwd entry;
        passwd* result = nullptr;
        char buffer[4096];
        // getpwuid_r is reentrant and needs no lock. The fixture path below returns the first line
        // with that uid.
        if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &result) == 0 && result) {
            return entry.pw_name;
        }
        return std::string();
    }
    for (const PasswordEntry& entry : ReadPasswordDatabase(host)) {
        if (entry.uid == uid) {
            return entry.name;
        }
    }
    return std::string();
}

std::optional<UserIdentity> FindUserIdentity(const HostRoot& host, const std::string& name,
                                             std::string* home) {
    if (name.empty()) {
        return std::nullopt;
    }
    if (host.users() == UserDatabase::System) {
        passwd entry;
        passwd* found = nullptr;
        char buffer[4096];
        if (getpwnam_r(name.c_str(), &entry, buffer, sizeof buffer, &found) != 0 ||
            found == nullptr) {
            return std::nullopt;
        }
        UserIdentity identity;
        identity.uid = entry.pw_uid;
        identity.gid = entry.pw_gid;
        int count = 64;
        identity.groups.resize(static_cast<size_t>(count));
        // For a user in more than 64 groups, getgrouplist returns -1 and sets count to the number
        // needed, so the vector is grown and filled again. For a user in 3 groups, the resize
        // below shrinks it from 64 to 3.
        if (getgrouplist(name.c_str(), entry.pw_gid, identity.groups.data(), &count) < 0) {
            identity.groups.resize(static_cast<size_t>(count));
            getgrouplist(name.c_str(), entry.pw_gid, identity.groups.data(), &count);
        }
        identity.groups.resize(static_cast<size_t>(count > 0 ? count : 0));
        if (home != nullptr) {
            *home = entry.pw_dir;
        }
        return identity;
    }
    for (const PasswordEntry& entry : ReadPasswordDatabase(host)) {
        if (entry.name == name) {
            UserIdentity identity;
            identity.uid = entry.uid;
            identity.gid = entry.gid;
            identity.groups = {entry.gid};
            if (home != nullptr) {
                *home = entry.home;
            }
            return identity;
        }
    }
    return std::nullopt;
}

std::vector<LoginRecord> ReadLoginRecords(const HostRoot& host) {
    std::vector<LoginRecord> records;
    std::string contents;
    if (!host.ReadFile(_PATH_UTMP, contents)) {
        return records;
    }
    // Steps one utmp record at a time and ignores a trailing partial record. Each record is copied
    // out because the string's bytes need not be aligned for utmp.
    for (size_t offset = 0; offset + sizeof(utmp) <= contents.size(); offset += sizeof(utmp)) {
        utmp entry;
        memcpy(&entry, contents.data() + offset, sizeof entry);
        if (entry.ut_type != USER_PROCESS || entry.ut_user[0] == '\0') {
            continue;
        }
        records.push_back(
            {FieldText(entry.ut_user), FieldText(entry.ut_line), FieldText(entry.ut_host)});
    }
    return records;
}
