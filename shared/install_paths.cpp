/*
 * Holds the installation's paths in one mutex-guarded global. SetInstallPaths builds all four
 * strings outside the lock and moves them in as one assignment, so a reader sees either the whole
 * old set or the whole new set. Each getter copies one member under the lock through a pointer to
 * member.
 */
#include "shared/install_paths.h"

#include <cstring>
#include <utility>

#include "os/thread_annotations.h"

namespace {

struct InstallPaths {
    std::string installDir;
    std::string logDir;
    std::string configFile;
    std::string appConfig;
};

// Read by every thread that logs.
Mutex gPaths_Mutex;
InstallPaths gPaths GUARDED_BY(gPaths_Mutex);

// Returns a copy, so the caller never holds a reference into gPaths after the lock is released.
std::string Get(std::string InstallPaths::*member) {
    MutexLock guard(gPaths_Mutex);
    return gPaths.*member;
}

}  // namespace

void SetInstallPaths(const char* programPath) {
    InstallPaths paths;
    if (programPath != nullptr) {
        std::string dir = programPath;
        size_t slash = dir.rfind('/');
        // For example, "/opt/app/daemon" gives "/opt/app/". A path with no slash gives an empty
        // directory, which makes the others relative, such as "Logs/".
        paths.installDir = slash == std::string::npos ? std::string() : dir.substr(0, slash + 1);
        paths.logDir = paths.installDir + "Logs/";
        paths.configFile = paths.installDir + "ConfigFile/config.xml";
        paths.appConfig = paths.installDir + "ConfigFile/appconfig.xml";
    }
    MutexLock guard(gPaths_Mutex);
    gPaths = std::move(paths);
}

std::string GetInstallDir() {
    return Get(&InstallPaths::installDir);
}

std::string GetLogDir() {
    return Get(&InstallPaths::logDir);
}

std::string GetConfigFilePath() {
    return Get(&InstallPaths::configFile);
}

std::string GetAppConfigPath() {
    return Get(&InstallPaths::appConfig);
}

// size must count the terminator: "/a/Logs/" has 8 characters and needs a size of at least 9.
bool GetLogDirPath(char* buffer, size_t size) {
    std::string dir = GetLogDir();
    if (buffer == nullptr || dir.empty() || dir.size() >= size) {
        return false;
    }
    memcpy(buffer, dir.c_str(), dir.size() + 1);
    return true;
}
