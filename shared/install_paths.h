// The installation's paths, known once a program has said where it runs from.
// The configuration store fills them (InitConfigManager); the logs and the
// policy file only read them, so neither needs the store.
#pragma once

#include <cstddef>
#include <string>

// The directory part of programPath (up to and including the last "/", or
// nothing) becomes the installation directory; null forgets every path.
void SetInstallPaths(const char* programPath);

// Installation directory, + "Logs/", + "ConfigFile/config.xml",
// + "ConfigFile/appconfig.xml"; empty before SetInstallPaths.
std::string GetInstallDir();
std::string GetLogDir();
std::string GetConfigFilePath();
std::string GetAppConfigPath();

// Copies the log directory into buffer when it fits; false otherwise, or
// before the paths are known.
bool GetLogDirPath(char* buffer, size_t size);
