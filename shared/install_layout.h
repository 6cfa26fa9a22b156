// Who may change what in the installed tree: the owners and modes of its
// folders and files, put in place by the daemon (as root) when it starts.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

// The product's system group, made by the installer. Its members (the GUI that
// the daemon starts) may send on the daemon's queue, replace the configuration
// and write the GUI's logs, and nothing else.
constexpr const char* kProductGroup = "vesk";

// The configuration's link in ConfigFile/ names this file, in the one folder
// of ConfigFile/ that the group may write.
constexpr const char* kSettingsFolder = "settings";
constexpr const char* kConfigLinkTarget = "settings/config.xml";

// The group's id on this machine; nullopt when the group is missing.
std::optional<gid_t> FindProductGroup();

// Puts an installation directory under the permission model:
//   the directory          root:root, not writable by group or others
//   ConfigFile/            root:root 0755; its files root's, writable by root only
//   ConfigFile/config.xml  root's link to settings/config.xml; a regular file
//                          found here (an earlier installation's) moves there
//   ConfigFile/settings/   root:group 2770; config.xml in it root or a member,
//                          group 0660; anything else under that name, and the
//                          replacement's leftover temporaries, are removed
//   Logs/                  root:group 3770 (sticky: a member removes and renames
//                          only its own files); Debug.log root's alone (0600),
//                          the GUI's logs group 0660; links and FIFOs removed
// Without the group, ConfigFile/settings/ and Logs/ are root's alone (0700).
// Every step is tried; false when one failed (each failure is logged).
bool PrepareInstallLayout(const std::string& installDir, std::optional<gid_t> group);
