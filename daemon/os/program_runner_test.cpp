/*
 * Runs real programs found through PATH (printf, sh, wc, true, id, env) through RunProgram and
 * StartProgram, checking output lines, exit status, time limits, signal state, standard input and
 * output limits. The tests that change user run only as root and skip otherwise. StartProgram's
 * tests poll for files that the started program writes, because the caller cannot wait for it.
 */
#include "os/program_runner.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <fstream>

#include "os/host_root.h"
#include "os/unique_fd.h"

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

using std::chrono::milliseconds;

TEST(RunProgram, ReturnsOutputLinesAndExitStatus) {
    // The empty line between "two" and "last" is kept, and the last fragment without a line feed
    // becomes a line; there is no empty entry after it.
    ProgramResult r = RunProgram({"printf", "one\ntwo\n\nlast"}, milliseconds(5000));
    ASSERT_TRUE(r.started);
    EXPECT_TRUE(r.Succeeded());
    EXPECT_EQ(r.lines, (std::vector<std::string>{"one", "two", "", "last"}));

    ProgramResult failed =
        RunProgram({"sh", "-c", "echo out; echo err >&2; exit 3"}, milliseconds(5000));
    // Standard error goes to /dev/null by default, so only "out" is a line, and exit status 3
    // makes Succeeded false.
    EXPECT_EQ(failed.exitStatus, 3);
    EXPECT_FALSE(failed.Succeeded());
    EXPECT_EQ(failed.lines, (std::vector<std::string>{"out"}));

    RunOptions merged;
    merged.captureStderr = true;
    ProgramResult both =
        RunProgram({"sh", "-c", "echo out; echo err >&2"}, milliseconds(5000), merged);
    // Both streams write into one pipe, so the lines come in the order the shell wrote them.
    EXPECT_EQ(both.lines, (std::vector<std::string>{"out", "err"}));
}

TEST(RunProgram, ArgumentsAreNeverParsedByAShell) {
    TempDir dir("runprogram");
    const std::string marker = dir.path() + "/planted";
    const std::string hostile =
        "x; touch " + marker + " $(touch " + marker + ") `touch " + marker + "`";
    // The whole string is one argument printed through "%s", so no shell sees the semicolon, $()
    // or backticks and the marker file is never made.
    ProgramResult r = RunProgram({"printf", "%s", hostile}, milliseconds(5000));
    EXPECT_TRUE(r.Succeeded());
    EXPECT_EQ(r.lines, (std::vector<std::string>{hostile}));
    EXPECT_NE(access(marker.c_str(), F_OK), 0);
}

TEST(RunProgram, MissingProgramIsNotStarted) {
    // The name has a slash, so no PATH search happens; the start fails and started stays false. An
    // empty argv returns before any pipe is made.
    ProgramResult r = RunProgram({"/nonexistent/program"}, milliseconds(1000));
    EXPECT_FALSE(r.started);
    EXPECT_FALSE(r.Succeeded());
    EXPECT_FALSE(RunProgram({}, milliseconds(1000)).started);
}

TEST(RunProgram, TimeLimitKillsTheWholeProcessGroup) {
    auto start = std::chrono::steady_clock::now();
    // The child's own child holds the pipe too; both must go.
    ProgramResult r = RunProgram({"sh", "-c", "sleep 30 & sleep 30"}, milliseconds(300));
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.timedOut);
    EXPECT_FALSE(r.Succeeded());
    // The bound sits well under the 30-second sleeps, so it fails if the run waited for either
    // sleep; the background one dies only through the group kill.
    EXPECT_LT(elapsed, std::chrono::seconds(20));
}

TEST(RunProgram, ChildDoesNotInheritBlockedOrIgnoredSignals) {
    // The daemon runs with SIGTERM blocked and SIGPIPE ignored.
    sigset_t set, old;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, &old);
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);

    // If the signal were still blocked or ignored, the shell would sleep past the 4-second limit,
    // be timed out, and termSignal would stay 0.
    ProgramResult term = RunProgram({"sh", "-c", "kill -TERM $$; sleep 5"}, milliseconds(4000));
    ProgramResult pipe = RunProgram({"sh", "-c", "kill -PIPE $$; sleep 5"}, milliseconds(4000));

    // The test process's own mask and disposition are put back before checking.
    sigaction(SIGPIPE, &previous, nullptr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    EXPECT_EQ(term.termSignal, SIGTERM);
    EXPECT_EQ(pipe.termSignal, SIGPIPE);
}

TEST(RunProgram, FeedsStandardInput) {
    RunOptions options;
    options.input = std::string(300000, 'x') + "\nlast\n";  // more than a pipe holds
    ProgramResult r = RunProgram({"wc", "-c"}, milliseconds(10000), options);
    EXPECT_TRUE(r.Succeeded());
    // 300000 bytes, one line feed and "last" with its line feed give 300000 + 1 + 5 = 300006.
    EXPECT_EQ(r.lines, (std::vector<std::string>{"300006"}));
    // A program that reads nothing still ends normally.
    ProgramResult ignoring = RunProgram({"true"}, milliseconds(10000), options);
    // true exits without reading, so the write meets a closed pipe; that must neither raise
    // SIGPIPE here nor fail the run.
    EXPECT_TRUE(ignoring.Succeeded());
}

TEST(RunProgram, OutputBeyondTheLimitIsCut) {
    RunOptions small;
    small.outputLimit = 10;
    ProgramResult r = RunProgram({"printf", "0123456789abcdef"}, milliseconds(5000), small);
    EXPECT_TRUE(r.outputCut);
    // Only the first 10 bytes are kept, and outputCut records the discarded rest.
    EXPECT_EQ(r.lines, (std::vector<std::string>{"0123456789"}));
}

}  // namespace

namespace {

TEST(RunProgramAsUser, TakesTheUsersIdsAndGroupsAndOnlyTheGivenEnvironment) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "changing user needs root";
    }
    setenv("VESK_CALLERS_SECRET", "kept-home", 1);
    RunOptions options;
    options.runAs = UserIdentity{65534, 65534, {65534, 4242}};
    ProgramResult uid = RunProgram({"id", "-u"}, milliseconds(5000), options);
    ProgramResult gid = RunProgram({"id", "-g"}, milliseconds(5000), options);
    ProgramResult groups = RunProgram({"id", "-G"}, milliseconds(5000), options);
    EXPECT_EQ(uid.lines, std::vector<std::string>{"65534"});
    EXPECT_EQ(gid.lines, std::vector<std::string>{"65534"});
    // id -G lists the primary group and the supplementary groups as given.
    EXPECT_EQ(groups.lines, std::vector<std::string>{"65534 4242"});

    // No environment of the caller's: none at all, or exactly the one given.
    ProgramResult bare = RunProgram({"/usr/bin/env"}, milliseconds(5000), options);
    ASSERT_TRUE(bare.Succeeded());
    // A run-as-user program without a given environment gets an empty one, so env prints nothing,
    // not even the variable set above.
    EXPECT_TRUE(bare.lines.empty());
    options.environment = std::vector<std::string>{"HOME=/nonexistent", "LANG=C"};
    ProgramResult given = RunProgram({"/usr/bin/env"}, milliseconds(5000), options);
    // Exactly the given variables, in the given order.
    EXPECT_EQ(given.lines, (std::vector<std::string>{"HOME=/nonexistent", "LANG=C"}));
    unsetenv("VESK_CALLERS_SECRET");
}

TEST(RunProgramAsUser, ARunAsUserIsStillTimedAndKilledAsAGroup) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "changing user needs root";
    }
    RunOptions options;
    options.runAs = UserIdentity{65534, 65534, {}};
    auto start = std::chrono::steady_clock::now();
    ProgramResult r = RunProgram({"sh", "-c", "sleep 30 & sleep 30"}, milliseconds(300), options);
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.timedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // The name has no slash and matches nothing in PATH, so no child is forked.
    EXPECT_FALSE(RunProgram({"no-such-program-anywhere"}, milliseconds(300), options).started);
}

}  // namespace

namespace {

// A started program is the user's, in a session of its own, not the caller's
// child; what cannot start is reported.
TEST(StartProgram, ProgramOutlivesTheCallerAsTheUserInItsOwnSession) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "changing user needs root";
    }
    TempDir dir("start");
    // Opened to all so that the switched user can write the result file here.
    chmod(dir.path().c_str(), 0777);
    const std::string out = dir.path() + "/out";
    RunOptions options;
    options.runAs = UserIdentity{65534, 65534, {65534, 4242}};
    options.environment = std::vector<std::string>{"DISPLAY=:7", "OUT=" + out};
    // Writing to a temporary name and renaming it keeps the poll below from reading a half-written
    // file; the sleep keeps the pid alive while it is checked.
    pid_t pid = StartProgram({"/bin/sh", "-c",
                              "{ id -u; id -G; echo $DISPLAY; ps -o sid= -p $$; } > $OUT.tmp; "
                              "mv $OUT.tmp $OUT; sleep 2"},
                             options);
    ASSERT_GT(pid, 0);
    // The program was forked by a middle child that has already ended, so it is not this process's
    // child and waitpid fails with ECHILD.
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);  // not the caller's child
    EXPECT_EQ(errno, ECHILD);
    std::string text;
    // Waits at most 100 × 20 ms = 2 seconds for the file.
    for (int i = 0; i < 100 && !ReadWholeFile(out, text); ++i) {
        usleep(20000);
    }
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    ASSERT_EQ(lines.size(), 4u) << text;
    EXPECT_EQ(lines[0], "65534");
    EXPECT_EQ(lines[1], "65534 4242");
    EXPECT_EQ(lines[2], ":7");
    // The program's session id differs from the caller's, since the middle child called setsid.
    EXPECT_NE(atoi(lines[3].c_str()), getsid(0));  // a session of its own
    kill(pid, SIGKILL);

    // The slash path is used as given; exec fails in the child, which writes its failure byte, so
    // the pid comes back as -1.
    EXPECT_EQ(StartProgram({"/no/such/program"}, options), -1);
    options.runAs = UserIdentity{65534, 65534, {}};
    TempDir closed("closed");
    chmod(closed.path().c_str(), 0700);
    const std::string script = closed.path() + "/run";
    std::ofstream(script) << "#!/bin/sh\n";
    chmod(script.c_str(), 0755);
    // The folder is open to its owner only, so the switched user's exec fails and is reported as
    // -1.
    EXPECT_EQ(StartProgram({script}, options), -1);  // the user cannot reach it
}

// Given a descriptor, the program's output and error go there, also when the
// caller opened it close-on-exec; without one, nowhere.
TEST(StartProgram, OutputAndErrorToTheGivenDescriptor) {
    TempDir dir("startoutput");
    const std::string kept = dir.path() + "/kept";
    // Close-on-exec on purpose: the child's dup2 onto descriptors 1 and 2 gives copies without
    // that flag, so output still arrives.
    UniqueFd output(open(kept.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(output);
    RunOptions options;
    options.outputFd = output.get();
    ASSERT_GT(StartProgram({"/bin/sh", "-c", "echo out; echo err >&2; : > " + kept + ".done"},
                           options),
              0);
    // The marker file is made after both echoes, so once it exists the output is complete; waits
    // at most 200 × 10 ms = 2 seconds.
    for (int i = 0; i < 200 && access((kept + ".done").c_str(), F_OK) != 0; ++i) {
        usleep(10000);
    }
    std::string text;
    ASSERT_TRUE(ReadWholeFile(kept, text));
    // Output and error share the descriptor, so both lines land in one file in the order written.
    EXPECT_EQ(text, "out\nerr\n");
}

}  // namespace
