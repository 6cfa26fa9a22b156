/*
 * Finds browsers and their data on the host. It reads Firefox profile and certificate-store
 * folders from profiles.ini and fixed home locations, and finds browser processes and their main
 * process by climbing parents in /proc. It also collects the graphical-session variables a browser
 * inherited, and decides from /etc/os-release whether the GUI may run. INI files are read into a
 * flat IniEntry list in file order, which ValueIn and DefaultNamedProfile scan. ParentOf is the
 * single step that BrowserMainProcess and SessionEnvironmentOf repeat up the process tree.
 */
#include "host/browser_util.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "host/ini_reader.h"
#include "shared/debug_log.h"
#include "shared/text_util.h"

namespace {

// One key of an INI file with its section, kept in file order so DefaultNamedProfile can require a
// Path to follow a Name within the same section.
struct IniEntry {
    std::string section;
    std::string name;
    std::string value;
};

// Parser callback where user is ReadIni's vector; keys with a null name or value are dropped, and
// 1 is returned for every call.
int CollectEntry(void* user, const char* section, const char* name, const char* value) {
    if (name != nullptr && value != nullptr) {
        static_cast<std::vector<IniEntry>*>(user)->push_back({section, name, value});
    }
    return 1;
}

// Every entry of an INI file in file order; false when it cannot be read
// without an error.
bool ReadIni(const std::string& path, std::vector<IniEntry>& entries) {
    // Cleared first so a reused vector holds only this file's keys; any nonzero parser result
    // counts as failure.
    entries.clear();
    return ini_parse_file(path.c_str(), CollectEntry, &entries) == 0;
}

// Returns the first match. An absent key and an empty value both give "", so every IsRelative !=
// "0" test treats a missing key as relative.
std::string ValueIn(const std::vector<IniEntry>& entries, const std::string& section,
                    const char* name) {
    for (const IniEntry& entry : entries) {
        if (entry.section == section && entry.name == name) {
            return entry.value;
        }
    }
    return std::string();
}

// The section and Path of the first profile whose Name contains "default" and
// whose Path follows that Name.
bool DefaultNamedProfile(const std::vector<IniEntry>& entries, std::string& section,
                         std::string& path) {
    // chosen is the section whose Name held "default", and named drops as soon as a key of another
    // section arrives. So a Path counts only after that Name in the same section: "Path=p.default"
    // then "Name=default" yields nothing. "default-release" also qualifies.
    std::string chosen;
    bool named = false;
    for (const IniEntry& entry : entries) {
        if (named && entry.section != chosen) {
            named = false;
        }
        if (!named && entry.name == "Name" && entry.value.find("default") != std::string::npos) {
            chosen = entry.section;
            named = true;
        } else if (named && entry.name == "Path") {
            section = chosen;
            path = entry.value;
            return true;
        }
    }
    return false;
}

std::string JoinPath(const std::string& folder, const std::string& path, bool relative) {
    return relative ? folder + "/" + path : path;
}

bool IsFolder(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsStore(const std::string& folder) {
    struct stat info;
    return stat((folder + "/cert9.db").c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

// Substring match on comm, so "firefox-esr" matches "firefox"; the first process in ListProcesses
// order wins, and one whose comm cannot be read is skipped.
pid_t BrowserUtil::getPIDofBrowser(int type, const HostRoot& host) {
    std::vector<const char*> names;
    if (type == BROWSER_FIREFOX) {
        names = {"firefox"};
    } else if (type == BROWSER_CHROME) {
        names = {"chrome", "chromium"};
    } else {
        return 0;
    }
    for (pid_t pid : host.ListProcesses()) {
        std::string comm;
        if (!host.ReadFile("/proc/" + std::to_string(pid) + "/comm", comm, 64)) {
            continue;
        }
        for (const char* name : names) {
            if (comm.find(name) != std::string::npos) {
                return pid;
            }
        }
    }
    return 0;
}

// The Path is joined to the folder without reading IsRelative.
std::string BrowserUtil::getFirefoxProfilePath(const std::string& home) {
    const std::string folder = home + "/.mozilla/firefox";
    std::vector<IniEntry> entries;
    std::string section, path;
    if (!ReadIni(folder + "/profiles.ini", entries) ||
        !DefaultNamedProfile(entries, section, path)) {
        return std::string();
    }
    const std::string profile = folder + "/" + path;
    VESK_DEBUG(DEBUG_INFO, "profile path : %s\n", profile.c_str());
    return profile;
}

int BrowserUtil::getFirefoxVersion(const HostRoot& host) {
    const pid_t firefox = getPIDofBrowser(BROWSER_FIREFOX, host);
    // With no Firefox the executable is empty and has no slash, so both cases return 0 below.
    const std::string executable = firefox > 0 ? ExecutableOf(host, firefox) : std::string();
    const size_t slash = executable.rfind('/');
    if (slash == std::string::npos) {
        VESK_DEBUG(DEBUG_ERROR, "No running Firefox \n");
        return 0;
    }
    const std::string ini = host.Path(executable.substr(0, slash) + "/application.ini");
    std::vector<IniEntry> entries;
    if (!ReadIni(ini, entries)) {
        VESK_DEBUG(DEBUG_ERROR, "Can't load %s\n", ini.c_str());
        return 0;
    }
    // atoi stops at the first non-digit: "153.9.0esr" gives 153, and a missing Version gives 0.
    return atoi(ValueIn(entries, "App", "Version").c_str());
}

std::string BrowserUtil::getFirefoxPrefFile(const std::string& home) {
    return getFirefoxProfilePath(home) + "/prefs.js";
}

std::string BrowserUtil::getFirefoxUserPrefFile(const std::string& home) {
    return getFirefoxProfilePath(home) + "/user.js";
}

std::string BrowserUtil::getFirefoxSessionFile(const std::string& home, const HostRoot& host) {
    // A version of 0 (none running or unreadable) is below 33 and picks sessionstore.js.
    return getFirefoxProfilePath(home) + (getFirefoxVersion(host) < 33
                                              ? "/sessionstore.js"
                                              : "/sessionstore-backups/recovery.js");
}

std::string BrowserUtil::getChromeProfilePath(const std::string& user) {
    // Built from the login name under /home, not from a home folder.
    return "/home/" + user + "/.config/google-chrome/Default";
}

std::string BrowserUtil::getChromePreferencePath(const std::string& user) {
    return getChromeProfilePath(user) + "/Preferences";
}

std::string BrowserUtil::getChromeSessionFile(const std::string& user) {
    return getChromeProfilePath(user) + "/Current Session";
}

std::vector<std::string> FirefoxProfilesIn(const std::string& firefoxFolder) {
    std::vector<std::string> profiles;
    std::vector<IniEntry> entries;
    if (!ReadIni(firefoxFolder + "/profiles.ini", entries)) {
        return profiles;
    }
    std::string section, path;
    if (DefaultNamedProfile(entries, section, path)) {
        profiles.push_back(
            JoinPath(firefoxFolder, path, ValueIn(entries, section, "IsRelative") != "0"));
    }
    // An install's default names its profile's Path as the profile's own
    // section writes it.
    for (const IniEntry& entry : entries) {
        if (entry.section.compare(0, 7, "Install") != 0 || entry.name != "Default") {
            continue;
        }
        // Without a profile section whose Path matches, a leading '/' decides, and an empty value
        // is relative. Example: Default=Xy12ab.default-release matches Profile0 with IsRelative=1,
        // giving folder/Xy12ab.default-release.
        bool relative = entry.value.empty() || entry.value[0] != '/';
        for (const IniEntry& profile : entries) {
            if (profile.name == "Path" && profile.value == entry.value) {
                relative = ValueIn(entries, profile.section, "IsRelative") != "0";
                break;
            }
        }
        const std::string chosen = JoinPath(firefoxFolder, entry.value, relative);
        // An install default that equals the default-named profile after joining is listed once.
        if (std::find(profiles.begin(), profiles.end(), chosen) == profiles.end()) {
            profiles.push_back(chosen);
        }
    }
    return profiles;
}

std::vector<BrowserStore> BrowserStoresOf(const std::string& home) {
    std::vector<BrowserStore> stores;
    for (const char* nss :
         {"/.pki/nssdb", "/.local/share/pki/nssdb", "/snap/chromium/current/.pki/nssdb"}) {
        if (IsStore(home + nss)) {
            stores.push_back({home + nss, false});
        }
    }
    for (const char* root :
         {"/.mozilla/firefox", "/.config/mozilla/firefox", "/snap/firefox/common/.mozilla/firefox",
          "/.var/app/org.mozilla.firefox/.mozilla/firefox"}) {
        // A missing Firefox folder is skipped before its profiles.ini is read.
        if (!IsFolder(home + root)) {
            continue;
        }
        for (const std::string& profile : FirefoxProfilesIn(home + root)) {
            if (IsStore(profile)) {
                stores.push_back({profile, true});
            }
        }
    }
    return stores;
}

pid_t ParentOf(pid_t pid, const HostRoot& host) {
    std::string stat;
    if (!host.ReadFile("/proc/" + std::to_string(pid) + "/stat", stat, 4096)) {
        return 0;
    }
    // "pid (name) state ppid ...": the name may hold anything but ends at the
    // last parenthesis.
    size_t close = stat.rfind(')');
    // The ppid starts four characters after the last ')', past a space, a one-letter state and a
    // space. Example: "3000 (helper (x) y) S 1020 ..." gives 1020 even though the name holds
    // parentheses.
    if (close == std::string::npos || close + 4 >= stat.size()) {
        return 0;
    }
    return static_cast<pid_t>(atoi(stat.c_str() + close + 4));
}

pid_t BrowserMainProcess(pid_t pid, const HostRoot& host) {
    const std::string executable = ExecutableOf(host, pid);
    uid_t user = 0;
    if (executable.empty() || !EffectiveUidOf(host, pid, user)) {
        return 0;
    }
    pid_t main = pid;
    // Bounded: a process tree is never this deep.
    for (int depth = 0; depth < 64; ++depth) {
        pid_t parent = ParentOf(main, host);
        uid_t owner = 0;
        // The climb stops at pid 1, at a failed read (parent 0), at another executable or at
        // another owner. Executables are compared, not names, so a renamed child process still
        // climbs.
        if (parent <= 1 || ExecutableOf(host, parent) != executable ||
            !EffectiveUidOf(host, parent, owner) || owner != user) {
            break;
        }
        main = parent;
    }
    return main;
}

namespace {

// The value of NAME in an environ block, with whether it was there.
bool FindVariable(const std::string& environ, const std::string& name, std::string& entry) {
    // The '=' in the prefix and matching only at entry starts keep WAYLAND_DISPLAY=... and
    // DISPLAYX=... from matching DISPLAY. entry receives the whole "NAME=value" string.
    const std::string prefix = name + "=";
    size_t start = 0;
    while (start < environ.size()) {
        size_t end = environ.find('\0', start);
        end = end == std::string::npos ? environ.size() : end;
        if (environ.compare(start, prefix.size(), prefix) == 0) {
            entry = environ.substr(start, end - start);
            return true;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace

std::vector<std::string> SessionEnvironmentOf(pid_t pid, const HostRoot& host) {
    constexpr size_t kCount = sizeof kSessionVariables / sizeof kSessionVariables[0];
    // One slot per kSessionVariables entry keeps the output in that order, whichever process
    // supplied each value.
    std::string found[kCount];
    uid_t user = 0;
    if (!EffectiveUidOf(host, pid, user)) {
        return {};
    }
    // A browser may write its title over its own environment block (Chromium
    // does): what it lacks comes from the nearest ancestor of the same user
    // that started it (a shell, the desktop's launcher).
    for (int depth = 0; depth < 16 && pid > 1; ++depth, pid = ParentOf(pid, host)) {
        uid_t owner = 0;
        std::string environ;
        // Slots are filled only while empty, so the nearest process wins. An entry holds at least
        // "NAME=", so a variable set empty still counts as found. The climb ends before pid 1,
        // after 16 levels, or at the first process of another user or with an unreadable environ;
        // if the start process itself fails, the result is empty.
        if (!EffectiveUidOf(host, pid, owner) || owner != user ||
            !host.ReadFile("/proc/" + std::to_string(pid) + "/environ", environ, 1024 * 1024)) {
            break;
        }
        for (size_t i = 0; i < kCount; ++i) {
            if (found[i].empty()) {
                FindVariable(environ, kSessionVariables[i], found[i]);
            }
        }
    }
    std::vector<std::string> variables;
    for (const std::string& entry : found) {
        if (!entry.empty()) {
            variables.push_back(entry);
        }
    }
    return variables;
}

bool CanRunGuiOn(const HostRoot& host) {
    std::vector<std::string> lines;
    if (!host.ReadLines("/etc/os-release", lines)) {
        return true;
    }
    std::string id, version;
    for (const std::string& line : lines) {
        size_t equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        std::string value = RemoveChar(TrimText(line.substr(equals + 1)), '"');
        // Keys must equal ID or VERSION_ID exactly, so ID_LIKE=ubuntu does not make a derivative
        // count; a repeated key keeps its last value.
        if (line.compare(0, equals, "ID") == 0) {
            id = value;
        } else if (line.compare(0, equals, "VERSION_ID") == 0) {
            version = value;
        }
    }
    if (id != "ubuntu") {
        return true;
    }
    // atoi keeps the major number: "14.04" gives 14 and "17.10" gives 17, both blocked, while
    // "12.04" and "24.04" pass.
    const int major = atoi(version.c_str());
    if (major >= 13 && major <= 17) {
        VESK_DEBUG(DEBUG_INFO, "Ubuntu Version:%s\n", version.c_str());
        return false;
    }
    return true;
}
