#include "host_root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace {

class HostRootTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = temp_hostroot.path();
        mkdir((root_ + "/etc").c_str(), 0755);
        mkdir((root_ + "/proc").c_str(), 0755);
        mkdir((root_ + "/proc/42").c_str(), 0755);
        std::ofstream(root_ + "/etc/os-release") << "ID=debian\nVERSION_ID=\"12\"\nno-newline";
        ASSERT_EQ(symlink("/usr/bin/firefox-esr", (root_ + "/proc/42/exe").c_str()), 0);
    }
    void TearDown() override {}
    TempDir temp_hostroot{"hostroot"};
    std::string root_;
};

TEST_F(HostRootTest, ReadsUnderTheRootPrefix) {
    HostRoot host(root_ + "/");
    EXPECT_EQ(host.Path("/etc/os-release"), root_ + "/etc/os-release");

    std::vector<std::string> lines;
    ASSERT_TRUE(host.ReadLines("/etc/os-release", lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"ID=debian", "VERSION_ID=\"12\"", "no-newline"}));

    std::string target;
    ASSERT_TRUE(host.ReadLink("/proc/42/exe", target));
    EXPECT_EQ(target, "/usr/bin/firefox-esr");

    std::vector<std::string> names;
    ASSERT_TRUE(host.ListDirectory("/proc", names));
    EXPECT_EQ(names, (std::vector<std::string>{"42"}));
}

TEST_F(HostRootTest, MissingAndOversizedFilesFail) {
    HostRoot host(root_);
    std::string contents;
    EXPECT_FALSE(host.ReadFile("/etc/missing", contents));
    EXPECT_FALSE(host.ReadFile("/etc/os-release", contents, 8));
    EXPECT_TRUE(contents.empty());
    std::vector<std::string> names;
    EXPECT_FALSE(host.ListDirectory("/sys", names));
}

TEST(HostRoot, DefaultRootReadsTheRealProc) {
    HostRoot host;
    std::string status;
    ASSERT_TRUE(host.ReadFile("/proc/self/status", status));
    EXPECT_NE(status.find("Pid:\t" + std::to_string(getpid())), std::string::npos);
}

}  // namespace
