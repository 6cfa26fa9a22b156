/*
 * Tests the host helpers against a fake host tree. A fixture writes /etc/passwd, a binary utmp
 * file and /proc entries under a temporary root, and each HostRoot-taking function is pointed at
 * that root, so results depend only on the written files. RunCommand and IsValidDisplay are tested
 * directly.
 */
#include <sys/stat.h>
#include <unistd.h>
#include <utmp.h>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/fw_util.h"
#include "host/host_util.h"

namespace {

TEST(CUtil, RunCommandSplitsLongLinesIntoPieces) {
    // printf prints 600 "z" bytes and "short" on separate lines; the long line must come back as
    // pieces of 255, 255 and 90 bytes.
    std::vector<std::string> lines =
        CUtil::RunCommand({"printf", "%s\\n%s\\n", std::string(600, 'z').c_str(), "short"});
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].size(), 255u);
    EXPECT_EQ(lines[1].size(), 255u);
    EXPECT_EQ(lines[2].size(), 90u);
    EXPECT_EQ(lines[3], "short");
    EXPECT_TRUE(CUtil::RunCommand({"/nonexistent/tool"}).empty());
}

// A fixture host: password database, login records, /proc and homes.
class HostFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = temp_hostutil.path();
        for (const char* sub : {"/etc", "/var", "/var/run", "/proc", "/home", "/home/anna",
                                "/home/bob", "/srv", "/srv/bob2"}) {
            ASSERT_EQ(mkdir((root_ + sub).c_str(), 0755), 0);
        }
        // Besides anna's plain entry, bob has two entries of which only the second home exists,
        // and carol's home lies outside /home.
        std::ofstream(root_ + "/etc/passwd")
            << "root:x:0:0:root:/root:/bin/bash\n"
            << "anna:x:1000:1000::/home/anna:/bin/bash\n"
            << "ann:x:1001:1001::/home/ann:/bin/bash\n"  // home missing
            << "bob:x:1002:1002::/home/gone:/bin/bash\n"
            << "bob:x:1002:1002::/home/bob:/bin/bash\n"
            << "carol:x:1003:1003::/srv/bob2:/bin/bash\n";
    }

    // Writes a boot record first, whose empty user name gives no login name, then one user-process
    // record for each pair of user and host.
    void Logins(std::initializer_list<std::pair<const char*, const char*>> users) {
        std::ofstream out(root_ + "/var/run/utmp", std::ios::binary);
        utmp boot = {};
        boot.ut_type = BOOT_TIME;
        out.write(reinterpret_cast<const char*>(&boot), sizeof boot);
        for (const auto& user : users) {
            utmp entry = {};
            entry.ut_type = USER_PROCESS;
            strncpy(entry.ut_user, user.first, sizeof entry.ut_user);
            strncpy(entry.ut_host, user.second, sizeof entry.ut_host);
            strncpy(entry.ut_line, "tty7", sizeof entry.ut_line);
            out.write(reinterpret_cast<const char*>(&entry), sizeof entry);
        }
    }
    // Fakes a process: cmdline holds the NUL-separated arguments, and status holds a Uid line with
    // the same id in all four fields (real, effective, saved, filesystem).
    void Process(int pid, const std::string& commandLine, int uid) {
        std::string dir = root_ + "/proc/" + std::to_string(pid);
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        std::ofstream(dir + "/cmdline", std::ios::binary) << commandLine;
        std::ofstream(dir + "/status")
            << "Name:\tx\nUid:\t" << uid << "\t" << uid << "\t" << uid << "\t" << uid << "\n";
    }
    TempDir temp_hostutil{"hostutil"};
    std::string root_;
};

TEST_F(HostFixture, LoginNamesAndTheirHomes) {
    Logins({{"bob", ":0"}, {"anna", ":1"}, {"bob", "192.168.0.4"}, {"ann", ""}, {"carol", ""}});
    HostRoot host(root_);
    // bob logs in twice but is listed once.
    EXPECT_EQ(FWUtil::getLoginNames(host), (std::set<std::string>{"ann", "anna", "bob", "carol"}));
    // In name order; ann has no home; bob's first entry has none either.
    EXPECT_EQ(FWUtil::getHomeDirectories(host),
              (std::vector<std::string>{"/home/anna", "/home/bob", "/srv/bob2"}));
    EXPECT_TRUE(FWUtil::getLoginNames(HostRoot(root_ + "/nothing")).empty());
}

TEST_F(HostFixture, DisplayOfTheUsersFirstLoginRecord) {
    Logins({{"anna", ":1"},
            {"ann", ":2.1"},
            {"bob", "192.168.0.4"},
            {"bob", ":3"},
            {"eve", ":4; rm -rf /"}});
    HostRoot host(root_);
    // getDisplayEnv consults the login records only when not on Ubuntu, so on Ubuntu every case
    // expects ":0".
    const bool ubuntu = CUtil::isUbuntu();
    const struct {
        const char* user;
        const char* display;  // where the login records are consulted
    } cases[] = {
        {"anna", ":1"},   {"ann", ":2.1"},  // exact name, not a prefix of anna
        {"bob", ":0"},                      // the first record is a remote login
        {"eve", ":0"},                      // not a display
        {"nobody", ":0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        EXPECT_EQ(FWUtil::getDisplayEnv(c.user, host), ubuntu ? ":0" : c.display);
    }
}

TEST_F(HostFixture, DesktopUserOwnsTheFirstBrowserProcess) {
    // Only 57, 300 and 4000 run a browser. grep names firefox only as an argument, 31 has its
    // browser word in a directory name, and 2 has an empty command line.
    Process(1, std::string("/sbin/init\0splash", 17), 0);
    Process(2, "", 0);  // a kernel thread
    Process(20, std::string("grep\0firefox", 12), 0);
    Process(31, std::string("/home/opera-fan/bin/tool\0", 25), 1000);
    Process(57, std::string("/usr/lib/firefox-esr/firefox-esr\0-P", 35), 1002);
    Process(300, std::string("/opt/google/chrome/chrome\0", 26), 1000);
    Process(4000, std::string("/usr/bin/opera\0", 15), 4242);
    HostRoot host(root_);
    // 57 is the lowest browser pid, and its uid 1002 belongs to bob.
    EXPECT_EQ(CUtil::getUserName(host), "bob");
    EXPECT_TRUE(CUtil::isAlivePid(57, host));
    EXPECT_FALSE(CUtil::isAlivePid(58, host));
    EXPECT_FALSE(CUtil::isAlivePid(-1, host));

    std::filesystem::remove_all(root_ + "/proc/57");
    std::filesystem::remove_all(root_ + "/proc/300");
    // With 57 and 300 gone, only 4000 remains, and its uid 4242 has no password entry.
    EXPECT_EQ(CUtil::getUserName(host), "4242");  // no name: the id, as ps shows it
    std::filesystem::remove_all(root_ + "/proc/4000");
    EXPECT_EQ(CUtil::getUserName(host), "");
}

TEST(FWUtil, OnlyDisplaysOfTheFormColonNumberAreValid) {
    for (const char* good : {":0", ":10", ":1.2"}) {
        EXPECT_TRUE(IsValidDisplay(good)) << good;
    }
    // Each of these fails the pattern through a missing colon or number, a trailing dot, a second
    // dot, a host prefix or trailing characters.
    for (const char* bad : {"", "0", ":", ":a", ":1.", ":1.2.3", "host:0", ":0;id", ":0\n"}) {
        EXPECT_FALSE(IsValidDisplay(bad)) << bad;
    }
}

}  // namespace
