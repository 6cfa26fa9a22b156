#include "config_store.h"

#include <cstring>
#include <mutex>

namespace {

struct StorePaths {
    std::string logDir;
    std::string configFile;
    std::string appConfig;
};

std::mutex gPaths_Mutex;
StorePaths gPaths;

}  // namespace

void InitConfigManager(const char* programPath) {
    std::string installDir;
    if (programPath != nullptr) {
        installDir = programPath;
        size_t slash = installDir.rfind('/');
        installDir = slash == std::string::npos ? std::string() : installDir.substr(0, slash + 1);
    }
    std::lock_guard<std::mutex> guard(gPaths_Mutex);
    gPaths.logDir = installDir + "Logs/";
    gPaths.configFile = installDir + "ConfigFile/config.xml";
    gPaths.appConfig = installDir + "ConfigFile/appconfig.xml";
}

void DeInitConfigManager() {
    std::lock_guard<std::mutex> guard(gPaths_Mutex);
    gPaths = StorePaths();
}

bool GetLogDirPath(char* buffer, size_t size) {
    std::string dir = GetLogDir();
    if (buffer == nullptr || dir.empty() || dir.size() >= size) {
        return false;
    }
    memcpy(buffer, dir.c_str(), dir.size() + 1);
    return true;
}

std::string GetLogDir() {
    std::lock_guard<std::mutex> guard(gPaths_Mutex);
    return gPaths.logDir;
}

std::string GetConfigFilePath() {
    std::lock_guard<std::mutex> guard(gPaths_Mutex);
    return gPaths.configFile;
}

std::string GetAppConfigPath() {
    std::lock_guard<std::mutex> guard(gPaths_Mutex);
    return gPaths.appConfig;
}
