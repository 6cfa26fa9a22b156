// The configuration store: where the installation keeps its files.
#pragma once

#include <cstddef>
#include <string>

// Computes the installation's paths from a program path: its directory part (up
// to and including the last "/", or nothing) is the installation directory.
// Must be called before anything else of the store.
void InitConfigManager(const char* programPath);
void DeInitConfigManager();

// Copies the log directory (installation directory + "Logs/") into buffer when
// it fits; false otherwise, or before InitConfigManager.
bool GetLogDirPath(char* buffer, size_t size);

// Installation directory + "Logs/", "ConfigFile/config.xml",
// "ConfigFile/appconfig.xml"; empty before InitConfigManager.
std::string GetLogDir();
std::string GetConfigFilePath();
std::string GetAppConfigPath();
