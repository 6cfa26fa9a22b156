// The installed programs' integrity manifest, "ConfigFile/programs.sha256":
// one line per program, "<SHA-256 in hex>  <file name>" as sha256sum writes
// them, the names relative to the installation directory. The installer writes
// it; it is root's and written by root only.
#pragma once

#include <string>

constexpr const char* kManifestName = "ConfigFile/programs.sha256";

// Whether every program that the manifest lists matches it. False (each
// mismatch logged) when the manifest is missing, unreadable, empty, not root's
// or writable by others, or a program is missing or differs. A program whose
// file is unchanged since it was last hashed is not hashed again.
bool CheckInstallManifest(const std::string& installDir);

// The SHA-256 of a file in lower-case hex; empty when it cannot be read.
std::string FileSha256(const std::string& path);
