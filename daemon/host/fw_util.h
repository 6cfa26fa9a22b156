// The logged-in users, their homes and their X display.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "os/host_root.h"

class FWUtil {
  public:
    // Loads the policy and version URLs from the application INI file
    // ("ConfigFile/appconfig.xml", encoded); false when it cannot be decoded.
    static bool readAppConfig();
    static std::string getPolicyURL();
    static std::string getVerURL();
    // The buffer reader's handler: "StarterPolicyURL" of "SECTION_PLYURL" and
    // "VersionURL" of "SECTION_VERURL"; every other call is ignored.
    static void matchPolicyAndVerURL(const char* section, const char* name, const char* value,
                                     void* user);

    // The user's X display: on Fedora the display of the user's first login
    // record, ":0" otherwise or when that record names none. Only a display of
    // the form ":N" or ":N.M" is ever returned.
    static std::string getDisplayEnv(const std::string& user, const HostRoot& host = HostRoot());
    // For each logged-in user (in name order), the home directory of the first
    // password entry of that name whose home exists.
    static std::vector<std::string> getHomeDirectories(const HostRoot& host = HostRoot());
    // The user names of the login records, ordered, without duplicates.
    static std::set<std::string> getLoginNames(const HostRoot& host = HostRoot());
};

// A display text usable in DISPLAY and on a command line: ":N" or ":N.M".
bool IsValidDisplay(const std::string& display);
