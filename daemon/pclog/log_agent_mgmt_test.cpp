/*
 * Drives CLogAgentMgmt end to end with fake PcFacts. FixturePc reports fixed facts plus lists that
 * a test can change, BarePc reports nothing, and HeldPc blocks ProxyAddress on a condition
 * variable so that a gathering stays open as long as a test likes. The tests check field counts
 * and values per customer table, MAC changes across a Refresh, and agreement with recorded field
 * texts. They also cover FactSnapshots: runs not waiting on a gathering, regathering stale
 * snapshots, keeping countries, and a network change inside a private namespace reaching the next
 * run.
 */
#include "pclog/log_agent_mgmt.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os/program_runner.h"
#include "pclog/local_pc_facts.h"

namespace {

// A PC described by the test.
class FixturePc : public PcFacts {
  public:
    std::string OsVersionCode() override { return "30-012-000-10"; }
    // The leading space is kept so the tests can show that facts reach the fields unchanged.
    std::string DiskSerial() override { return " WD-123"; }
    std::string DiskModel() override { return "WDC WD10"; }
    std::string BoardSerial() override { return " BSN42"; }
    std::string BoardManufacturer() override { return " Acme"; }
    std::string BoardProduct() override { return " X99"; }
    std::string PartitionUUID() override { return "1b2c-uuid"; }
    std::string CpuId() override { return "0x000806EC"; }
    std::string CpuName() override { return "Intel(R) Core(TM) i7"; }
    std::vector<std::string> PrivateAddresses() override { return privateAddresses; }
    std::vector<std::string> Gateways() override { return {"192.168.0.1"}; }
    std::vector<std::string> MacAddresses() override { return macs; }
    std::vector<std::string> PermanentMacAddresses() override { return permanentMacs; }
    // Four serials, but only the first three can be reported.
    std::vector<std::string> UsbSerials() override { return {"USB1", "USB2", "USB3", "USB4"}; }
    std::string VpnAddress() override { return vpn; }
    std::string ProxyAddress() override { return proxy; }
    // Gives a country only for a non-empty address, so runs without a public address get "E" in
    // the country-missing field.
    std::string CountryCode(const std::string& address) override {
        return address.empty() ? "" : country;
    }
    std::string OsLanguage() override { return "ko_KR"; }
    std::string RemoteSupport() override { return "N"; }
    std::string KeyboardType() override { return "01"; }
    std::string GatherDate() override { return "20261212"; }
    std::string GatherTime() override { return "101500123"; }

    // Two entries, so the third private-address field is empty.
    std::vector<std::string> privateAddresses = {"192.168.0.5", "10.8.0.2"};
    // Five addresses, of which positions 3 and 4 are never reported.
    std::vector<std::string> macs = {"00:1a:2b:3c:4d:5e", "00:1a:2b:3c:4d:5f", "02:00:00:00:00:01",
                                     "02:00:00:00:00:02", "02:00:00:00:00:03"};
    // Against macs: position 0 equal, position 1 different, position 2 missing, which gives "N",
    // "Y", "N".
    std::vector<std::string> permanentMacs = {"00:1a:2b:3c:4d:5e", "00:1a:2b:3c:4d:60"};
    std::string vpn = "10.8.0.2";
    std::string proxy = "proxy.example:3128";
    std::string country = "KR";
};

// Snapshots gathered only when a test says so.
FactSnapshots::Ages Quiet() {
    // Both ages are far longer than any test and network watching is off, so a new snapshot comes
    // only from an explicit Refresh.
    FactSnapshots::Ages ages;
    ages.refreshAfter = std::chrono::hours(1);
    ages.waitAfter = std::chrono::hours(2);
    ages.watchNetwork = false;
    return ages;
}

TEST(PcLog, RezGivesItsFortyOneFields) {
    auto pc = std::make_shared<FixturePc>();
    CLogAgentMgmt log(pc);
    // The context fields are the public address, user agent and customer code, in that order. The
    // address list checks the cleaning, and the Firefox agent checks "20-115-000".
    auto fields = log.Run({"1.2.3.4, 10.0.0.1", "Mozilla/5.0 Firefox/115.0", "rez"});
    EXPECT_EQ(fields.size(), 41u);
    EXPECT_EQ(fields["i_os_lang_cd"], "ko_KR");
    EXPECT_EQ(fields["i_os_locale"], "ko_KR");
    EXPECT_EQ(fields["i_os_spvsn"], "");
    EXPECT_EQ(fields["i_ip_nat"], "1.2.3.4");  // cleaned
    EXPECT_EQ(fields["i_mac_eths1"], "00-1a-2b-3c-4d-5e");
    EXPECT_EQ(fields["i_bw_vsn_cd"], "20-115-000");
    EXPECT_EQ(fields["i_gip_eths0"], "192.168.0.1");
    EXPECT_EQ(fields["i_ip_eths2"], "");
    EXPECT_EQ(fields["i_usb_srials3"], "USB3");
    // The proxy is set, so the proxy's public-address field repeats the cleaned public address.
    EXPECT_EQ(fields["i_prxy_lcal"], "1.2.3.4");
    EXPECT_EQ(fields["i_version"], "1.0.0.1");
    EXPECT_FALSE(fields["i_elapsed_tm"].empty());
    EXPECT_EQ(fields["i_elapsed_tm"].find_first_not_of("0123456789"), std::string::npos);
}

TEST(PcLog, AnUnknownCustomerGetsTheFirstTable) {
    auto pc = std::make_shared<FixturePc>();
    CLogAgentMgmt log(pc);
    auto fields = log.Run({"1.2.3.4", "", "nobody-we-know"});
    // The unknown code falls back to the 56-row table. The fields beyond three cards, and those
    // with unsourced numbers, are still present but empty.
    EXPECT_EQ(fields.size(), 56u);
    // Five cards: three addresses reported, the other fields sent empty.
    EXPECT_EQ(fields["McAdr1"], "00:1a:2b:3c:4d:5e");
    EXPECT_EQ(fields["McAdr3"], "02:00:00:00:00:01");
    for (const char* name : {"McAdr4", "McAdr5", "McAdr10", "OsTypeCd", "RemoteEnv"}) {
        EXPECT_EQ(fields.at(name), "") << name;
    }
    EXPECT_EQ(fields["Madr1ValidYn"], "Y");
    EXPECT_EQ(fields["PubIPCntryCd"], "KR");
    // Empty because the fixture returns "KR" for a non-empty address; BwVsnCd is empty because the
    // user agent is empty.
    EXPECT_EQ(fields["NAT_ERR_CD"], "");
    EXPECT_EQ(fields["BwVsnCd"], "");
    EXPECT_EQ(fields["HdSerial"], " WD-123");  // facts as the machine gives them
}

TEST(PcLog, WithoutAPublicAddressTheLocalFieldsStayEmpty) {
    auto pc = std::make_shared<FixturePc>();
    CLogAgentMgmt log(pc);
    auto fields = log.Run({"", "", "zazu"});
    EXPECT_EQ(fields["PubIP"], "");
    // No address means no country, hence "E". Proxy and VPN use still come from the machine, but
    // their local public-address fields follow the empty address.
    EXPECT_EQ(fields["NAT_ERR_CD"], "E");
    EXPECT_EQ(fields["PrxyUseYn"], "Y");
    EXPECT_EQ(fields["PRXY_LCAL"], "");
    EXPECT_EQ(fields["VpnYn"], "Y");
    EXPECT_EQ(fields["IP_VPN_LCAL"], "");
    EXPECT_EQ(fields["PrxyCntryCd"], "");
}

TEST(PcLog, ChangedMacAddressesAreReported) {
    auto pc = std::make_shared<FixturePc>();
    // Quiet, so the second run sees the changed facts only because of the Refresh below.
    CLogAgentMgmt log(pc, Quiet());
    auto fields = log.Run({"1.2.3.4", "", "radozu"});
    EXPECT_EQ(fields.size(), 50u);
    EXPECT_EQ(fields["FORGERY_MAC_ETH0_YN"], "N");  // equal
    EXPECT_EQ(fields["FORGERY_MAC_ETH1_YN"], "Y");  // changed by the user
    EXPECT_EQ(fields["FORGERY_MAC_ETH2_YN"], "N");  // no permanent address
    EXPECT_EQ(fields["FORGERY_MAC_YN"], "Y");
    EXPECT_EQ(fields["MAC_ORG_ETH1"], "00:1a:2b:3c:4d:60");
    EXPECT_EQ(fields["MAC_ORG_ETH2"], "");

    // The next snapshot has the changed facts.
    pc->macs = {"00:1a:2b:3c:4d:5e"};
    pc->proxy.clear();
    pc->vpn.clear();
    // Gathers a new snapshot with one MAC equal to its permanent address and no proxy or VPN, so
    // every modified flag and both "used" flags turn "N".
    log.snapshots().Refresh();
    fields = log.Run({"1.2.3.4", "", "radozu"});
    EXPECT_EQ(fields["FORGERY_MAC_YN"], "N");
    EXPECT_EQ(fields["PRXY_YN"], "N");
    EXPECT_EQ(fields["IP_PRXY"], "");
    EXPECT_EQ(fields["VPN_YN"], "N");
}

}  // namespace

namespace {
// A PC where nothing is found.
class BarePc : public PcFacts {
  public:
    std::string OsVersionCode() override { return ""; }
    std::string DiskSerial() override { return ""; }
    std::string DiskModel() override { return ""; }
    std::string BoardSerial() override { return ""; }
    std::string BoardManufacturer() override { return ""; }
    std::string BoardProduct() override { return ""; }
    std::string PartitionUUID() override { return ""; }
    std::string CpuId() override { return ""; }
    std::string CpuName() override { return ""; }
    std::vector<std::string> PrivateAddresses() override { return {}; }
    std::vector<std::string> Gateways() override { return {}; }
    std::vector<std::string> MacAddresses() override { return {}; }
    std::vector<std::string> PermanentMacAddresses() override { return {}; }
    std::vector<std::string> UsbSerials() override { return {}; }
    std::string VpnAddress() override { return ""; }
    std::string ProxyAddress() override { return ""; }
    std::string CountryCode(const std::string&) override { return ""; }
    std::string OsLanguage() override { return ""; }
    std::string RemoteSupport() override { return "N"; }
    std::string KeyboardType() override { return "01"; }
    std::string GatherDate() override { return "20261213"; }
    std::string GatherTime() override { return "235959999"; }
};

// Builds "name=value&" for each field in name order. The elapsed time varies from run to run, so
// it is written as "#".
std::string Text(const std::map<std::string, std::string>& fields) {
    std::string text;
    for (const auto& field : fields) {
        const bool elapsed = field.first == "ELAPSED_TM" || field.first == "i_elapsed_tm";
        text += field.first + "=" + (elapsed ? "#" : field.second) + "&";
    }
    return text;
}

// The field texts of each table, for a described PC and a bare one, with and
// without a public address, exactly as the log gave them before its facts were
// kept as snapshots (the run's elapsed time masked).
TEST(PcLog, FieldsAsTheyWereForTheSameFacts) {
    // Each line is "B CODE [ADDRESS] TEXT", where B is '1' for the bare PC.
    std::ifstream recorded(VESK_PCLOG_TESTDATA "/fields_before_snapshots.txt");
    ASSERT_TRUE(recorded) << "the recorded fields";
    const std::string agent =
        "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/120.0.0.0 Safari/537.36";
    int compared = 0;
    std::string line;
    while (std::getline(recorded, line)) {
        // "BARE CODE [ADDRESS] TEXT"
        const size_t open = line.find('['), close = line.find("] ");
        ASSERT_NE(close, std::string::npos) << line;
        const bool bare = line[0] == '1';
        const std::string code = line.substr(2, open - 3);
        // The text between the brackets, which is empty for "[]".
        const std::string address = line.substr(open + 1, close - open - 1);
        std::shared_ptr<PcFacts> pc = bare ? std::shared_ptr<PcFacts>(std::make_shared<BarePc>())
                                           : std::make_shared<FixturePc>();
        CLogAgentMgmt log(pc);
        EXPECT_EQ(Text(log.Run({address, agent, code})), line.substr(close + 2))
            << (bare ? "bare PC, " : "described PC, ") << code << ", [" << address << "]";
        ++compared;
    }
    // Four tables, two PCs, and runs with and without an address make 16 lines.
    EXPECT_EQ(compared, 16);
}

// A PC whose proxy the test sets, and whose gathering the test can hold.
class HeldPc : public BarePc {
  public:
    // Each call counts a gathering and wakes waiters, then blocks while held, so a Refresh stalls
    // inside it until Set(..., false). The wait releases the lock while blocked.
    std::string ProxyAddress() override {
        std::unique_lock<std::mutex> guard(lock);
        ++gatherings;
        changed.notify_all();
        changed.wait(guard, [this] { return !held; });
        return proxy;
    }
    std::string CountryCode(const std::string& address) override {
        // Counted atomically and without the lock, since a lookup may run on another thread.
        ++lookups;
        return address.empty() ? "" : "KR";
    }
    void Set(const std::string& value, bool hold) {
        std::lock_guard<std::mutex> guard(lock);
        proxy = value;
        held = hold;
        changed.notify_all();
    }
    // Waits until a gathering has begun since `since` began.
    bool GatheringBegun(int since) {
        std::unique_lock<std::mutex> guard(lock);
        // Bounded at ten seconds so a broken snapshot store fails the test instead of hanging it.
        return changed.wait_for(guard, std::chrono::seconds(10),
                                [&] { return gatherings > since; });
    }

    std::mutex lock;
    std::condition_variable changed;
    std::string proxy = "old.example:3128";
    bool held = false;
    int gatherings = 0;
    std::atomic<int> lookups{0};
};

std::string ProxyOf(CLogAgentMgmt& log) {
    return log.Run({"1.2.3.4", "", "zazu"})["PrxyIP"];
}

// While the machine's facts are being gathered (here held as long as the test
// likes: a slow dconf), runs at once are answered from the last snapshot.
TEST(PcLogSnapshots, RunsDoNotWaitForAGathering) {
    // The first run gathers a snapshot with the old proxy. The new proxy is then set while held,
    // so the Refresh started below blocks inside ProxyAddress.
    auto pc = std::make_shared<HeldPc>();
    CLogAgentMgmt log(pc, Quiet());
    ASSERT_EQ(ProxyOf(log), "old.example:3128");
    pc->Set("new.example:8080", true);
    const int before = pc->gatherings;
    auto gathering = std::async(std::launch::async, [&] { log.snapshots().Refresh(); });
    // Ensures the Refresh is really inside the held gathering before the runs start.
    ASSERT_TRUE(pc->GatheringBegun(before));
    std::vector<std::future<std::string>> runs;
    for (int i = 0; i < 8; ++i) {
        // Eight runs at once, each of which must finish within ten seconds and still see the old
        // proxy.
        runs.push_back(std::async(std::launch::async, [&] { return ProxyOf(log); }));
    }
    for (auto& run : runs) {
        ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready)
            << "a run waited for the gathering";
        EXPECT_EQ(run.get(), "old.example:3128");
    }
    pc->Set("new.example:8080", false);
    // Releasing the hold lets the Refresh finish; get() waits for it, so the next run sees the new
    // proxy.
    gathering.get();
    EXPECT_EQ(ProxyOf(log), "new.example:8080");
}

// A run that finds its snapshot older than refreshAfter is answered from it and
// a fresh one is gathered behind it; one older than waitAfter waits for a fresh one.
TEST(PcLogSnapshots, StaleSnapshotsAreGatheredAgain) {
    auto pc = std::make_shared<HeldPc>();
    FactSnapshots::Ages ages = Quiet();
    // With zero, every run finds its snapshot stale, answers from it, and starts a gathering in
    // the background. The loop below polls for up to ten seconds.
    ages.refreshAfter = std::chrono::seconds(0);
    CLogAgentMgmt behind(pc, ages);
    ProxyOf(behind);
    const int gathered = behind.snapshots().Gathered();
    ProxyOf(behind);  // asks for one
    for (int i = 0; i < 1000 && behind.snapshots().Gathered() == gathered; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GT(behind.snapshots().Gathered(), gathered) << "no snapshot gathered behind a run";

    auto waited = std::make_shared<HeldPc>();
    // With zero, a run waits for a fresh snapshot, so a proxy set without a hold shows in the very
    // next run.
    ages.waitAfter = std::chrono::seconds(0);
    CLogAgentMgmt log(waited, ages);
    EXPECT_EQ(ProxyOf(log), "old.example:3128");
    waited->Set("new.example:8080", false);
    EXPECT_EQ(ProxyOf(log), "new.example:8080");
}

// The country of a public address is looked up once while it is kept.
TEST(PcLogSnapshots, CountriesAreKept) {
    for (const bool kept : {true, false}) {
        auto pc = std::make_shared<HeldPc>();
        FactSnapshots::Ages ages = Quiet();
        // Kept for an hour: three runs on one address plus one on another make 2 lookups. Kept for
        // zero: each of the four runs looks up, making 4.
        ages.countryFor = kept ? std::chrono::hours(1) : std::chrono::hours(0);
        CLogAgentMgmt log(pc, ages);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(log.Run({"1.2.3.4", "", "zazu"})["PubIPCntryCd"], "KR");
        }
        EXPECT_EQ(log.Run({"5.6.7.8", "", "zazu"})["PubIPCntryCd"], "KR");
        EXPECT_EQ(pc->lookups.load(), kept ? 2 : 4) << (kept ? "kept" : "not kept");
    }
}

// On this machine's own network stack (a network namespace of the test's
// own): an address that comes is in the next run, with no timer to wait for.
TEST(PcLogSnapshots, ANetworkChangeBringsAFreshSnapshot) {
    // Runs in a forked child so that unshare changes only the child's network. The child reports
    // through its exit code and leaves with _exit, skipping the test framework's teardown in the
    // copy.
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root for a network namespace";
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (unshare(CLONE_NEWNET) != 0) {
            _exit(2);
        }
        CLogAgentMgmt log(std::make_shared<LocalPcFacts>(), [] {
            FactSnapshots::Ages ages = Quiet();
            ages.watchNetwork = true;
            return ages;
        }());
        // A new network namespace starts with only a loopback that is down and has no address, so
        // the first private address must be empty.
        if (!log.Run({"", "", "zazu"})["PrivIP1"].empty()) {
            _exit(3);
        }
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"ip", "link", "set", "lo", "up"},
              std::vector<std::string>{"ip", "addr", "add", "10.77.0.5/32", "dev", "lo"}}) {
            if (!RunProgram(command, std::chrono::seconds(10)).Succeeded()) {
                _exit(4);
            }
        }
        // Polls for up to 300 × 10 ms = 3 s. With Quiet's hour-long ages, only the network watch
        // can bring in the new address.
        for (int i = 0; i < 300; ++i) {
            if (log.Run({"", "", "zazu"})["PrivIP1"] == "10.77.0.5") {
                _exit(0);
            }
            usleep(10000);
        }
        _exit(5);
    }
    int status = 0;
    // The exit code is 0 on success; the other codes are decoded in the message below.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no namespace, 3: an address at the start, 4: ip "
                                         "failed, 5: the new address never came";
}

}  // namespace
