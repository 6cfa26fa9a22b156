// The built-in white list and the loading of the configured rules into the
// engine's rule map.
#include <gtest/gtest.h>

#include "testing/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "config_store.h"
#include "engine_state.h"
#include "file_cipher.h"
#include "white_list.h"

namespace {

class TempTree : public ::testing::Test {
  protected:
    void SetUp() override { root_ = temp_.path(); }
    void TearDown() override { DeInitConfigManager(); }
    void MakeDirs(std::initializer_list<const char*> dirs) {
        for (const char* dir : dirs) {
            std::filesystem::create_directories(root_ + dir);
        }
    }
    std::string Write(const std::string& relative, const std::string& bytes) {
        std::string path = root_ + relative;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    TempDir temp_{"whitelist"};
    std::string root_;
};

using WhiteListTest = TempTree;

TEST_F(WhiteListTest, PatternsExpandToTheDirectoriesThatExist) {
    MakeDirs({"/usr/lib/firefox", "/usr/lib/firefox-esr", "/opt/google/chrome", "/usr/sbin",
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
    MakeDirs({"/ConfigFile", "/usr/sbin", "/opt/google/chrome"});
    Write("/ConfigFile/config.xml",
          DoEncryption("<?xml version=\"1.0\"?><ConfigurationFile><Rules><ProgramRules>"
                       "<ProgramRule action=\"0\" appname=\"nc\" apppath=\"/usr/bin/nc\"/>"
                       "<ProgramRule action=\"0\" appname=\"\" apppath=\"/x\"/>"
                       "</ProgramRules><NetworkRules/></Rules><S level=\"1\" policy=\"30\" "
                       "outbound=\"1\"/></ConfigurationFile>"));
    InitConfigManager((root_ + "/veskdaemon").c_str());
    std::lock_guard<std::mutex> guard(gFWRule_Mutex);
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

    RuleList* whiteList = gmPid_List_Pair.find(kWhiteListKey)->second;
    FreeRuleList(*whiteList);
    delete whiteList;
    FreeRuleList(GConfStList);
    gmPid_List_Pair.clear();
}

}  // namespace
