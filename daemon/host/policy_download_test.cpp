// Where the policy comes from: the application INI's URLs and the download.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/loopback.h"
#include "testing/temp_tree.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "host/fw_util.h"
#include "host/policy_download.h"
#include "os/host_root.h"
#include "os/program_runner.h"
#include "shared/config_store.h"
#include "shared/policy_file.h"

namespace {

// Shared fixture: each test gets its own temporary tree, and TearDown shuts the configuration
// manager down so that state left by InitConfigManager does not carry into the next test.
class TreeTest : public ::testing::Test {
  protected:
    void TearDown() override { DeInitConfigManager(); }
    static std::string ReadFile(const std::string& path) {
        std::string contents;
        ReadWholeFile(path, contents);
        return contents;
    }
    TempTree tree_{"policytest"};
    const std::string& root_ = tree_.root();
};

using AppConfigTest = TreeTest;

TEST_F(AppConfigTest, ReadsBothUrlsFromTheEncodedIni) {
    tree_.MakeDirs({"/ConfigFile"});
    InitConfigManager((root_ + "/veskdaemon").c_str());
    std::string unused;
    GetData(DATA_LOG_LEVEL, unused);  // writes the key list, as start-up does
    std::string encoded;
    // The INI holds three traps: a value cut at ';', a header with a leading space that must not
    // count as SECTION_VERURL, and a VersionURL that follows another key. The expectations below
    // show which value is taken in each case.
    ASSERT_TRUE(
        EncodeAuthContent("[SECTION_PLYURL]\nStarterPolicyURL=https://p.example/ply;x\n"
                          "[ SECTION_VERURL]\nVersionURL=https://wrong.example/\n"
                          "[SECTION_VERURL]\nOther=1\nVersionURL=https://v.example/ver\n",
                          encoded));
    tree_.Write("/ConfigFile/appconfig.xml", encoded);
    ASSERT_TRUE(FWUtil::readAppConfig());
    EXPECT_EQ(FWUtil::getPolicyURL(), "https://p.example/ply");  // ";" ends the value
    EXPECT_EQ(FWUtil::getVerURL(), "https://v.example/ver");

    // Text that was never encoded makes readAppConfig fail instead of being read as plain INI.
    tree_.Write("/ConfigFile/appconfig.xml", "not encoded");
    EXPECT_FALSE(FWUtil::readAppConfig());
}

// A loopback listener on a free port; accepted connections are held and never
// answered.
class SilentServer {
  public:
    SilentServer() { fd_ = LoopbackSocket(SOCK_STREAM, 4, port_); }
    ~SilentServer() { close(fd_); }
    int port() const { return port_; }

  private:
    int fd_;
    int port_ = 0;
};

using DownloadTest = TreeTest;

TEST_F(DownloadTest, FileUrlsWorkAndFailuresAreReported) {
    const std::string source = tree_.Write("/source", "policy bytes");
    const std::string target = root_ + "/target";
    EXPECT_TRUE(DownloadAuthFile("file://" + source, target).ok());
    EXPECT_EQ(ReadFile(target), "policy bytes");

    EXPECT_EQ(DownloadAuthFile("file://" + root_ + "/missing", target).detail(),
              37);  // CURLE_FILE_COULDNT_READ_FILE
    EXPECT_EQ(DownloadAuthFile("gopher://127.0.0.1/", target).detail(),
              1);  // CURLE_UNSUPPORTED_PROTOCOL: not an allowed scheme
    // The target is never reached through a link.
    ASSERT_EQ(symlink(source.c_str(), (root_ + "/link").c_str()), 0);
    // O_NOFOLLOW makes opening the link fail before any transfer starts, so the result is
    // kUnavailable rather than a libcurl code.
    EXPECT_EQ(DownloadAuthFile("file://" + source, root_ + "/link").code(),
              Status::Code::kUnavailable);
}

// The loopback listener completes the connection but never answers. The 2 s transfer limit, not
// the connect limit, therefore ends the wait, and the 30 s bound leaves ample margin while staying
// under the default 60 s.
TEST_F(DownloadTest, AServerThatNeverAnswersIsGivenUpOnTime) {
    SilentServer server;
    DownloadLimits limits;
    limits.connectSeconds = 2;
    limits.transferSeconds = 2;
    auto start = std::chrono::steady_clock::now();
    Status result = DownloadAuthFile("http://127.0.0.1:" + std::to_string(server.port()) + "/ply",
                                     root_ + "/target", limits);
    EXPECT_EQ(result.detail(), 28);  // CURLE_OPERATION_TIMEDOUT
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST_F(DownloadTest, ServerCertificateIsVerified) {
    // A TLS server on loopback with a certificate nobody trusts.
    const std::string key = root_ + "/key.pem";
    const std::string cert = root_ + "/cert.pem";
    ASSERT_TRUE(RunProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                            key, "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                            "subjectAltName=IP:127.0.0.1"},
                           std::chrono::seconds(60))
                    .Succeeded());
    // The probe's socket closes at the end of this block, which frees the port for the forked
    // server to listen on.
    int port = 0;
    {
        SilentServer probe;  // a free port
        port = probe.port();
    }
    pid_t server = fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
        // The child replaces itself with openssl's TLS server. If exec fails, _exit(127) ends the
        // child without running the parent's destructors or the test framework's exit handling.
        execlp("openssl", "openssl", "s_server", "-quiet", "-accept",
               ("127.0.0.1:" + std::to_string(port)).c_str(), "-cert", cert.c_str(), "-key",
               key.c_str(), "-www", static_cast<char*>(nullptr));
        _exit(127);
    }
    int result = -1;
    // Up to 50 attempts, 100 ms apart, give the server about 5 s to start listening. Any result
    // other than a refused connection ends the loop, including a success.
    for (int attempt = 0; attempt < 50; ++attempt) {  // until the server listens
        result = DownloadAuthFile("https://127.0.0.1:" + std::to_string(port) + "/", root_ + "/t")
                     .detail();
        if (result != 7) {  // CURLE_COULDNT_CONNECT
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The server is stopped and reaped whatever the result, so no openssl process outlives the
    // test.
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    EXPECT_EQ(result, 60);  // CURLE_PEER_FAILED_VERIFICATION
}

}  // namespace
