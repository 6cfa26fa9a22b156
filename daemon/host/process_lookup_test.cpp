// The other-firewall check: a running program found by its command line.
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/temp_tree.h"

#include <filesystem>
#include <fstream>
#include <list>
#include <string>

#include "host/process_lookup.h"
#include "shared/config_store.h"
#include "shared/policy_file.h"

namespace {

class TreeTest : public ::testing::Test {
  protected:
    void TearDown() override { DeInitConfigManager(); }
    TempTree tree_{"processlookup"};
    const std::string& root_ = tree_.root();
};

using OtherFirewallTest = TreeTest;

TEST_F(OtherFirewallTest, ARootProcessOfThatProgramOrScriptIsAFirewall) {
    auto process = [&](int pid, int uid, const char* exe, const std::string& commandLine) {
        const std::string dir = "/proc/" + std::to_string(pid);
        tree_.MakeDirs({dir.c_str()});
        tree_.Write(dir + "/cmdline", commandLine);
        tree_.Write(dir + "/status", "Name:\tx\nUid:\t" + std::to_string(uid) + "\t" +
                                         std::to_string(uid) + "\t0\t0\n");
        ASSERT_EQ(symlink(exe, (root_ + dir + "/exe").c_str()), 0);
    };
    process(1, 0, "/usr/lib/systemd/systemd", std::string("/sbin/init\0", 11));
    // firewalld as Debian runs it: the interpreter with an option, then the script.
    process(40, 0, "/usr/bin/python3.11",
            std::string("/usr/bin/python3\0-s\0/usr/sbin/firewalld\0--nofork\0", 49));
    process(41, 0, "/usr/bin/grep", std::string("grep\0ufw\0", 9));
    process(42, 1000, "/home/x/ufw", std::string("/home/x/ufw\0", 12));  // a user's "ufw"
    process(43, 1000, "/usr/bin/python3.11",
            std::string("python3\0/home/x/gufw\0", 21));  // a user's "gufw" script
    process(44, 0, "/usr/sbin/ufw-helper", std::string("/usr/sbin/ufw-helper\0", 21));
    process(45, 0, "/usr/sbin/nftables-fw", std::string("nftables-fw\0firewalld\0", 22));
    HostRoot host(root_);
    const struct {
        const char* name;
        int running;
    } cases[] = {
        {"firewalld", 1},  // the script of a root interpreter
        {"ufw", 0},        // only in a grep's arguments, a user's program, a longer name
        {"gufw", 0},       // a user's script
        {"ufw-helper", 1}, {"python3", 0},  // the interpreter's own name is not its script's
        {"python3.11", 1},                  // but it is a program of that name
        {"init", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsProcessRun(c.name, host), c.running != 0) << c.name;
    }
    std::list<_S_PROGRAM_RULE*> programs = {new _S_PROGRAM_RULE(nullptr, nullptr),
                                            new _S_PROGRAM_RULE("ufw", nullptr)};
    EXPECT_FALSE(CheckProcessRun(programs, host));
    programs.push_back(new _S_PROGRAM_RULE("firewalld", nullptr));
    EXPECT_TRUE(CheckProcessRun(programs, host));
    EXPECT_FALSE(CheckProcessRun({}, host));
    FreeProgramList(programs);
}

}  // namespace
