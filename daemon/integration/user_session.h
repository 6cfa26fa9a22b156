// The machine's users as the daemon acts for them: their homes, who they are,
// and programs started in their graphical sessions.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "os/host_root.h"
#include "os/program_runner.h"

struct UserHome {
    std::string user;
    uid_t uid = 0;
    std::string home;
};

// Every user of the password database whose home directory exists and belongs
// to that user (system accounts' folders and missing homes are not homes), in
// database order, each home once.
std::vector<UserHome> UserHomes(const HostRoot& host = HostRoot());

// Who a user id is: its groups from the user database (a user id without a
// name runs with its own id as its group and no others); its name and home
// when asked.
UserIdentity IdentityOfUid(uid_t uid, const HostRoot& host = HostRoot(),
                           std::string* name = nullptr, std::string* home = nullptr);

// The environment a user's program starts with: HOME, USER, LOGNAME, a fixed
// PATH, and the given session variables.
std::vector<std::string> UserEnvironment(const std::string& name, const std::string& home,
                                         const std::vector<std::string>& session = {});

// Starts program in the graphical session of the user who runs process
// sessionProcess: as that user with the user's groups; when productGroup is
// set and the group exists, the product's group is its real, effective and
// saved group (the user cannot trace it); with the user's environment and
// the session variables of that process; its standard output and error on
// outputFd when given. Never as root. The program's pid, or -1 when it was not
// started.
pid_t LaunchInSession(const std::string& program, pid_t sessionProcess, bool productGroup,
                      const HostRoot& host = HostRoot(), int outputFd = -1);
