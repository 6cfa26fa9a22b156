// The built-in white list and the loading of the configured rules into the
// engine's rule map.
#include <gtest/gtest.h>

#include "testing/temp_tree.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config_store.h"
#include "engine_globals.h"
#include "file_cipher.h"
#include "policy_file.h"
#include "white_list.h"

namespace {

class TreeTest : public ::testing::Test {
  protected:
    void SetUp() override { ReleaseAllRules(); }  // whatever ran before in this process
    void TearDown() override {
        ReleaseAllRules();
        DeInitConfigManager();
    }
    TempTree tree_{"whitelist"};
    const std::string& root_ = tree_.root();
};

using WhiteListTest = TreeTest;

TEST_F(WhiteListTest, PatternsExpandToTheDirectoriesThatExist) {
    tree_.MakeDirs({"/usr/lib/firefox", "/usr/lib/firefox-esr", "/opt/google/chrome", "/usr/sbin",
                    "/opt/Korvel/Vesk"});
    std::multimap<std::string, std::list<std::string>> paths;
    ASSERT_EQ(CreateWhiteList(paths, HostRoot(root_)), 0);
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
    MutexLock guard(gFWRule_Mutex);
    ASSERT_FALSE(gbConfigurationLoaded);
    ASSERT_EQ(UpdateConfigurationList(HostRoot(root_)), 0);

    ASSERT_EQ(gmPid_List_Pair.count(kConfigListKey), 1u);
    EXPECT_EQ(gmPid_List_Pair.find(kConfigListKey)->second, &GConfStList);
    ASSERT_EQ(GConfStList.size(), 1u);
    EXPECT_STREQ(GConfStList.front()->psProgRule->pchAppName, "nc");
    ASSERT_EQ(gmPid_List_Pair.count(kWhiteListKey), 1u);
    std::vector<std::string> white;
    for (const _S_FIREWALL_RULE* rule : *gmPid_List_Pair.find(kWhiteListKey)->second) {
        white.push_back(std::string(rule->psProgRule->pchAppName) + " " +
                        rule->psProgRule->pchAppPath);
        EXPECT_EQ(rule->psProgRule->eAction, ACT_ALLOW);
    }
    // In program-name order, as the map of paths holds them.
    EXPECT_EQ(white, (std::vector<std::string>{"NetworkManager /usr/sbin", "avahi-daemon /usr/sbin",
                                               "chrome /opt/google/chrome", "dnsmasq /usr/sbin",
                                               "nmbd /usr/sbin", "xtables-multi /usr/sbin"}));

    // A second call does nothing.
    EXPECT_EQ(UpdateConfigurationList(HostRoot(root_)), 0);
    EXPECT_EQ(gmPid_List_Pair.size(), 2u);
    EXPECT_EQ(GConfStList.size(), 1u);
}

TEST_F(WhiteListTest, ASessionRegisteredTwiceIsEnforcedOnce) {
    tree_.MakeDirs({"/ConfigFile", "/usr/sbin"});
    tree_.Write("/ConfigFile/config.xml", DoEncryption(DefaultConfigXml()));
    InitConfigManager((root_ + "/veskdaemon").c_str());
    WritePolicyKeyList();
    std::string encoded;
    ASSERT_TRUE(
        EncodeAuthContent("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                          "<key>allowedprocess</key><string>firefox;chrome</string>"
                          "<key>firewallprocess</key><string>no-such-firewall</string>"
                          "<key>allowed</key><string>https://bank.example/</string></dict></plist>",
                          encoded));
    const std::string policy = tree_.Write("/policy", encoded);

    ASSERT_EQ(LoadSessionRules(kSessionKey, policy, HostRoot(root_)), 0);
    ASSERT_EQ(LoadSessionRules(kSessionKey, policy, HostRoot(root_)), 0);
    EXPECT_EQ(SessionAllowedUrls(kSessionKey), (std::list<std::string>{"https://bank.example/"}));
    {
        MutexLock guard(gFWRule_Mutex);
        ASSERT_EQ(gmPid_List_Pair.count(kSessionKey), 1u);
        EXPECT_EQ(gmPid_List_Pair.find(kSessionKey)->second->size(), 2u);
        ASSERT_EQ(LProgList.size(), 1u);
        EXPECT_STREQ(LProgList.front()->pchAppName, "no-such-firewall");
    }
    // The working list holds the session's two programs and the white list, once.
    int counted = 0;
    MutexLock monitor(gIPMonitor_Mutex);
    gBackUPDataStList.clear();
    ASSERT_EQ(UpdateDataStructure(&counted), 0);
    EXPECT_EQ(gBackUPDataStList.size() - static_cast<size_t>(counted), 2u);
    gBackUPDataStList.clear();
}

}  // namespace
