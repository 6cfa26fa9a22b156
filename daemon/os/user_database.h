// The host's users and login sessions, read under a HostRoot so that tests can
// use fixture files.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "os/host_root.h"
#include "os/program_runner.h"

struct PasswordEntry {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string home;
};

// Every entry of the password database in its order: the system's database
// (through NSS) or the file etc/passwd under the root, as the HostRoot says.
std::vector<PasswordEntry> ReadPasswordDatabase(const HostRoot& host);

// A user's ids and groups (all of them from the system's database; the primary
// group from a fixture's), and its home when home is given; nullopt when there
// is no such user.
std::optional<UserIdentity> FindUserIdentity(const HostRoot& host, const std::string& name,
                                             std::string* home = nullptr);

// The name of a user id, empty when it has none.
std::string UserNameOf(const HostRoot& host, uid_t uid);

struct LoginRecord {
    std::string user;
    std::string line;  // terminal
    std::string host;  // remote host, or the X display of a graphical login
};

// The user sessions of the login records (utmp), in file order, as `who` lists
// them.
std::vector<LoginRecord> ReadLoginRecords(const HostRoot& host);
