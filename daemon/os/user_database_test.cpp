/*
 * Checks FindUserIdentity both ways. Against a passwd file written into a temporary tree, the
 * groups are just the primary one. Against the machine's own database, root's group list must hold
 * its primary gid.
 */
#include "os/user_database.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

TEST(FindUserIdentity, FromAFixtureTreeOrTheSystem) {
    TempDir temp("userdb");
    std::filesystem::create_directories(temp.path() + "/etc");
    std::ofstream(temp.path() + "/etc/passwd") << "root:x:0:0:root:/root:/bin/sh\n"
                                                  "alice:x:1000:1001::/home/alice:/bin/sh\n";
    HostRoot fixture(temp.path());
    std::string home;
    std::optional<UserIdentity> alice = FindUserIdentity(fixture, "alice", &home);
    ASSERT_TRUE(alice);
    EXPECT_EQ(alice->uid, 1000u);
    EXPECT_EQ(alice->gid, 1001u);
    EXPECT_EQ(alice->groups, std::vector<gid_t>{1001});
    EXPECT_EQ(home, "/home/alice");
    EXPECT_FALSE(FindUserIdentity(fixture, "bob"));
    EXPECT_FALSE(FindUserIdentity(fixture, ""));

    // The machine's own database: root's groups include its primary group.
    std::optional<UserIdentity> root = FindUserIdentity(HostRoot(), "root");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->uid, 0u);
    EXPECT_NE(std::find(root->groups.begin(), root->groups.end(), root->gid), root->groups.end());
}

}  // namespace
