// The web browsers of the machine: their processes, their users' graphical
// sessions and their certificate stores, all read from /proc and the homes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "os/host_root.h"

// The browser type of a calling page.
enum _E_BROWSER_TYPE { BROWSER_FIREFOX = 0, BROWSER_CHROME = 1 };

// The environment that a program needs to open windows and a tray icon in a
// user's graphical session (X or Wayland, the session bus), and to speak the
// session's language.
constexpr const char* kSessionVariables[] = {
    "DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS",
    "LANG"};

class BrowserUtil {
  public:
    // The lowest process id whose process name contains "firefox" (type 0), or
    // "chrome" or "chromium" (type 1); 0 when none runs or for another type.
    static pid_t getPIDofBrowser(int type, const HostRoot& host = HostRoot());

    // The default profile of ~/.mozilla/firefox: the first section of its
    // profiles.ini whose Name contains "default" and whose Path follows that
    // Name; empty when the file cannot be read or has none.
    static std::string getFirefoxProfilePath(const std::string& home);

    // The major version of the running Firefox: "Version" of [App] in the
    // application.ini beside its executable; 0 when none runs or it cannot be
    // read.
    static int getFirefoxVersion(const HostRoot& host = HostRoot());
    // The default profile's prefs.js and user.js; its session file
    // (sessionstore.js before Firefox 33, else sessionstore-backups/recovery.js).
    static std::string getFirefoxPrefFile(const std::string& home);
    static std::string getFirefoxUserPrefFile(const std::string& home);
    static std::string getFirefoxSessionFile(const std::string& home,
                                             const HostRoot& host = HostRoot());
    // Chrome's default profile of a user and its files.
    static std::string getChromeProfilePath(const std::string& user);
    static std::string getChromePreferencePath(const std::string& user);
    static std::string getChromeSessionFile(const std::string& user);
    // Not known: always empty.
    static std::string getChromeVersion() { return std::string(); }
};

// The profiles of one Firefox folder (the one holding profiles.ini) to hold
// the certificate authority: the default-named profile (as getFirefoxProfilePath
// chooses it) and the profile that an [Install...] section names as its
// install's default, without duplicates. A Path is taken from the folder unless
// its section says IsRelative=0. Empty when profiles.ini cannot be read.
std::vector<std::string> FirefoxProfilesIn(const std::string& firefoxFolder);

// The certificate stores of a home that exist (a store that does not is never
// made): Chrome and Chromium NSS databases, then the Firefox profiles of every
// Firefox folder. Each is a folder holding cert9.db.
struct BrowserStore {
    std::string folder;
    bool firefox = false;
};
std::vector<BrowserStore> BrowserStoresOf(const std::string& home);

// The browser's main process for one of its processes: the topmost ancestor
// that runs the same executable as the same user (a tab's or the network
// service's process leads to the browser the person started; another user's
// process of the same program is never taken). The process itself when its
// parent runs another program; 0 when it cannot be read.
pid_t BrowserMainProcess(pid_t pid, const HostRoot& host = HostRoot());

// The parent of a process from its stat line; 0 when it cannot be read.
pid_t ParentOf(pid_t pid, const HostRoot& host = HostRoot());

// The graphical-session variables ("NAME=value", those of kSessionVariables
// that are set, in that order) of a process: each from its own environment,
// else from the nearest ancestor of the same user that has it (a browser may
// write its title over its environment block).
std::vector<std::string> SessionEnvironmentOf(pid_t pid, const HostRoot& host = HostRoot());

// Whether the GUI may be started on this distribution (/etc/os-release):
// everywhere except Ubuntu 13 to 17, whose desktop had no tray area.
bool CanRunGuiOn(const HostRoot& host = HostRoot());
