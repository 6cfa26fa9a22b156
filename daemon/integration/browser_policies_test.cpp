// The managed browser policies: written for the allowed sites, refreshed, and
// removed again, never at the cost of what an administrator wrote.
#include "integration/browser_policies.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "testing/temp_tree.h"

using nlohmann::json;

namespace {

// Reads the raw bytes, so a comparison catches any rewrite of a file, even one that only changes
// spacing or key order.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// json::parse throws on bad text here, so a malformed policy file fails the test instead of
// comparing as a discarded value.
json Json(const std::string& path) {
    return json::parse(Slurp(path));
}

class BrowserPoliciesTest : public ::testing::Test {
  protected:
    // Every path lies under the temporary tree and no folder is made here, so the first test also
    // shows that WriteBrowserPolicies creates missing folders itself.
    BrowserPoliciesTest() {
        files_.managedFolders = {tree_.root() + "/chrome/managed",
                                 tree_.root() + "/chromium/managed"};
        files_.firefoxFiles = {tree_.root() + "/firefox/policies/policies.json"};
        files_.record = tree_.root() + "/record.json";
    }
    std::string Managed(size_t folder) const {
        return files_.managedFolders[folder] + "/" + kManagedPolicyFileName;
    }
    const std::string& Firefox() const { return files_.firefoxFiles[0]; }

    TempTree tree_{"browser-policies"};
    BrowserPolicyFiles files_;
};

TEST(ManagedPolicyPattern, TheAllowedUrlsOrigin) {
    const struct {
        const char* url;
        const char* pattern;
    } cases[] = {
        {"https://www.bank.example/login?x=1", "https://www.bank.example:443"},
        {"HTTP://Card.Example:8080/", "http://card.example:8080"},
        {"https://*.bank.example/", "https://[*.]bank.example:443"},
        {"ftp://files.example/", ""},
        {"https://*/", ""},  // every site
        {"https://*.*/", ""},
        {"https://bank.example\",\"*/", ""},
        {"https://[::1]:8443/", ""},
        {"not a url", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ManagedPolicyPattern(c.url), c.pattern) << c.url;
    }
}

TEST_F(BrowserPoliciesTest, AFreshMachineGetsThePoliciesAndLosesThemAgain) {
    ASSERT_TRUE(WriteBrowserPolicies({"https://www.bank.example/", "https://*.card.example/x",
                                      "https://www.bank.example/other", "garbage"},
                                     "/opt/ca.crt", files_));
    // Sorted because the patterns come from a std::set: '[' sorts before 'w', so the card entry
    // comes first.
    const json sites = {"https://[*.]card.example:443", "https://www.bank.example:443"};
    for (size_t folder : {0, 1}) {
        const json managed = Json(Managed(folder));
        EXPECT_EQ(managed["LoopbackNetworkAllowedForUrls"], sites);
        EXPECT_EQ(managed["LocalNetworkAccessAllowedForUrls"], sites);
        // Both managed files must be readable by every user while only their owner may write them.
        EXPECT_EQ(std::filesystem::status(Managed(folder)).permissions(),
                  std::filesystem::perms(0644));
    }
    const json firefox = Json(Firefox());
    EXPECT_EQ(firefox["policies"]["Certificates"]["Install"], json({"/opt/ca.crt"}));
    // Skip domains keep the order of the allowed URLs and the "*." form, not the managed "[*.]"
    // form.
    EXPECT_EQ(firefox["policies"]["LocalNetworkAccess"]["SkipDomains"],
              json({"www.bank.example", "*.card.example"}));

    ASSERT_TRUE(RemoveBrowserPolicies(files_));
    // The Firefox file was made by the daemon and holds nothing after its entries leave, so
    // removal deletes it along with the record.
    for (const std::string& gone : {Managed(0), Managed(1), Firefox(), files_.record}) {
        EXPECT_FALSE(std::filesystem::exists(gone)) << gone;
    }
}

TEST_F(BrowserPoliciesTest, TheAdministratorsPoliciesAreKept) {
    tree_.MakeDirs({"/chrome/managed", "/firefox/policies"});
    const std::string adminManaged =
        R"({"LoopbackNetworkAllowedForUrls": ["https://intranet.example"],
                                         "HomepageLocation": "https://intranet.example"})";
    // "admin.json" sorts before the daemon's file, so only the daemon's file wins and must also
    // carry the intranet entry.
    tree_.Write("/chrome/managed/admin.json", adminManaged);
    const json adminFirefox = json::parse(R"({"policies": {
        "DisableTelemetry": true,
        "Certificates": {"Install": ["/etc/admin.crt"], "ImportEnterpriseRoots": true},
        "LocalNetworkAccess": {"SkipDomains": ["www.bank.example"], "Locked": true}}})");
    tree_.Write("/firefox/policies/policies.json", adminFirefox.dump());

    ASSERT_TRUE(WriteBrowserPolicies({"https://www.bank.example/", "https://card.example/"},
                                     "/opt/ca.crt", files_));
    EXPECT_EQ(Slurp(tree_.root() + "/chrome/managed/admin.json"), adminManaged);
    // The daemon's file wins over the administrator's, so it carries both.
    EXPECT_EQ(Json(Managed(0))["LoopbackNetworkAllowedForUrls"],
              json({"https://card.example:443", "https://intranet.example",
                    "https://www.bank.example:443"}));
    // The Chromium folder has no other file, so only the two allowed origins appear.
    EXPECT_EQ(Json(Managed(1))["LoopbackNetworkAllowedForUrls"],
              json({"https://card.example:443", "https://www.bank.example:443"}));
    json firefox = Json(Firefox());
    EXPECT_EQ(firefox["policies"]["DisableTelemetry"], true);
    EXPECT_EQ(firefox["policies"]["Certificates"]["Install"],
              json({"/etc/admin.crt", "/opt/ca.crt"}));
    EXPECT_EQ(firefox["policies"]["LocalNetworkAccess"]["SkipDomains"],
              json({"www.bank.example", "card.example"}));
    EXPECT_EQ(firefox["policies"]["LocalNetworkAccess"]["Locked"], true);

    // A refresh without www.bank.example keeps it: the administrator wrote it.
    ASSERT_TRUE(WriteBrowserPolicies({"https://pay.example/"}, "/opt/ca.crt", files_));
    // The refresh first takes out the recorded card.example and /opt/ca.crt, then adds pay.example
    // and the certificate again.
    firefox = Json(Firefox());
    EXPECT_EQ(firefox["policies"]["LocalNetworkAccess"]["SkipDomains"],
              json({"www.bank.example", "pay.example"}));
    EXPECT_EQ(firefox["policies"]["Certificates"]["Install"],
              json({"/etc/admin.crt", "/opt/ca.crt"}));

    // Removal leaves exactly what the administrator had.
    ASSERT_TRUE(RemoveBrowserPolicies(files_));
    // Only recorded entries are taken out, and the Certificates and LocalNetworkAccess objects
    // keep ImportEnterpriseRoots and Locked, so they stay and the arrays return to the
    // administrator's single entries.
    EXPECT_EQ(Json(Firefox()), adminFirefox);
    EXPECT_EQ(Slurp(tree_.root() + "/chrome/managed/admin.json"), adminManaged);
    EXPECT_FALSE(std::filesystem::exists(Managed(0)));
}

TEST_F(BrowserPoliciesTest, AFileThatIsNoPolicyIsLeftAsItIs) {
    tree_.MakeDirs({"/firefox/policies"});
    // Three refusals: text that does not parse, JSON that is no object, and an Install that is no
    // array.
    for (const std::string broken :
         {"{\"policies\": {", "[1, 2]", R"({"policies": {"Certificates": {"Install": "one"}}})"}) {
        tree_.Write("/firefox/policies/policies.json", broken);
        // False because the Firefox file was skipped, even though both managed files were written.
        EXPECT_FALSE(WriteBrowserPolicies({"https://www.bank.example/"}, "/opt/ca.crt", files_));
        EXPECT_EQ(Slurp(Firefox()), broken);
        // The managed files do not depend on it.
        EXPECT_TRUE(std::filesystem::exists(Managed(0)));
    }
}

// The administrator's file is unreadable for one refresh (a half-written edit):
// what the agent had added is still on record, and once the file is whole
// again the removal takes it back.
TEST_F(BrowserPoliciesTest, ARefreshOverABrokenFileKeepsWhatWasAddedOnRecord) {
    // The file exists beforehand, so the record marks it as not made by the daemon.
    tree_.MakeDirs({"/firefox/policies"});
    const json admin = json::parse(R"({"policies": {"DisableTelemetry": true}})");
    tree_.Write("/firefox/policies/policies.json", admin.dump());
    ASSERT_TRUE(WriteBrowserPolicies({"https://www.bank.example/"}, "/opt/ca.crt", files_));
    const std::string added = Slurp(Firefox());

    tree_.Write("/firefox/policies/policies.json", "{\"policies\": {");
    // The load fails, so the old record entry is copied into the new record instead of being lost.
    EXPECT_FALSE(WriteBrowserPolicies({"https://www.bank.example/"}, "/opt/ca.crt", files_));
    tree_.Write("/firefox/policies/policies.json", added);  // the edit is undone

    // The kept record still names the certificate and domain, and as the file was not made by the
    // daemon it is rewritten, not deleted.
    ASSERT_TRUE(RemoveBrowserPolicies(files_));
    EXPECT_EQ(Json(Firefox()), admin);
}

}  // namespace
