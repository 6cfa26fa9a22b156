/*
 * Checks HostRoot, ReadWholeFile, FollowOneLink and SocketInodeOfLink against a fixture tree built
 * in a temporary directory. Each fixture test starts from a fresh tree: etc/os-release, whose last
 * line has no line feed, an empty proc/42 folder and a proc/42/exe link whose target does not
 * exist. HostRoot is then built on that tree, so a host path such as /etc/os-release resolves
 * inside it. One test uses the default constructor and reads the machine's real /proc instead.
 */
#include "os/host_root.h"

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
        // ReadLink reads only the link's own text, so the link may dangle; the ASSERT stops SetUp
        // when links cannot be made in the temporary tree.
        ASSERT_EQ(symlink("/usr/bin/firefox-esr", (root_ + "/proc/42/exe").c_str()), 0);
    }
    void TearDown() override {}
    TempDir temp_hostroot{"hostroot"};
    std::string root_;
};

TEST_F(HostRootTest, ReadsUnderTheRootPrefix) {
    // The root ends in a slash here, yet Path must still give root_ + "/etc/os-release" exactly,
    // with no doubled slash.
    HostRoot host(root_ + "/");
    EXPECT_EQ(host.Path("/etc/os-release"), root_ + "/etc/os-release");

    std::vector<std::string> lines;
    ASSERT_TRUE(host.ReadLines("/etc/os-release", lines));
    // The third line has no closing line feed and must still come back as a line of its own.
    EXPECT_EQ(lines, (std::vector<std::string>{"ID=debian", "VERSION_ID=\"12\"", "no-newline"}));

    std::string target;
    ASSERT_TRUE(host.ReadLink("/proc/42/exe", target));
    EXPECT_EQ(target, "/usr/bin/firefox-esr");

    std::vector<std::string> names;
    ASSERT_TRUE(host.ListDirectory("/proc", names));
    // Only the 42 folder was made under proc, so the listing is exactly that one name.
    EXPECT_EQ(names, (std::vector<std::string>{"42"}));
}

TEST_F(HostRootTest, MissingAndOversizedFilesFail) {
    HostRoot host(root_);
    std::string contents;
    EXPECT_FALSE(host.ReadFile("/etc/missing", contents));
    // The first line alone, "ID=debian" and its line feed, is 10 bytes, over the limit of 8, so
    // the read fails and leaves contents empty.
    EXPECT_FALSE(host.ReadFile("/etc/os-release", contents, 8));
    EXPECT_TRUE(contents.empty());
    std::vector<std::string> names;
    // No sys folder was made, so listing it fails.
    EXPECT_FALSE(host.ListDirectory("/sys", names));
}

// What a folder's other writers can plant where a file is expected: only a
// regular file is read, a FIFO without waiting on a writer.
TEST_F(HostRootTest, OnlyRegularFilesAreRead) {
    const std::string dir = root_ + "/etc/";
    ASSERT_EQ(mkfifo((dir + "fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("os-release", (dir + "link").c_str()), 0);
    struct Case {
        std::string name;
        LastLink last;
        bool read;
    } cases[] = {
        {"os-release", LastLink::Refuse, true}, {"link", LastLink::Follow, true},
        {"link", LastLink::Refuse, false},      {"fifo", LastLink::Follow, false},
        {"", LastLink::Follow, false},  // the folder itself
    };
    // Refuse still reads a plain file; the link is read only with Follow; the FIFO is refused
    // without blocking the test; an empty name gives the folder itself, which is not a regular
    // file.
    for (const Case& c : cases) {
        // Seeded with text so that a failed read is seen to clear it, not just to leave it alone.
        std::string contents = "stale";
        EXPECT_EQ(ReadWholeFile(dir + c.name, contents, 4096, c.last), c.read) << c.name;
        EXPECT_EQ(contents.empty(), !c.read) << c.name;
    }
}

TEST_F(HostRootTest, FollowOneLinkGoesOneLinkDeep) {
    const std::string dir = root_ + "/etc/";
    ASSERT_EQ(symlink("sub/target", (dir + "relative").c_str()), 0);
    ASSERT_EQ(symlink("/elsewhere/target", (dir + "absolute").c_str()), 0);
    ASSERT_EQ(symlink("relative", (dir + "chain").c_str()), 0);
    // A relative target is taken from the link's own folder, so "sub/target" becomes dir +
    // "sub/target".
    EXPECT_EQ(FollowOneLink(dir + "relative"), dir + "sub/target");
    EXPECT_EQ(FollowOneLink(dir + "absolute"), "/elsewhere/target");
    // chain leads to relative and stops there, not on to sub/target: one step only.
    EXPECT_EQ(FollowOneLink(dir + "chain"), dir + "relative");
    EXPECT_EQ(FollowOneLink(dir + "os-release"), dir + "os-release");
    // A path that does not exist is no link, so it comes back as given.
    EXPECT_EQ(FollowOneLink(dir + "missing"), dir + "missing");
}

TEST(HostRoot, DefaultRootReadsTheRealProc) {
    HostRoot host;
    std::string status;
    ASSERT_TRUE(host.ReadFile("/proc/self/status", status));
    // The real status of this very process names its pid after "Pid:" and a tab.
    EXPECT_NE(status.find("Pid:\t" + std::to_string(getpid())), std::string::npos);
}

}  // namespace

namespace {

TEST(SocketInodeOfLink, OnlyAWholeSocketLinkNamesAnInode) {
    const struct {
        const char* target;
        bool socket;
        unsigned long inode;
    } cases[] = {
        {"socket:[12345]", true, 12345}, {"socket:[0]", true, 0},   {"socket:[]", false, 0},
        {"socket:[12a]", false, 0},      {"socket:[123", false, 0}, {"pipe:[12345]", false, 0},
        {"/dev/null", false, 0},         {"socket:[-1]", false, 0},
    };
    for (const auto& c : cases) {
        // Starts at 99 so that a stray write would show; the inode is compared only for the cases
        // that parse.
        unsigned long inode = 99;
        EXPECT_EQ(SocketInodeOfLink(c.target, inode), c.socket) << c.target;
        if (c.socket) {
            EXPECT_EQ(inode, c.inode) << c.target;
        }
    }
}

TEST_F(HostRootTest, CommandLinesAndSocketDescriptorsOfAProcess) {
    // The explicit length keeps the embedded NULs: 20 + 1 + 12 + 1 + 3 = 37 bytes end on "a b", so
    // the last argument has no closing NUL and must still count.
    std::ofstream(root_ + "/proc/42/cmdline", std::ios::binary)
        << std::string("/usr/bin/firefox-esr\0--new-window\0a b\0", 37);
    mkdir((root_ + "/proc/42/fd").c_str(), 0755);
    // Descriptors 0 and 4 name a device and a pipe, so only 3 and 12 are sockets.
    for (const auto& [fd, target] :
         std::vector<std::pair<const char*, const char*>>{{"0", "/dev/null"},
                                                          {"3", "socket:[777]"},
                                                          {"12", "socket:[778]"},
                                                          {"4", "pipe:[5]"}}) {
        ASSERT_EQ(symlink(target, (root_ + "/proc/42/fd/" + fd).c_str()), 0);
    }
    HostRoot host(root_);
    std::vector<std::string> arguments;
    ASSERT_TRUE(host.ReadCommandLine(42, arguments));
    EXPECT_EQ(arguments, (std::vector<std::string>{"/usr/bin/firefox-esr", "--new-window", "a b"}));
    // No folder exists for pid 43, so it reads as a process that is gone.
    EXPECT_FALSE(host.ReadCommandLine(43, arguments));  // gone
    // Truncating cmdline to zero bytes gives the empty command line of a kernel thread.
    std::ofstream(root_ + "/proc/42/cmdline");          // a kernel thread has none
    EXPECT_FALSE(host.ReadCommandLine(42, arguments));

    using Sockets = std::vector<std::pair<std::string, unsigned long>>;
    // Names sort as strings, so "12" comes before "3".
    EXPECT_EQ(host.SocketDescriptors(42), (Sockets{{"12", 778}, {"3", 777}}));
    EXPECT_TRUE(host.SocketDescriptors(43).empty());
}

}  // namespace
