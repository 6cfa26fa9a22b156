/*
 * These tests run only as root (otherwise they are skipped). Each one builds a loose tree in a
 * TempTree, runs PrepareInstallLayout and checks the owners, types and modes with lstat. They also
 * check that planted links, hard links and half-written temporaries are removed while the files
 * those entries point at stay unchanged, and that a second run keeps the configuration.
 */
#include "shared/install_layout.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/temp_tree.h"

#include <initializer_list>
#include <string>

#include "os/host_root.h"
#include "shared/file_helper.h"

namespace {

// Raw ids. Root can give files owners that have no entry in the user and group databases.
constexpr gid_t kGroup = 4711;
constexpr uid_t kMember = 1000;

struct Expected {
    const char* path;
    mode_t type;
    uid_t uid;
    gid_t gid;
    mode_t mode;
};

// lstat checks each entry itself and never a link's target. An ASSERT failure returns only from
// this helper.
void ExpectEntries(const std::string& root, std::initializer_list<Expected> entries) {
    for (const Expected& e : entries) {
        struct stat info;
        ASSERT_EQ(lstat((root + e.path).c_str(), &info), 0) << e.path;
        EXPECT_EQ(info.st_mode & S_IFMT, e.type) << e.path;
        EXPECT_EQ(info.st_uid, e.uid) << e.path;
        EXPECT_EQ(info.st_gid, e.gid) << e.path;
        // The mode of a link is not set by the code under test, so it is not compared.
        if (e.type != S_IFLNK) {
            EXPECT_EQ(info.st_mode & 07777, e.mode) << e.path << std::oct << " " << info.st_mode;
        }
    }
}

void Own(const std::string& path, uid_t uid, mode_t mode) {
    // lchown changes the entry itself even when it is a link. The uid is also used as the gid.
    ASSERT_EQ(lchown(path.c_str(), uid, uid), 0);
    // chmod follows links, so a mode of 0 means the mode is left alone.
    if (mode != 0) {
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }
}

class InstallLayoutTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "owners can only be set by root";
        }
    }
    TempTree tree_{"layout"};
};

// An earlier installation, as loose as it could be, with what a member of the
// group might have planted in the log folder.
TEST_F(InstallLayoutTest, AnEarlierInstallationIsPutUnderThePermissionModel) {
    const std::string& root = tree_.root();
    tree_.MakeDirs({"/ConfigFile", "/Logs"});
    // A 0777 directory owned by a member is expected to come out root:root 0755.
    Own(root, kMember, 0777);
    Own(root + "/ConfigFile", kMember, 0777);
    // A member's 0666 file in ConfigFile/ is expected to become root's, at 0644.
    Own(tree_.Write("/ConfigFile/appconfig.xml", "urls"), kMember, 0666);
    Own(tree_.Write("/ConfigFile/ip.db", "db"), 0, 0644);
    // A regular config.xml, as an earlier layout left it, must move into settings/.
    tree_.Write("/ConfigFile/config.xml", "the user's rules");
    // A Debug.log owned by a member must be removed.
    Own(tree_.Write("/Logs/Debug.log", "planted"), kMember, 0644);
    Own(tree_.Write("/Logs/UIDebug.log", "gui"), kMember, 0644);
    // A member's log at 0600 is expected to stay the member's but become group 0660.
    Own(tree_.Write("/Logs/6_12_2026.log", "day"), kMember, 0600);
    Own(tree_.Write("/outside", "secret"), 0, 0600);
    // A symlink in Logs/ must be removed without its target being touched.
    ASSERT_EQ(symlink((root + "/outside").c_str(), (root + "/Logs/12_12_2026.log").c_str()), 0);
    // This gives /outside a second name (a link count of 2), so the Logs/ entry must be removed
    // and /outside must stay root's at 0600.
    ASSERT_EQ(link((root + "/outside").c_str(), (root + "/Logs/11_12_2026.log").c_str()), 0);

    ASSERT_TRUE(PrepareInstallLayout(root, kGroup));
    ExpectEntries(root, {
                            {"", S_IFDIR, 0, 0, 0755},
                            {"/ConfigFile", S_IFDIR, 0, 0, 0755},
                            {"/ConfigFile/appconfig.xml", S_IFREG, 0, 0, 0644},
                            {"/ConfigFile/ip.db", S_IFREG, 0, 0, 0644},
                            {"/ConfigFile/config.xml", S_IFLNK, 0, 0, 0},
                            {"/ConfigFile/settings", S_IFDIR, 0, kGroup, 02770},
                            {"/ConfigFile/settings/config.xml", S_IFREG, 0, kGroup, 0660},
                            {"/Logs", S_IFDIR, 0, kGroup, 03770},
                            {"/Logs/UIDebug.log", S_IFREG, kMember, kGroup, 0660},
                            {"/Logs/6_12_2026.log", S_IFREG, kMember, kGroup, 0660},
                        });
    // The rules moved behind the link; the planted debug log and link are gone.
    std::string rules;
    // Reads through the new link, which shows that the content arrived in settings/config.xml.
    EXPECT_TRUE(ReadWholeFile(root + "/ConfigFile/config.xml", rules));
    EXPECT_EQ(rules, "the user's rules");
    struct stat info;
    EXPECT_NE(lstat((root + "/Logs/Debug.log").c_str(), &info), 0);
    EXPECT_NE(lstat((root + "/Logs/12_12_2026.log").c_str(), &info), 0);
    EXPECT_NE(lstat((root + "/Logs/11_12_2026.log").c_str(), &info), 0);
    ExpectEntries(root, {{"/outside", S_IFREG, 0, 0, 0600}});

    // Run again (every start does): nothing changes, nothing is lost.
    ASSERT_TRUE(PrepareInstallLayout(root, kGroup));
    EXPECT_TRUE(ReadWholeFile(root + "/ConfigFile/config.xml", rules));
    EXPECT_EQ(rules, "the user's rules");
}

TEST_F(InstallLayoutTest, WhatAMemberPlantsInTheSettingsFolderIsRemoved) {
    const std::string& root = tree_.root();
    tree_.MakeDirs({"/ConfigFile/settings", "/Logs"});
    const std::string settings = root + "/ConfigFile/settings/";
    Own(tree_.Write("/secret", "root's"), 0, 0600);
    // A symlink under the configuration's name must be removed, not followed to /secret.
    ASSERT_EQ(symlink((root + "/secret").c_str(), (settings + "config.xml").c_str()), 0);
    // Seventeen characters, matching the pattern of a leftover temporary.
    tree_.Write("/ConfigFile/settings/config.xml.a1B2c3", "half written");
    tree_.Write("/ConfigFile/settings/notes", "kept");

    ASSERT_TRUE(PrepareInstallLayout(root, kGroup));
    struct stat info;
    EXPECT_NE(lstat((settings + "config.xml").c_str(), &info), 0);
    EXPECT_NE(lstat((settings + "config.xml.a1B2c3").c_str(), &info), 0);
    EXPECT_EQ(lstat((settings + "notes").c_str(), &info), 0);
    // The daemon's next save makes the configuration anew, behind the link.
    ASSERT_TRUE(ReplaceFileAtomically(root + "/ConfigFile/config.xml", "fresh"));
    ExpectEntries(root, {{"/ConfigFile/settings/config.xml", S_IFREG, 0, kGroup, 0644},
                         {"/ConfigFile/config.xml", S_IFLNK, 0, 0, 0}});
    std::string secret;
    EXPECT_TRUE(ReadWholeFile(root + "/secret", secret));
    EXPECT_EQ(secret, "root's");

    // A hard link to a file elsewhere is removed, not given the group.
    ASSERT_EQ(unlink((settings + "config.xml").c_str()), 0);
    // A second name for /secret: RegularFile rejects it, so it must be removed and /secret must
    // keep root:root.
    ASSERT_EQ(link((root + "/secret").c_str(), (settings + "config.xml").c_str()), 0);
    ASSERT_TRUE(PrepareInstallLayout(root, kGroup));
    EXPECT_NE(lstat((settings + "config.xml").c_str(), &info), 0);
    ExpectEntries(root, {{"/secret", S_IFREG, 0, 0, 0600}});
}

TEST_F(InstallLayoutTest, WithoutTheGroupOnlyRootWrites) {
    const std::string& root = tree_.root();
    // With no group, the folders are created from nothing and stay root's alone.
    ASSERT_TRUE(PrepareInstallLayout(root, std::nullopt));
    ExpectEntries(root, {{"/ConfigFile", S_IFDIR, 0, 0, 0755},
                         {"/ConfigFile/settings", S_IFDIR, 0, 0, 0700},
                         {"/Logs", S_IFDIR, 0, 0, 0700}});
}

}  // namespace
