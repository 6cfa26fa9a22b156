// Managed browser policies that let the policy's allowed sites reach the local
// service without a prompt, and let Firefox trust the service's certificate
// authority in every profile.
//
// Chrome and Chromium read every JSON file of their managed folder; the daemon
// keeps one file of its own there, naming the allowed sites' origins in
// "LoopbackNetworkAllowedForUrls" and "LocalNetworkAccessAllowedForUrls". When
// two files set the same policy the browser keeps the one of the file that
// sorts last, so the daemon's file sorts late and carries the entries the
// other files give those two policies as well.
//
// Firefox reads one policies.json, shared with the administrator. The daemon
// adds its entries to what is there ("Certificates"/"Install" and
// "LocalNetworkAccess"/"SkipDomains"), records what it added, and on the next
// refresh or on removal takes away only that. A file that cannot be parsed is
// left alone.
#pragma once

#include <list>
#include <string>
#include <vector>

struct BrowserPolicyFiles {
    // Chrome's and Chromium's managed policy folders.
    std::vector<std::string> managedFolders;
    // Firefox's policies.json files.
    std::vector<std::string> firefoxFiles;
    // What the daemon added to the Firefox files (its own JSON file).
    std::string record;

    // The machine's places; the record in the installation's ConfigFile/.
    static BrowserPolicyFiles OfSystem();
};

// The name of the daemon's own file in a managed folder.
constexpr const char* kManagedPolicyFileName = "zz-korvel-vesk.json";

// A managed policy's URL pattern for the allowed URL's origin, such as
// "https://www.bank.example:443", or "https://[*.]bank.example:443" for a
// host "*.bank.example"; empty when the URL has no origin or its host is no
// plain name or address (such as "*", which would let every site in).
std::string ManagedPolicyPattern(const std::string& allowedUrl);

// Writes the policies for the allowed URLs and the certificate authority file.
// False when one of the files could not be written (each failure is logged).
bool WriteBrowserPolicies(const std::list<std::string>& allowedUrls, const std::string& caFile,
                          const BrowserPolicyFiles& files);

// Removes the daemon's managed files and its entries of the Firefox files (a
// Firefox file the daemon made and that holds nothing else goes too).
bool RemoveBrowserPolicies(const BrowserPolicyFiles& files);
