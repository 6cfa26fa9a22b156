// The other-firewall check: a running program found by its command line.
#include <gtest/gtest.h>

#include "testing/temp_tree.h"

#include <filesystem>
#include <fstream>
#include <list>
#include <string>

#include "config_store.h"
#include "policy_file.h"
#include "process_lookup.h"

namespace {

class TreeTest : public ::testing::Test {
  protected:
    void TearDown() override { DeInitConfigManager(); }
    TempTree tree_{"processlookup"};
    const std::string& root_ = tree_.root();
};

using OtherFirewallTest = TreeTest;

TEST_F(OtherFirewallTest, ARunningProgramIsFoundByItsCommandLine) {
    auto process = [&](int pid, const std::string& commandLine) {
        tree_.MakeDirs({("/proc/" + std::to_string(pid)).c_str()});
        tree_.Write("/proc/" + std::to_string(pid) + "/cmdline", commandLine);
    };
    process(1, std::string("/sbin/init\0", 11));
    process(40, std::string("/usr/bin/python3\0/usr/sbin/firewalld\0--nofork\0", 46));
    process(41, std::string("grep\0ufw\0", 9));
    process(42, "");
    HostRoot host(root_);
    EXPECT_EQ(IsProcessRun("firewalld", host), 1);
    EXPECT_EQ(IsProcessRun("ufw", host), 0);  // only a grep mentions it
    std::list<_S_PROGRAM_RULE*> programs = {new _S_PROGRAM_RULE(nullptr, nullptr),
                                            new _S_PROGRAM_RULE("ufw", nullptr)};
    EXPECT_EQ(CheckProcessRun(programs, host), 0);
    programs.push_back(new _S_PROGRAM_RULE("firewalld", nullptr));
    EXPECT_EQ(CheckProcessRun(programs, host), 1);
    EXPECT_EQ(CheckProcessRun({}, host), 0);
    FreeProgramList(programs);
}

}  // namespace
