#include "integration/browser_policies.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "host/url_origin.h"
#include "os/host_root.h"
#include "shared/debug_log.h"
#include "shared/file_helper.h"
#include "shared/install_paths.h"

using nlohmann::json;

namespace {

const char* const kManagedLists[] = {"LoopbackNetworkAllowedForUrls",
                                     "LocalNetworkAccessAllowedForUrls"};

// Where the daemon's entries go in a Firefox file: policy, then list.
struct FirefoxList {
    const char* policy;
    const char* list;
};
const FirefoxList kCertificates = {"Certificates", "Install"};
const FirefoxList kSkipDomains = {"LocalNetworkAccess", "SkipDomains"};

// Policy files are small; a larger one is nobody's policy.
constexpr size_t kPolicyFileLimit = 1024 * 1024;

bool ReadJson(const std::string& path, json& value) {
    std::string text;
    if (!ReadWholeFile(path, text, kPolicyFileLimit, LastLink::Refuse)) {
        return false;
    }
    value = json::parse(text, nullptr, false);
    return !value.is_discarded();
}

bool WriteJson(const std::string& path, const json& value) {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (!std::filesystem::exists(folder, error)) {
        std::filesystem::create_directories(folder, error);
        std::filesystem::permissions(folder, std::filesystem::perms(0755), error);
    }
    const std::string text = value.dump(2) + "\n";
    std::string current;
    if (ReadWholeFile(path, current, kPolicyFileLimit, LastLink::Refuse) && current == text) {
        return true;  // every refresh of the policy would otherwise rewrite it
    }
    if (!ReplaceFileAtomically(path, text)) {
        VESK_DEBUG(DEBUG_ERROR, "Writing the browser policy %s failed: %s \n", path.c_str(),
                   strerror(errno));
        return false;
    }
    return true;
}

// The other files' entries for the two lists: a file that sorts after the
// daemon's would win over it, one before it would be hidden by it.
std::set<std::string> EntriesOfOtherFiles(const std::string& folder, const char* list) {
    std::set<std::string> entries;
    DIR* directory = opendir(folder.c_str());
    if (directory == nullptr) {
        return entries;
    }
    while (dirent* entry = readdir(directory)) {
        const std::string name = entry->d_name;
        if (name == kManagedPolicyFileName || name.size() < 5 ||
            name.compare(name.size() - 5, 5, ".json") != 0) {
            continue;
        }
        json other;
        if (!ReadJson(folder + "/" + name, other) || !other.is_object() || !other.contains(list) ||
            !other[list].is_array()) {
            continue;
        }
        if (name > kManagedPolicyFileName) {
            VESK_DEBUG(DEBUG_ERROR, "%s/%s sets %s and overrides the allowed sites \n",
                       folder.c_str(), name.c_str(), list);
        }
        for (const json& item : other[list]) {
            if (item.is_string()) {
                entries.insert(item.get<std::string>());
            }
        }
    }
    closedir(directory);
    return entries;
}

bool WriteManagedFile(const std::string& folder, const std::set<std::string>& patterns) {
    json policy = json::object();
    for (const char* list : kManagedLists) {
        std::set<std::string> entries = EntriesOfOtherFiles(folder, list);
        entries.insert(patterns.begin(), patterns.end());
        policy[list] = json(std::vector<std::string>(entries.begin(), entries.end()));
    }
    return WriteJson(folder + "/" + kManagedPolicyFileName, policy);
}

// A host name or address that the browsers read as one site: letters, digits,
// "-" and "." (a leading "*." for the sub-domains). Anything else, "*" alone
// above all, would widen the browsers' exemption beyond what the daemon allows.
bool IsPlainHost(const std::string& host) {
    const std::string name = host.compare(0, 2, "*.") == 0 ? host.substr(2) : host;
    if (name.empty() || name.front() == '.' || name.back() == '.' ||
        name.find("..") != std::string::npos) {
        return false;
    }
    return std::all_of(name.begin(), name.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '.'; });
}

// The host of an allowed URL as Firefox's skip list names a site.
std::string SkipDomainOf(const std::string& allowedUrl) {
    UrlOrigin origin;
    return ParseUrlOrigin(allowedUrl, origin) && IsPlainHost(origin.host) ? origin.host
                                                                          : std::string();
}

// The list at policies/<policy>/<list> of a Firefox file, made when missing;
// null when the file has something else there.
json* ListOf(json& file, const FirefoxList& where) {
    json& policies = file["policies"];
    if (policies.is_null()) {
        policies = json::object();
    }
    if (!policies.is_object()) {
        return nullptr;
    }
    json& policy = policies[where.policy];
    if (policy.is_null()) {
        policy = json::object();
    }
    if (!policy.is_object()) {
        return nullptr;
    }
    json& list = policy[where.list];
    if (list.is_null()) {
        list = json::array();
    }
    return list.is_array() ? &list : nullptr;
}

// Takes the recorded entries out of the list, and the list and its policy when
// nothing is left in them.
void TakeOut(json& file, const FirefoxList& where, const json& added) {
    if (!file.contains("policies") || !file["policies"].is_object()) {
        return;
    }
    json& policies = file["policies"];
    if (!policies.contains(where.policy) || !policies[where.policy].is_object()) {
        return;
    }
    json& policy = policies[where.policy];
    if (!policy.contains(where.list) || !policy[where.list].is_array() || !added.is_array()) {
        return;
    }
    json kept = json::array();
    for (const json& item : policy[where.list]) {
        if (std::find(added.begin(), added.end(), item) == added.end()) {
            kept.push_back(item);
        }
    }
    if (kept.empty()) {
        policy.erase(where.list);
    } else {
        policy[where.list] = kept;
    }
    if (policy.empty()) {
        policies.erase(where.policy);
    }
}

// Adds the entries the list lacks; the added ones go into the record.
void PutIn(json& list, const std::vector<std::string>& entries, json& added) {
    for (const std::string& entry : entries) {
        if (std::find(list.begin(), list.end(), json(entry)) == list.end()) {
            list.push_back(entry);
            added.push_back(entry);
        }
    }
}

json ReadRecord(const std::string& path) {
    json record;
    if (!ReadJson(path, record) || !record.is_object()) {
        return json::object();
    }
    return record;
}

// The Firefox file with the daemon's earlier entries taken out; false when it
// exists but is no policy file the daemon may change.
bool LoadWithoutOurs(const std::string& path, const json& ours, json& file, bool& existed) {
    existed = access(path.c_str(), F_OK) == 0;
    if (!existed) {
        file = json::object();
        return true;
    }
    if (!ReadJson(path, file) || !file.is_object()) {
        VESK_DEBUG(DEBUG_ERROR, "The browser policy %s cannot be read; it is left as it is \n",
                   path.c_str());
        return false;
    }
    if (ours.is_object()) {
        TakeOut(file, kCertificates, ours.value("Install", json::array()));
        TakeOut(file, kSkipDomains, ours.value("SkipDomains", json::array()));
    }
    return true;
}

// Whether a Firefox file holds nothing but an empty policy list.
bool HoldsNothing(const json& file) {
    return file.size() == 1 && file.contains("policies") && file["policies"].is_object() &&
           file["policies"].empty();
}

}  // namespace

BrowserPolicyFiles BrowserPolicyFiles::OfSystem() {
    BrowserPolicyFiles files;
    files.managedFolders = {"/etc/opt/chrome/policies/managed", "/etc/chromium/policies/managed"};
    // Debian's firefox-esr reads this one too, not one under /etc/firefox-esr.
    files.firefoxFiles = {"/etc/firefox/policies/policies.json"};
    files.record = GetInstallDir() + "ConfigFile/browser_policies.json";
    return files;
}

std::string ManagedPolicyPattern(const std::string& allowedUrl) {
    UrlOrigin origin;
    if (!ParseUrlOrigin(allowedUrl, origin) || !IsPlainHost(origin.host)) {
        return std::string();
    }
    std::string host = origin.host;
    if (host.compare(0, 2, "*.") == 0) {
        host = "[*.]" + host.substr(2);
    }
    return origin.scheme + "://" + host + ":" + origin.port;
}

bool WriteBrowserPolicies(const std::list<std::string>& allowedUrls, const std::string& caFile,
                          const BrowserPolicyFiles& files) {
    std::set<std::string> patterns;
    std::vector<std::string> domains;
    for (const std::string& url : allowedUrls) {
        const std::string pattern = ManagedPolicyPattern(url);
        const std::string domain = SkipDomainOf(url);
        if (pattern.empty()) {
            continue;
        }
        patterns.insert(pattern);
        if (std::find(domains.begin(), domains.end(), domain) == domains.end()) {
            domains.push_back(domain);
        }
    }
    bool ok = true;
    for (const std::string& folder : files.managedFolders) {
        ok = WriteManagedFile(folder, patterns) && ok;
    }
    json record = ReadRecord(files.record);
    json newRecord = json::object();
    for (const std::string& path : files.firefoxFiles) {
        // A file left as it was keeps its record: what was added to it before
        // is still taken back at the removal.
        auto keepRecord = [&] {
            if (record.contains(path)) {
                newRecord[path] = record[path];
            }
            ok = false;
        };
        json file;
        bool existed = false;
        if (!LoadWithoutOurs(path, record.value(path, json()), file, existed)) {
            keepRecord();
            continue;
        }
        json* install = ListOf(file, kCertificates);
        json* skip = ListOf(file, kSkipDomains);
        if (install == nullptr || skip == nullptr) {
            VESK_DEBUG(DEBUG_ERROR, "The browser policy %s has other data where ours goes \n",
                       path.c_str());
            keepRecord();
            continue;
        }
        json added = {{"Install", json::array()}, {"SkipDomains", json::array()}};
        const bool made = !existed || record.value(path, json::object()).value("made", false);
        added["made"] = made;
        PutIn(*install, {caFile}, added["Install"]);
        PutIn(*skip, domains, added["SkipDomains"]);
        if (WriteJson(path, file)) {
            newRecord[path] = added;
        } else {
            keepRecord();
        }
    }
    return WriteJson(files.record, newRecord) && ok;
}

bool RemoveBrowserPolicies(const BrowserPolicyFiles& files) {
    bool ok = true;
    for (const std::string& folder : files.managedFolders) {
        const std::string path = folder + "/" + kManagedPolicyFileName;
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            VESK_DEBUG(DEBUG_ERROR, "Removing %s failed: %s \n", path.c_str(), strerror(errno));
            ok = false;
        }
    }
    const json record = ReadRecord(files.record);
    for (const std::string& path : files.firefoxFiles) {
        if (!record.contains(path)) {
            continue;
        }
        json file;
        bool existed = false;
        if (!LoadWithoutOurs(path, record[path], file, existed)) {
            ok = false;
            continue;
        }
        if (!existed) {
            continue;
        }
        if (record[path].value("made", false) && HoldsNothing(file)) {
            ok = unlink(path.c_str()) == 0 && ok;
        } else {
            ok = WriteJson(path, file) && ok;
        }
    }
    if (unlink(files.record.c_str()) != 0 && errno != ENOENT) {
        ok = false;
    }
    return ok;
}
