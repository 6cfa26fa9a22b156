// The daemon's side of the policy: the white list, the per-session rule map,
// the application INI, downloads, and the other-firewall check.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "config_store.h"
#include "daemon_globals.h"
#include "file_cipher.h"
#include "fw_util.h"
#include "policy_download.h"
#include "policy_file.h"
#include "program_runner.h"
#include "security_settings.h"
#include "white_list.h"

namespace {

// Fixture that gives each test its own temporary directory as root_, under which the tests build a
// small fake host tree; TearDown calls DeInitConfigManager after every test, whether or not that
// test initialised it.
class TempTree : public ::testing::Test {
  protected:
    // Every relative path passed to MakeDirs and Write is appended to root_ as is, so it must
    // begin with "/".
    void SetUp() override { root_ = temp_policytest.path(); }
    void TearDown() override { DeInitConfigManager(); }
    void MakeDirs(std::initializer_list<const char*> dirs) {
        for (const char* dir : dirs) {
            std::filesystem::create_directories(root_ + dir);
        }
    }
    // Binary mode keeps encrypted bytes and embedded NULs (the fake cmdline files) unchanged; the
    // temporary stream is closed at the end of the statement, so the file is complete before the
    // path is returned.
    std::string Write(const std::string& relative, const std::string& bytes) {
        std::string path = root_ + relative;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream contents;
        contents << in.rdbuf();
        return contents.str();
    }
    TempDir temp_policytest{"policytest"};
    std::string root_;
};

using WhiteListTest = TempTree;

// Only the directories made here exist, and HostRoot(root_) makes CreateWhiteList look under the
// temp tree, so each pattern row may yield only those of its paths created below.
TEST_F(WhiteListTest, PatternsExpandToTheDirectoriesThatExist) {
    MakeDirs({"/usr/lib/firefox", "/usr/lib/firefox-esr", "/opt/google/chrome", "/usr/sbin",
              "/opt/Korvel/Vesk"});
    std::multimap<std::string, std::list<std::string>> paths;
    ASSERT_EQ(CreateWhiteList(paths, HostRoot(root_)), 0);
    EXPECT_EQ(paths.size(), 20u);  // one list per row, empty where nothing matched

    // Collects every list stored under one program name; equal keys of a multimap keep their
    // insertion order, so the expected vectors follow the order of the rows.
    auto listsOf = [&](const std::string& program) {
        std::vector<std::list<std::string>> lists;
        auto range = paths.equal_range(program);
        for (auto it = range.first; it != range.second; ++it) {
            lists.push_back(it->second);
        }
        return lists;
    };
    using Lists = std::vector<std::list<std::string>>;
    EXPECT_EQ(listsOf("firefox"),
              (Lists{{"/usr/lib/firefox", "/usr/lib/firefox-esr"}, {}}));  // lib64 is missing
    EXPECT_EQ(listsOf("chrome"), (Lists{{"/opt/google/chrome"}}));
    // Two rows name this program and neither matched anything, so both of its lists are empty.
    EXPECT_EQ(listsOf("opera"), (Lists{{}, {}}));
    EXPECT_EQ(listsOf("veskdaemon"), (Lists{{"/opt/Korvel/Vesk"}}));
    EXPECT_EQ(listsOf("korvel-ui"), (Lists{{}, {}}));
}

// The config holds two program rules, one with an empty appname; only "nc" reaches GConfStList,
// and the white list is built from the /usr/sbin and chrome directories made here.
TEST_F(WhiteListTest, ConfigurationAndWhiteListFillTheRuleMapOnce) {
    MakeDirs({"/ConfigFile", "/usr/sbin", "/opt/google/chrome"});
    // The configuration file is stored encrypted, so the test writes it through DoEncryption.
    Write("/ConfigFile/config.xml",
          DoEncryption("<?xml version=\"1.0\"?><ConfigurationFile><Rules><ProgramRules>"
                       "<ProgramRule action=\"0\" appname=\"nc\" apppath=\"/usr/bin/nc\"/>"
                       "<ProgramRule action=\"0\" appname=\"\" apppath=\"/x\"/>"
                       "</ProgramRules><NetworkRules/></Rules><S level=\"1\" policy=\"30\" "
                       "outbound=\"1\"/></ConfigurationFile>"));
    // The daemon path lies inside root_, so the config files read are the ones written under
    // root_/ConfigFile.
    InitConfigManager((root_ + "/veskdaemon").c_str());
    // The rule map is shared, and this lock is held across the update, the checks and the cleanup.
    std::lock_guard<std::mutex> guard(gFWRule_Mutex);
    ASSERT_EQ(UpdateConfigurationList(HostRoot(root_)), 0);

    // The configured rules are stored as a pointer to the global GConfStList; the white list sits
    // under its own key as a separately allocated list.
    ASSERT_EQ(gmPid_List_Pair.count(kConfigListKey), 1u);
    EXPECT_EQ(gmPid_List_Pair.find(kConfigListKey)->second, &GConfStList);
    ASSERT_EQ(GConfStList.size(), 1u);
    EXPECT_STREQ(GConfStList.front()->psProgRule->pchAppName, "nc");
    ASSERT_EQ(gmPid_List_Pair.count(kWhiteListKey), 1u);
    std::vector<std::string> white;
    for (const _S_FIREWALL_RULE* rule : *gmPid_List_Pair.find(kWhiteListKey)->second) {
        white.push_back(std::string(rule->psProgRule->pchAppName) + " " +
                        rule->psProgRule->pchAppPath);
        EXPECT_EQ(rule->psProgRule->eAction, ACT_ALLOW);
    }
    // In program-name order, as the map of paths holds them.
    EXPECT_EQ(white, (std::vector<std::string>{"NetworkManager /usr/sbin", "avahi-daemon /usr/sbin",
                                               "chrome /opt/google/chrome", "dnsmasq /usr/sbin",
                                               "nmbd /usr/sbin", "xtables-multi /usr/sbin"}));

    // A second call does nothing.
    EXPECT_EQ(UpdateConfigurationList(HostRoot(root_)), 0);
    // Still two keys and one configured rule: the repeated call added no duplicates.
    EXPECT_EQ(gmPid_List_Pair.size(), 2u);
    EXPECT_EQ(GConfStList.size(), 1u);

    // The white list was allocated by the update, so it is freed and deleted; GConfStList is
    // global and only emptied; clearing the map leaves no dangling pointers for the next test.
    RuleList* whiteList = gmPid_List_Pair.find(kWhiteListKey)->second;
    FreeRuleList(*whiteList);
    delete whiteList;
    FreeRuleList(GConfStList);
    gmPid_List_Pair.clear();
}

using AppConfigTest = TempTree;

// The wrongly spaced header must not count as the version section, and in the real section the key
// before VersionURL is passed over.
TEST_F(AppConfigTest, ReadsBothUrlsFromTheEncodedIni) {
    MakeDirs({"/ConfigFile"});
    InitConfigManager((root_ + "/veskdaemon").c_str());
    std::string unused;
    GetData(DATA_LOG_LEVEL, unused);  // writes the key list, as start-up does
    std::string encoded;
    ASSERT_TRUE(
        EncodeAuthContent("[SECTION_PLYURL]\nStarterPolicyURL=https://p.example/ply;x\n"
                          "[ SECTION_VERURL]\nVersionURL=https://wrong.example/\n"
                          "[SECTION_VERURL]\nOther=1\nVersionURL=https://v.example/ver\n",
                          encoded));
    Write("/ConfigFile/appconfig.xml", encoded);
    // The file was encoded with EncodeAuthContent, so it decodes and both URLs are read.
    ASSERT_TRUE(FWUtil::readAppConfig());
    EXPECT_EQ(FWUtil::getPolicyURL(), "https://p.example/ply");  // ";" ends the value
    EXPECT_EQ(FWUtil::getVerURL(), "https://v.example/ver");

    // Plain text cannot be decoded, so reading reports failure.
    Write("/ConfigFile/appconfig.xml", "not encoded");
    EXPECT_FALSE(FWUtil::readAppConfig());
}

// A loopback listener on a free port; accepted connections are held and never
// answered.
class SilentServer {
  public:
    // sin_port is zero after value-initialisation, so bind lets the kernel choose a free port, and
    // getsockname reads that port back.
    SilentServer() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(fd_, 4);
        socklen_t length = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~SilentServer() { close(fd_); }
    int port() const { return port_; }

  private:
    int fd_;
    int port_;
};

using DownloadTest = TempTree;

// A file URL is copied to the target; a missing source and a scheme outside the allowed set both
// give a non-zero result.
TEST_F(DownloadTest, FileUrlsWorkAndFailuresAreReported) {
    const std::string source = Write("/source", "policy bytes");
    const std::string target = root_ + "/target";
    EXPECT_EQ(DownloadAuthFile("file://" + source, target), 0);
    EXPECT_EQ(ReadFile(target), "policy bytes");

    EXPECT_NE(DownloadAuthFile("file://" + root_ + "/missing", target), 0);
    EXPECT_NE(DownloadAuthFile("gopher://127.0.0.1/", target), 0);  // not an allowed scheme
    // The target is never reached through a link.
    ASSERT_EQ(symlink(source.c_str(), (root_ + "/link").c_str()), 0);
    // -1, not one of curl's positive codes: a link as the target is refused.
    EXPECT_EQ(DownloadAuthFile("file://" + source, root_ + "/link"), -1);
}

// With both limits at two seconds, a server that accepts but never replies must end in curl's
// timeout code; the 30-second bound catches a download that ignores the limits.
TEST_F(DownloadTest, AServerThatNeverAnswersIsGivenUpOnTime) {
    SilentServer server;
    DownloadLimits limits;
    limits.connectSeconds = 2;
    limits.transferSeconds = 2;
    auto start = std::chrono::steady_clock::now();
    int result = DownloadAuthFile("http://127.0.0.1:" + std::to_string(server.port()) + "/ply",
                                  root_ + "/target", limits);
    EXPECT_EQ(result, 28);  // CURLE_OPERATION_TIMEDOUT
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
    int port = 0;
    {
        // The probe is closed at the end of the block, which frees the port for s_server.
        SilentServer probe;  // a free port
        port = probe.port();
    }
    pid_t server = fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
        // Reached only in the child; _exit(127) runs when exec fails and skips the parent's test
        // teardown.
        execlp("openssl", "openssl", "s_server", "-quiet", "-accept",
               ("127.0.0.1:" + std::to_string(port)).c_str(), "-cert", cert.c_str(), "-key",
               key.c_str(), "-www", static_cast<char*>(nullptr));
        _exit(127);
    }
    int result = -1;
    // Up to 50 tries, 100 ms apart (about five seconds); code 7 means nothing listens yet, and any
    // other code ends the wait.
    for (int attempt = 0; attempt < 50; ++attempt) {  // until the server listens
        result = DownloadAuthFile("https://127.0.0.1:" + std::to_string(port) + "/", root_ + "/t");
        if (result != 7) {  // CURLE_COULDNT_CONNECT
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The child is stopped and reaped before the check, whatever the result.
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    EXPECT_EQ(result, 60);  // CURLE_PEER_FAILED_VERIFICATION
}

using OtherFirewallTest = TempTree;

// The fake /proc holds NUL-separated command lines, so each string is built with its explicit
// length; a literal alone would stop at its first NUL.
TEST_F(OtherFirewallTest, ARunningProgramIsFoundByItsCommandLine) {
    auto process = [&](int pid, const std::string& commandLine) {
        MakeDirs({("/proc/" + std::to_string(pid)).c_str()});
        Write("/proc/" + std::to_string(pid) + "/cmdline", commandLine);
    };
    // "/sbin/init" is 10 bytes plus the NUL, 11 in all.
    process(1, std::string("/sbin/init\0", 11));
    // 17 bytes for "/usr/bin/python3\0", 20 for the firewalld path, 9 for "--nofork\0": 46.
    process(40, std::string("/usr/bin/python3\0/usr/sbin/firewalld\0--nofork\0", 46));
    process(41, std::string("grep\0ufw\0", 9));
    // An empty command line must not break the scan.
    process(42, "");
    HostRoot host(root_);
    // Found although it is not the first field of the command line; ufw below is also a second
    // field and is not counted.
    EXPECT_EQ(IsProcessRun("firewalld", host), 1);
    EXPECT_EQ(IsProcessRun("ufw", host), 0);  // only a grep mentions it
    // A rule with a null name is passed over rather than matched; the list gives 0 until firewalld
    // is added, and an empty list gives 0.
    std::list<_S_PROGRAM_RULE*> programs = {new _S_PROGRAM_RULE(nullptr, nullptr),
                                            new _S_PROGRAM_RULE("ufw", nullptr)};
    EXPECT_EQ(CheckProcessRun(programs, host), 0);
    programs.push_back(new _S_PROGRAM_RULE("firewalld", nullptr));
    EXPECT_EQ(CheckProcessRun(programs, host), 1);
    EXPECT_EQ(CheckProcessRun({}, host), 0);
    // Frees the three rules made with new.
    FreeProgramList(programs);
}

}  // namespace
