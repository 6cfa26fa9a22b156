/*
 * Turns the password database into acting identities: the real user homes, the identity and
 * environment a user's program runs with, and the launching of a program in a user's graphical
 * session. LaunchInSession finds the user from a session process's effective uid, takes the
 * identity from IdentityOfUid and the environment from UserEnvironment, and starts the program
 * through the program runner. Paths go through HostRoot, so every lookup can run against another
 * root.
 */
#include "integration/user_session.h"

#include <sys/stat.h>

#include <algorithm>

#include "host/browser_util.h"
#include "os/user_database.h"
#include "shared/debug_log.h"
#include "shared/install_layout.h"

std::vector<UserHome> UserHomes(const HostRoot& host) {
    std::vector<UserHome> homes;
    for (const PasswordEntry& entry : ReadPasswordDatabase(host)) {
        struct stat info;
        // An entry is skipped unless its home is an absolute path to a directory owned by that
        // entry's uid; a home owned by root, or shared with another user, does not count.
        if (entry.home.empty() || entry.home[0] != '/' ||
            stat(host.Path(entry.home).c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            info.st_uid != entry.uid) {
            continue;
        }
        // When two accounts list the same home, only the first in database order is kept, so each
        // home is handled once.
        const bool seen = std::any_of(homes.begin(), homes.end(), [&](const UserHome& known) {
            return known.home == entry.home;
        });
        if (!seen) {
            homes.push_back({entry.name, entry.uid, entry.home});
        }
    }
    return homes;
}

UserIdentity IdentityOfUid(uid_t uid, const HostRoot& host, std::string* name, std::string* home) {
    const std::string user = UserNameOf(host, uid);
    std::string userHome;
    std::optional<UserIdentity> identity = FindUserIdentity(host, user, &userHome);
    // An id with no name, or one whose name resolves to a different uid, falls back to the uid as
    // its only group and "/" as its home.
    if (!identity || identity->uid != uid) {
        identity = UserIdentity{uid, static_cast<gid_t>(uid), {}};
        userHome = "/";
    }
    // A user with no name is reported by the decimal uid, so uid 1005 is named "1005".
    if (name != nullptr) {
        *name = user.empty() ? std::to_string(uid) : user;
    }
    if (home != nullptr) {
        *home = userHome;
    }
    return *identity;
}

std::vector<std::string> UserEnvironment(const std::string& name, const std::string& home,
                                         const std::vector<std::string>& session) {
    std::vector<std::string> environment = {"HOME=" + home, "USER=" + name, "LOGNAME=" + name,
                                            "PATH=/usr/local/bin:/usr/bin:/bin"};
    environment.insert(environment.end(), session.begin(), session.end());
    return environment;
}

pid_t LaunchInSession(const std::string& program, pid_t sessionProcess, bool productGroup,
                      const HostRoot& host, int outputFd) {
    uid_t uid = 0;
    // The launch is refused when the process is missing, its status cannot be read, or it runs as
    // root, so a program is never started as uid 0.
    if (sessionProcess <= 0 || !EffectiveUidOf(host, sessionProcess, uid) || uid == 0) {
        VESK_DEBUG(DEBUG_ERROR, "No user session to start %s in (process %d) \n", program.c_str(),
                   static_cast<int>(sessionProcess));
        return -1;
    }
    std::string name, home;
    RunOptions options;
    options.runAs = IdentityOfUid(uid, host, &name, &home);
    if (productGroup) {
        if (std::optional<gid_t> group = FindProductGroup()) {
            // The group is the program's real, effective and saved group, set
            // before exec: the kernel lets a process trace another only when
            // all three are its own, so the user can neither attach to the
            // program (not even while its loader runs) nor take the group
            // over with it. The user's own groups stay supplementary.
            options.runAs->gid = *group;
        } else {
            VESK_DEBUG(DEBUG_WARNING, "No group %s: %s cannot send requests \n", kProductGroup,
                       program.c_str());
        }
    }
    options.environment = UserEnvironment(name, home, SessionEnvironmentOf(sessionProcess, host));
    options.outputFd = outputFd;
    pid_t pid = StartProgram({program}, options);
    if (pid < 0) {
        VESK_DEBUG(DEBUG_ERROR, "Starting %s as %s failed \n", program.c_str(), name.c_str());
    } else {
        VESK_DEBUG(DEBUG_INFO, "Started %s as %s: %d \n", program.c_str(), name.c_str(),
                   static_cast<int>(pid));
    }
    return pid;
}
