// The published version and the update question.
#include "integration/fw_handler.h"

#include <gtest/gtest.h>

#include "testing/temp_tree.h"

#include <filesystem>
#include <string>

#include "host/fw_util.h"
#include "shared/config_store.h"
#include "shared/policy_file.h"

namespace {

TEST(PublishedVersion, TheTextAfterTheFirstEqualsSignToTheLineEnd) {
    struct Case {
        std::string decoded, version;
    } cases[] = {
        {"VERSION=1.0.12.10\n", "1.0.12.10"},
        {"VERSION=1.0.12.10\r\nNOTE=x\n", "1.0.12.10\r"},
        {"a=b=c\nd", "b=c"},
        {"VERSION=2.0", "2.0"},
        {"1.0.12.10\n", "0.0.0.0"},
        {"", "0.0.0.0"},
        {"V=" + std::string(255, '9'), "0.0.0.0"},  // 257 bytes
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PublishedVersionOf(c.decoded), c.version) << c.decoded;
    }
}

class VersionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tree_.MakeDirs({"/ConfigFile"});
        // Each test gets its own configuration under the temporary tree, so the version URL set by
        // Publish does not leak between tests.
        InitConfigManager((tree_.root() + "/veskdaemon").c_str());
        std::string unused;
        GetData(DATA_LOG_LEVEL, unused);  // writes the key list, as start-up does
    }
    void TearDown() override { DeInitConfigManager(); }
    void Publish(const std::string& plain) {
        std::string encoded;
        ASSERT_TRUE(EncodeAuthContent(plain, encoded));
        tree_.Write("/published.txt", encoded);
        FWUtil::matchPolicyAndVerURL("SECTION_VERURL", "VersionURL",
                                     ("file://" + tree_.root() + "/published.txt").c_str(),
                                     nullptr);
    }
    TempTree tree_{"version"};
};

TEST_F(VersionTest, UpdateOnlyWhenThePublishedVersionIsNumericallyHigher) {
    struct Case {
        const char* published;
        bool update;
    } cases[] = {
        {"VERSION=1.0.12.10\n", true},  // 10 > 2, though "10" < "2" as text
        {"VERSION=1.0.12.2\n", false}, {"VERSION=1.0.12.1\n", false},
        {"VERSION=1.1\n", true},       {"no version here\n", false},  // "0.0.0.0": never an update
    };
    for (const Case& c : cases) {
        Publish(c.published);
        // A fresh handler is made for each case, so each case starts from kNoVersion and not from
        // the version an earlier case recorded.
        FWHandler handler;
        handler.setInstallerVer();
        EXPECT_EQ(handler.mustUpdate(), c.update) << c.published;
    }
    // The download went to a private file in ConfigFile/, and is gone.
    for (const auto& entry : std::filesystem::directory_iterator(tree_.root() + "/ConfigFile")) {
        ADD_FAILURE() << "left behind: " << entry.path();
    }
}

TEST_F(VersionTest, AnUnreachableVersionFileNeverAsksForAnUpdate) {
    FWUtil::matchPolicyAndVerURL("SECTION_VERURL", "VersionURL",
                                 ("file://" + tree_.root() + "/missing.txt").c_str(), nullptr);
    FWHandler handler;
    EXPECT_EQ(handler.readVersion(), "0.0.0.0");
    handler.setInstallerVer();
    EXPECT_FALSE(handler.mustUpdate());
}

}  // namespace
