// The built-in white list and the loading of the configured rules into the
// engine's rule store.
#include <gtest/gtest.h>

#include "testing/temp_tree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "engine/rule_store.h"
#include "engine/white_list.h"
#include "shared/config_store.h"
#include "shared/file_cipher.h"
#include "shared/policy_file.h"

namespace {

class TreeTest : public ::testing::Test {
  protected:
    void TearDown() override { DeInitConfigManager(); }
    // The names and paths of the program rules of a list.
    static std::vector<std::string> Programs(const std::list<_S_FIREWALL_RULE*>& rules) {
        std::vector<std::string> programs;
        for (const _S_FIREWALL_RULE* rule : rules) {
            programs.push_back(std::string(rule->psProgRule->pchAppName) + " " +
                               rule->psProgRule->pchAppPath);
        }
        return programs;
    }
    TempTree tree_{"whitelist"};
    const std::string& root_ = tree_.root();
    RuleStore store_{HostRoot(root_)};
};

using WhiteListTest = TreeTest;

TEST_F(WhiteListTest, PatternsExpandToTheDirectoriesThatExist) {
    tree_.MakeDirs({"/usr/lib/firefox", "/usr/lib/firefox-esr", "/opt/google/chrome", "/usr/sbin",
                    "/opt/Korvel/Vesk"});
    std::multimap<std::string, std::list<std::string>> paths;
    ASSERT_TRUE(CreateWhiteList(paths, HostRoot(root_)).ok());
    EXPECT_EQ(paths.size(), 20u);  // one list per row, empty where nothing matched

    auto listsOf = [&](const std::string& program) {
        std::vector<std::list<std::string>> lists;
        auto range = paths.equal_range(program);
        for (auto it = range.first; it != range.second; ++it) {
            lists.push_back(it->second);
        }
        return lists;
    };
    using Lists = std::vector<std::list<std::string>>;
    EXPECT_EQ(listsOf("firefox"),
              (Lists{{"/usr/lib/firefox", "/usr/lib/firefox-esr"}, {}}));  // lib64 is missing
    EXPECT_EQ(listsOf("chrome"), (Lists{{"/opt/google/chrome"}}));
    EXPECT_EQ(listsOf("opera"), (Lists{{}, {}}));
    EXPECT_EQ(listsOf("veskdaemon"), (Lists{{"/opt/Korvel/Vesk"}}));
    EXPECT_EQ(listsOf("korvel-ui"), (Lists{{}, {}}));
}

TEST_F(WhiteListTest, ConfigurationAndWhiteListFillTheRuleMapOnce) {
    tree_.MakeDirs({"/ConfigFile", "/usr/sbin", "/opt/google/chrome"});
    tree_.Write("/ConfigFile/config.xml",
                DoEncryption("<?xml version=\"1.0\"?><ConfigurationFile><Rules><ProgramRules>"
                             "<ProgramRule action=\"0\" appname=\"nc\" apppath=\"/usr/bin/nc\"/>"
                             "<ProgramRule action=\"0\" appname=\"\" apppath=\"/x\"/>"
                             "</ProgramRules><NetworkRules/></Rules><S level=\"1\" policy=\"30\" "
                             "outbound=\"1\"/></ConfigurationFile>"));
    InitConfigManager((root_ + "/veskdaemon").c_str());
    // The first session loads them.
    ASSERT_TRUE(store_.RegisterSession(kSessionKey, SessionGrant()).ok());
    std::vector<std::string> configured;
    store_.VisitConfiguredRules([&](_S_FIREWALL_RULE& rule) {
        configured.push_back(rule.psProgRule->pchAppName);
        EXPECT_EQ(rule.psProgRule->eAction, ACT_BLOCK);
    });
    EXPECT_EQ(configured, std::vector<std::string>{"nc"});  // the unreadable one is left out
    const std::vector<std::string> expected = {
        "nc /usr/bin/nc",
        // The white list, in program-name order, as the map of paths holds them.
        "NetworkManager /usr/sbin", "avahi-daemon /usr/sbin", "chrome /opt/google/chrome",
        "dnsmasq /usr/sbin", "nmbd /usr/sbin", "xtables-multi /usr/sbin"};
    {
        MutexLock working(store_.WorkingMutex());
        EXPECT_EQ(store_.RefillWorkingList(), 7);
        EXPECT_EQ(Programs(store_.WorkingList()), expected);
        for (const _S_FIREWALL_RULE* rule : store_.WorkingList()) {
            EXPECT_EQ(rule->psProgRule->eAction,
                      rule == store_.WorkingList().front() ? ACT_BLOCK : ACT_ALLOW);
        }
    }

    // A second session loads nothing again.
    ASSERT_TRUE(store_.RegisterSession(kSessionKey + 1, SessionGrant()).ok());
    MutexLock working(store_.WorkingMutex());
    EXPECT_EQ(store_.RefillWorkingList(), 7);
    EXPECT_EQ(Programs(store_.WorkingList()), expected);
}

TEST_F(WhiteListTest, ASessionRegisteredTwiceIsEnforcedOnce) {
    tree_.MakeDirs(
        {"/ConfigFile", "/usr/sbin", "/usr/lib/chromium", "/usr/lib/x86_64-linux-gnu/opera"});
    tree_.Write("/ConfigFile/config.xml", DoEncryption(DefaultConfigXml()));
    InitConfigManager((root_ + "/veskdaemon").c_str());
    WritePolicyKeyList();
    std::string encoded;
    ASSERT_TRUE(
        EncodeAuthContent("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                          "<key>allowedprocess</key><string>chromium;opera</string>"
                          "<key>firewallprocess</key><string>no-such-firewall</string>"
                          "<key>allowed</key><string>https://bank.example/</string></dict></plist>",
                          encoded));
    const std::string policy = tree_.Write("/policy", encoded);

    ASSERT_TRUE(store_.LoadSessionRules(kSessionKey, policy).ok());
    ASSERT_TRUE(store_.LoadSessionRules(kSessionKey, policy).ok());
    EXPECT_EQ(store_.SessionAllowedUrls(kSessionKey),
              (std::list<std::string>{"https://bank.example/"}));
    EXPECT_FALSE(store_.OtherFirewallRuns());  // none of this host's
    // The working list holds the session's two programs first, once, in their
    // installed folders, then the white list's rows of /usr/sbin.
    {
        MutexLock working(store_.WorkingMutex());
        EXPECT_EQ(store_.RefillWorkingList(), 5);
        EXPECT_EQ(Programs(store_.WorkingList()),
                  (std::vector<std::string>{
                      "opera /usr/lib/x86_64-linux-gnu/opera", "chromium /usr/lib/chromium",
                      "NetworkManager /usr/sbin", "avahi-daemon /usr/sbin", "dnsmasq /usr/sbin",
                      "nmbd /usr/sbin", "xtables-multi /usr/sbin"}));
    }

    // A policy that cannot be read registers nothing and keeps what was there.
    EXPECT_EQ(store_.LoadSessionRules(kSessionKey, root_ + "/no-such-policy").code(),
              Status::Code::kInvalid);
}


// Only a browser's own file in its installed folder is that browser: not a
// path that leaves the folder, not a file named otherwise, not one others may
// change, not a link, not a copy elsewhere.
TEST_F(WhiteListTest, AnInstalledBrowserIsItsOwnFileInItsFolder) {
    if (getuid() != 0) {
        GTEST_SKIP() << "the installed folders must be root's";
    }
    tree_.MakeDirs({"/usr/lib/chromium", "/usr/lib/firefox-esr", "/usr/lib/opera", "/tmp"});
    for (const char* file : {"/usr/lib/chromium/chromium", "/usr/lib/chromium/helper",
                             "/usr/lib/firefox-esr/firefox-esr", "/tmp/chromium", "/tmp/opera"}) {
        ASSERT_EQ(chmod(tree_.Write(file, "\x7f" "ELF").c_str(), 0755), 0);
    }
    ASSERT_EQ(chmod((root_ + "/usr/lib/firefox-esr/firefox-esr").c_str(), 0775), 0);
    ASSERT_EQ(symlink((root_ + "/tmp/opera").c_str(), (root_ + "/usr/lib/opera/opera").c_str()), 0);
    const struct {
        const char* path;
        bool installed;
    } cases[] = {
        {"/usr/lib/chromium/chromium", true},
        {"/usr/lib/chromium/helper", false},                  // named otherwise
        {"/usr/lib/chromium/../../../tmp/chromium", false},  // leaves the folder
        {"/tmp/chromium", false},                             // a copy elsewhere
        {"/usr/lib/firefox-esr/firefox-esr", false},          // its group may change it
        {"/usr/lib/opera/opera", false},                      // a link out
        {"chromium", false},
        {"", false},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(IsInstalledBrowser(row.path, HostRoot(root_)), row.installed) << row.path;
    }
}

}  // namespace
