// The program gate against the running kernel, in a cgroup of its own: copies
// of bash in two folders connect over loopback (IPv4 and IPv6) under each kind
// of block. Needs root, cgroup v2 and BPF; skipped otherwise.
#include "engine/program_gate.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/kernel_programs.h"
#include "testing/loopback.h"
#include "testing/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// A cgroup made for the test under the hierarchy's root and removed after it.
class TestCgroup {
  public:
    TestCgroup() {
        const std::string root = CgroupV2Root();
        if (!root.empty()) {
            path_ = root + "/vesk-gate-test-" + std::to_string(getpid());
            if (mkdir(path_.c_str(), 0755) != 0) {
                path_.clear();
            }
        }
    }
    ~TestCgroup() {
        if (!path_.empty()) {
            rmdir(path_.c_str());
        }
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Whether the program, run in the cgroup, connects to host:port.
bool Connects(const std::string& cgroup, const std::string& program, const std::string& host,
              int port) {
    const pid_t child = fork();
    if (child == 0) {
        std::ofstream(cgroup + "/cgroup.procs") << "0" << std::flush;
        dup2(open("/dev/null", O_WRONLY), STDERR_FILENO);  // the refusal's message
        const std::string script = "exec 3<>/dev/tcp/" + host + "/" + std::to_string(port);
        execl(program.c_str(), program.c_str(), "-c", script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// "Operation not permitted" when the program's UDP connect() to address is
// refused by the gate, else "" (a UDP connect sends nothing).
std::string Refusal(const std::string& cgroup, const std::string& program,
                    const std::string& address) {
    int output[2];
    if (pipe(output) != 0) {
        return "no pipe";
    }
    const pid_t child = fork();
    if (child == 0) {
        std::ofstream(cgroup + "/cgroup.procs") << "0" << std::flush;
        dup2(output[1], STDERR_FILENO);
        const std::string script = "exec 3<>/dev/udp/" + address + "/9";
        execl(program.c_str(), program.c_str(), "-c", script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(output[1]);
    std::string said;
    char buffer[512];
    ssize_t count;
    while ((count = read(output[0], buffer, sizeof buffer)) > 0) {
        said.append(buffer, static_cast<size_t>(count));
    }
    close(output[0]);
    waitpid(child, nullptr, 0);
    return said.find("Operation not permitted") != std::string::npos ? "Operation not permitted"
                                                                     : "";
}

TEST(ProgramGate, RefusesBlockedProgramsInTheCallByFileFolderOrName) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "the gate needs root";
    }
    TestCgroup cgroup;
    if (cgroup.path().empty()) {
        GTEST_SKIP() << "no cgroup v2 folder can be made here";
    }
    std::string why;
    std::unique_ptr<ProgramGate> gate = ProgramGate::Attach(cgroup.path(), why);
    if (!gate) {
        ASSERT_FALSE(KernelProgramsExpected()) << "the gate must attach here: " << why;
        GTEST_SKIP() << "the gate cannot be attached here: " << why;
    }
    if (KernelProgramsExpected()) {
        EXPECT_TRUE(gate->WeighsInbound()) << "the inbound programs must load here";
    }
    TempDir dir("gate");
    for (const char* folder : {"/blocked", "/other"}) {
        ASSERT_TRUE(std::filesystem::create_directory(dir.path() + folder));
        std::filesystem::copy_file("/bin/bash", dir.path() + folder + "/bash-a");
        ASSERT_EQ(chmod((dir.path() + folder + "/bash-a").c_str(), 0755), 0);
    }
    const std::string blocked = dir.path() + "/blocked/bash-a";
    const std::string other = dir.path() + "/other/bash-a";
    int port4 = 0, port6 = 0;
    const int listener4 = LoopbackSocket(SOCK_STREAM, 64, port4);
    const int listener6 = LoopbackSocket(SOCK_STREAM, 16, port6, AF_INET6);
    ASSERT_GE(listener4, 0);

    const struct {
        const char* what;
        std::vector<GateRule> rules;
        bool enabled;
        bool blockedRefused;
        bool otherRefused;
    } cases[] = {
        {"no rule", {}, true, false, false},
        {"the file", {{"bash-a", blocked}}, true, true, false},
        {"its folder", {{"bash-a", dir.path() + "/blocked"}}, true, true, false},
        {"another name in its folder", {{"bash-b", dir.path() + "/blocked"}}, true, false, false},
        {"its name anywhere", {{"bash-a", "NONE"}}, true, true, true},
        {"a file that does not exist", {{"bash-a", dir.path() + "/gone"}}, true, false, false},
        {"the file, at level Low", {{"bash-a", blocked}}, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(gate->Update(c.rules, c.enabled, false).ok());
        EXPECT_EQ(Connects(cgroup.path(), blocked, "127.0.0.1", port4), !c.blockedRefused);
        EXPECT_EQ(Connects(cgroup.path(), other, "127.0.0.1", port4), !c.otherRefused);
        if (listener6 >= 0) {
            EXPECT_EQ(Connects(cgroup.path(), blocked, "::1", port6), !c.blockedRefused);
        }
    }
    // With the outbound exception on, only what the host opens to its own
    // loopback is weighed: a connect() elsewhere is not refused by the gate
    // (the route may refuse it; the gate's answer is EPERM).
    ASSERT_TRUE(gate->Update({{"bash-a", blocked}}, true, /*loopbackOnly=*/true).ok());
    EXPECT_FALSE(Connects(cgroup.path(), blocked, "127.0.0.1", port4));
    EXPECT_EQ(Refusal(cgroup.path(), blocked, "192.0.2.1"), "");
    ASSERT_TRUE(gate->Update({{"bash-a", blocked}}, true, false).ok());
    EXPECT_EQ(Refusal(cgroup.path(), blocked, "192.0.2.1"), "Operation not permitted");

    // A program outside the gate's cgroup is never weighed.
    ASSERT_TRUE(gate->Update({{"bash-a", "NONE"}}, true, false).ok());
    const pid_t outside = fork();
    if (outside == 0) {
        dup2(open("/dev/null", O_WRONLY), STDERR_FILENO);
        const std::string script = "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port4);
        execl(blocked.c_str(), blocked.c_str(), "-c", script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(outside, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    gate.reset();  // detached: the cgroup's next program connects
    EXPECT_TRUE(Connects(cgroup.path(), blocked, "127.0.0.1", port4));
    close(listener4);
    if (listener6 >= 0) {
        close(listener6);
    }
}

}  // namespace
