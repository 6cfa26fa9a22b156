/*
 * Tests LogManager against a temp folder holding a Logs subfolder: record framing, level filtering
 * and cutting, planted log names, rolling at 3 MiB, threads writing at once, day files of end-user
 * records, deInit draining the queue, reading both formats, clean-up by age and the log paths. The
 * fixture pins TZ to UTC and installs FakeClock, so every time stamp and day file follows
 * gFakeNow. TearDown calls deInit, so each test's writer thread is joined and its queue written
 * before the next test, then restores the real clock.
 */
#include "shared/log_manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shared/config_store.h"
#include "shared/file_cipher.h"
#include "shared/log_file_reader.h"

namespace {

// Read through FakeClock at every getCurrentTime call, so a test sets it before stamping a record.
time_t gFakeNow = 0;
time_t FakeClock() {
    return gFakeNow;
}

// Local times are UTC in these tests.
time_t At(int year, int month, int day, int hour, int minute, int second) {
    tm when = {};
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    when.tm_hour = hour;
    when.tm_min = minute;
    when.tm_sec = second;
    // timegm reads the fields as UTC, matching SetUp's TZ, so At(2026, 12, 12, 10, 0, 0) stamps
    // "2026-12-12 10:00:00".
    return timegm(&when);
}

// Fields are set the way ReadEndUserLog takes them, not as struct tm means them: tm_mon 1-12 and a
// four-digit tm_year, so Day(1, 12, 2026) names "1_12_2026.log".
tm Day(int day, int month, int year) {
    tm date = {};
    date.tm_mday = day;
    date.tm_mon = month;
    date.tm_year = year;
    return date;
}

class LogManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Makes localtime_r in getCurrentTime and mktime in CleanUpEndUserLog agree with At's
        // timegm.
        setenv("TZ", "UTC", 1);
        tzset();
        dir_ = temp_logmanager.path();
        // GetLogDir lies next to the program path given to InitConfigManager, here dir_ +
        // "/Logs/"; the writer creates files but not this folder.
        ASSERT_EQ(mkdir((dir_ + "/Logs").c_str(), 0755), 0);
        InitConfigManager((dir_ + "/veskdaemon").c_str());
        LogManager::setProgram(LogProgram::Gui);  // no debug notes from the writer
        LogManager::setClock(FakeClock);
        gFakeNow = At(2026, 12, 12, 10, 0, 0);
    }
    void TearDown() override {
        // Joins the writer so queued records reach the files before the folder goes away.
        LogManager::deInit();
        LogManager::setClock(nullptr);
        DeInitConfigManager();
    }
    std::string LogPath(const std::string& name) { return dir_ + "/Logs/" + name; }
    std::string Read(const std::string& name) {
        std::ifstream in(LogPath(name), std::ios::binary);
        std::stringstream contents;
        contents << in.rdbuf();
        return contents.str();
    }
    // Decrypts each framed record of the file; the test fails if the last record was cut short.
    std::vector<std::string> Lines(const std::string& name) {
        bool truncated = false;
        std::vector<std::string> lines;
        for (const std::string& record : SplitLogRecords(Read(name), truncated)) {
            lines.push_back(DoDecryption(record));
        }
        EXPECT_FALSE(truncated);
        return lines;
    }
    // Stamps time and nDateKey from the clock when the record is made, not when the writer thread
    // writes it.
    static _S_END_USR_MSG UserRecord(int type, const std::string& task) {
        _S_END_USR_MSG msg;
        char stamp[256];
        msg.nDateKey = LogManager::getCurrentTime(stamp);
        msg.time = stamp;
        msg.nEventType = type;
        msg.task = task;
        msg.result = "SUCCESS";
        msg.state = "Allowed";
        return msg;
    }
    TempDir temp_logmanager{"logmanager"};
    std::string dir_;
};

TEST_F(LogManagerTest, RecordIsLittleEndianLengthThenCiphertext) {
    const std::string line(40, 'x');  // 40 bytes encrypt to 48
    std::string record = FrameLogRecord(line);
    // 2 length bytes plus 48 of ciphertext; 48 is 0x30, low byte first.
    ASSERT_EQ(record.size(), 50u);
    EXPECT_EQ(static_cast<unsigned char>(record[0]), 0x30);
    EXPECT_EQ(static_cast<unsigned char>(record[1]), 0x00);
    EXPECT_EQ(record.substr(2), DoEncryption(line));

    // Two records and a third cut short.
    std::string file = record + FrameLogRecord("second") + record.substr(0, 20);
    // The third piece keeps its length of 48 but only 18 ciphertext bytes, so two records come
    // back and truncated is set.
    bool truncated = false;
    std::vector<std::string> records = SplitLogRecords(file, truncated);
    EXPECT_TRUE(truncated);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(DoDecryption(records[1]), "second");
}

TEST_F(LogManagerTest, DebugRecordsAreWrittenFromTheInfoLevelOnAndCut) {
    _S_DEBUG_MSG msg;
    // The date key YYYYMMDD of the fake clock's day.
    ASSERT_EQ(LogManager::getCurrentTime(msg.szTime), 20261212);
    EXPECT_STREQ(msg.szTime, "2026-12-12 10:00:00");
    msg.function = "CreateMessageQueue";
    // Level 0 is below the threshold of 1, so this record is dropped before framing.
    msg.nLevel = 0;
    msg.text = "never written\n";
    LogManager::logDebugUserMsg(msg);
    msg.nLevel = 3;
    msg.text = "Remove Msg id \n";
    LogManager::logDebugUserMsg(msg);
    msg.nLevel = 2;
    // 2000 characters are cut to kLogLineLimit before encryption; the GUI's call writes
    // UIDebug.log.
    msg.text = std::string(2000, 'y');
    LogManager::logUIDebugUserMsg(msg);

    // The text's own newline plus the one FormatDebugLine appends.
    EXPECT_EQ(Lines("Debug.log"),
              (std::vector<std::string>{
                  "2026-12-12 10:00:00 Error CreateMessageQueue Remove Msg id \n\n"}));
    std::vector<std::string> gui = Lines("UIDebug.log");
    ASSERT_EQ(gui.size(), 1u);
    // The cut comes after the newline is appended, so the newline is cut away as well.
    EXPECT_EQ(gui[0].size(), kLogLineLimit);
    EXPECT_EQ(gui[0].compare(0, 48, "2026-12-12 10:00:00 Warning CreateMessageQueue y"), 0);
    EXPECT_LE(Read("UIDebug.log").size(), 2u + 1040u);
}

// The log folder is writable by the product's group: a member may plant a
// link, a FIFO or a file of its own under a log's name before the daemon
// writes. The daemon (root) writes only into a file of its own, which only it
// can read; the GUI writes into a regular file and never through a link.
TEST_F(LogManagerTest, PlantedLogEntriesAreNeverWrittenThrough) {
    // The checks a root writer makes (owner 0, a single link) apply only when the test runs as
    // root.
    if (geteuid() != 0) {
        GTEST_SKIP() << "planting another user's file needs root";
    }
    _S_DEBUG_MSG msg;
    LogManager::getCurrentTime(msg.szTime);
    msg.function = "Plant";
    msg.nLevel = 1;
    msg.text = "daemon\n";
    const std::string outside = dir_ + "/outside";
    std::ofstream(outside) << "untouched";
    // The hard-link case later renames this second name of outside onto Debug.log, giving a log
    // name whose file has two links.
    ASSERT_EQ(link(outside.c_str(), LogPath("hardlink").c_str()), 0);
    struct Case {
        const char* what;
        std::function<void(const std::string&)> plant;
    } cases[] = {
        {"link", [&](const std::string& p) { ASSERT_EQ(symlink(outside.c_str(), p.c_str()), 0); }},
        {"fifo", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0666), 0); }},
        {"a member's file",
         [](const std::string& p) {
             // Any owner but 0 makes the file one a root writer must not use: it is unlinked and a
             // new one created.
             std::ofstream(p) << "member's";
             ASSERT_EQ(chown(p.c_str(), 1000, 1000), 0);
         }},
        {"hard link",
         [&](const std::string& p) {
             ASSERT_EQ(rename(LogPath("hardlink").c_str(), p.c_str()), 0);
         }},
        // The daemon keeps its log open between records: a second name given
        // to the open file afterwards is not written through either.
        {"second name of the open log",
         [&](const std::string& p) {
             // The first record opens and caches the log; linking it then gives it two names, so
             // on the next record lstat sees st_nlink 2, StillNamed fails and Debug.log is removed
             // and started anew, leaving "second" with that first record only.
             LogManager::logDebugUserMsg(msg);
             ASSERT_EQ(link(p.c_str(), LogPath("second").c_str()), 0);
         }},
    };
    LogManager::setProgram(LogProgram::Daemon);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with no Debug.log, so the plant is what the writer meets; the first
        // case has nothing to remove.
        unlink(LogPath("Debug.log").c_str());
        c.plant(LogPath("Debug.log"));
        LogManager::logDebugUserMsg(msg);
        struct stat info;
        ASSERT_EQ(lstat(LogPath("Debug.log").c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_uid, 0u);
        EXPECT_EQ(info.st_nlink, 1u);
        // The daemon's mode, set at creation and by fchmod when it differs.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_EQ(Lines("Debug.log").size(), 1u);
    }
    EXPECT_EQ(Lines("second").size(), 1u);  // the record written before the link only
    std::ifstream in(outside);
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Unchanged after every case, so nothing was written through the symlink or the hard link.
    EXPECT_EQ(kept, "untouched");

    // The GUI neither follows the link nor waits on the FIFO; its own logs are
    // the group's to write, whatever the umask.
    LogManager::setProgram(LogProgram::Gui);
    // Still root, the GUI gets ELOOP from O_NOFOLLOW, unlinks the link and writes a new file,
    // which the next line removes.
    ASSERT_EQ(symlink(outside.c_str(), LogPath("UIDebug.log").c_str()), 0);
    LogManager::logUIDebugUserMsg(msg);
    ASSERT_EQ(unlink(LogPath("UIDebug.log").c_str()), 0);
    ASSERT_EQ(mkfifo(LogPath("UIDebug.log").c_str(), 0666), 0);
    // O_NONBLOCK makes the readerless FIFO fail with ENXIO at once; it is unlinked and replaced
    // likewise.
    LogManager::logUIDebugUserMsg(msg);
    ASSERT_EQ(unlink(LogPath("UIDebug.log").c_str()), 0);
    // Umask 022 would strip group write at creation; the 0660 checked below comes from the fchmod,
    // since root owns the new file.
    const mode_t umask_was = umask(022);
    LogManager::logUIDebugUserMsg(msg);
    umask(umask_was);
    struct stat info;
    ASSERT_EQ(stat(LogPath("UIDebug.log").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0660u);
    // Each earlier file was removed, so only the last call's record is here.
    EXPECT_EQ(Lines("UIDebug.log").size(), 1u);
    in = std::ifstream(outside);
    kept.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "untouched");
}

TEST_F(LogManagerTest, DebugLogsRollPastThreeMebibytes) {
    _S_DEBUG_MSG msg;
    LogManager::getCurrentTime(msg.szTime);
    msg.function = "f";
    msg.text = "after the roll";

    // Exactly 3 MiB is not larger than kDebugRollBytes, so the first record appends; the file is
    // then past 3 MiB and the next record removes both logs first.
    std::ofstream(LogPath("Debug.log"), std::ios::binary) << std::string(3 * 1048576, 'a');
    std::ofstream(LogPath("UIDebug.log"), std::ios::binary) << "old";
    LogManager::logDebugUserMsg(msg);  // exactly 3 MiB: kept
    EXPECT_GT(Read("Debug.log").size(), 3u * 1048576);
    EXPECT_EQ(Read("UIDebug.log"), "old");

    LogManager::logDebugUserMsg(msg);  // now past 3 MiB: both go, a new Debug.log starts
    EXPECT_EQ(Lines("Debug.log").size(), 1u);
    // The roll removes the GUI's log along with the daemon's.
    EXPECT_NE(access(LogPath("UIDebug.log").c_str(), F_OK), 0);

    // The GUI's own records never roll the logs.
    std::ofstream(LogPath("Debug.log"), std::ios::binary) << std::string(3 * 1048576 + 1, 'a');
    // rolls is false for this call, so Debug.log keeps 3 MiB + 1 byte and the record goes to
    // UIDebug.log.
    LogManager::logUIDebugUserMsg(msg);
    EXPECT_EQ(Read("Debug.log").size(), 3u * 1048576 + 1);
}

// Threads writing at once (the web service's): every record whole and none
// lost, also across the log being removed under them, after which the records
// go to the new file.
TEST_F(LogManagerTest, RecordsOfThreadsWritingAtOnceAreWholeAndNoneIsLost) {
    // Each of 8 threads writes 100 records, waits until Debug.log is removed, then writes 150
    // more; record % 7 varies the lengths so records differ in size.
    constexpr int kThreads = 8, kBefore = 100, kAfter = 150;
    std::atomic<int> beforeDone{0};
    std::atomic<bool> removed{false};
    auto text = [](int thread, int record) {
        return "thread " + std::to_string(thread) + " record " + std::to_string(record) +
               std::string(static_cast<size_t>(record % 7) * 10, '.');
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            _S_DEBUG_MSG msg;
            LogManager::getCurrentTime(msg.szTime);
            msg.function = "f";
            for (int r = 0; r < kBefore + kAfter; ++r) {
                if (r == kBefore) {
                    ++beforeDone;
                    while (!removed) {
                        std::this_thread::yield();
                    }
                }
                msg.text = text(t, r);
                LogManager::logDebugUserMsg(msg);
            }
        });
    }
    while (beforeDone < kThreads) {
        std::this_thread::yield();
    }
    // Every thread is parked here, so no write is in flight and all 800 earlier records are
    // counted.
    const size_t before = Lines("Debug.log").size();
    // The threads' cached descriptor still names the removed file; on the next record lstat finds
    // nothing, one thread reopens under the lock and the others take its new file.
    const int unlinked = unlink(LogPath("Debug.log").c_str());
    removed = true;  // the threads go on whatever happened, so they can be joined
    for (std::thread& thread : threads) {
        thread.join();
    }
    ASSERT_EQ(unlinked, 0);
    EXPECT_EQ(before, static_cast<size_t>(kThreads * kBefore));
    // The 1200 texts written after the removal, as a multiset since threads interleave freely;
    // none may be torn, lost or doubled.
    std::multiset<std::string> expected;
    for (int t = 0; t < kThreads; ++t) {
        for (int r = kBefore; r < kBefore + kAfter; ++r) {
            expected.insert(text(t, r));
        }
    }
    std::multiset<std::string> written;
    for (const std::string& line : Lines("Debug.log")) {
        // "time level function text", a line each.
        const size_t start = line.find(" f ") + 3;
        written.insert(line.substr(start, line.find('\n') - start));
    }
    EXPECT_EQ(written, expected);
}

TEST_F(LogManagerTest, EachRecordGoesToItsOwnDaysFile) {
    // The first record is stamped at 23:59:59 on 30 November; the clock then passes midnight
    // before either record is queued.
    gFakeNow = At(2026, 11, 30, 23, 59, 59);
    _S_END_USR_MSG beforeMidnight = UserRecord(EVENT_PORT_RULE, "Adding port rule");
    beforeMidnight.nPort = 8080;
    gFakeNow = At(2026, 12, 1, 0, 0, 1);
    _S_END_USR_MSG afterMidnight = UserRecord(EVENT_SINGLE_IP, "Adding IP rule");
    strcpy(afterMidnight.szAddress1, "10.0.0.1");
    // Both are written after midnight, the first one stamped before it.
    LogManager::logEndUserMsg(beforeMidnight);
    LogManager::logEndUserMsg(afterMidnight);
    LogManager::deInit();

    // nDateKey 20261130 gives day, month and year; empty addresses and names are written empty,
    // the port as a number.
    EXPECT_EQ(Lines("30_11_2026.log"),
              (std::vector<std::string>{
                  "4,2026-11-30 23:59:59,Adding port rule,SUCCESS,,,8080,,,Allowed\n"}));
    std::vector<_S_END_USR_MSG> records;
    // Tries "1-12-2026.log" and then "1_12_2026.log"; only the second exists and holds the record
    // stamped after midnight.
    LogManager::ReadEndUserLog(Day(1, 12, 2026), records);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].nEventType, EVENT_SINGLE_IP);
    EXPECT_EQ(records[0].time, "2026-12-01 00:00:01");
    EXPECT_STREQ(records[0].szAddress1, "10.0.0.1");
    EXPECT_STREQ(records[0].szAddress2, "-");  // empty fields read as "-"
    EXPECT_EQ(records[0].progName, "-");
}

TEST_F(LogManagerTest, DeInitWritesEverythingQueuedAndWaitsForTheWriter) {
    // deInit sets exiting, but WriterLoop leaves only once the queue is empty, so all 200 are
    // written before the join returns.
    for (int i = 0; i < 200; ++i) {
        LogManager::logEndUserMsg(UserRecord(EVENT_PROGRAM_RULE, "rule " + std::to_string(i)));
    }
    LogManager::deInit();
    std::vector<std::string> lines = Lines("12_12_2026.log");
    ASSERT_EQ(lines.size(), 200u);
    // One writer takes the queue in order, so record 199 is last.
    EXPECT_NE(lines[199].find("rule 199"), std::string::npos);

    // The writer starts again after a deInit.
    LogManager::logEndUserMsg(UserRecord(EVENT_FIREWALL_STOP, "Closing firewall"));
    // deInit cleared started and exiting, so the call before this started a new writer, which
    // reopened the day's file and appended.
    LogManager::deInit();
    EXPECT_EQ(Lines("12_12_2026.log").size(), 201u);
}

TEST_F(LogManagerTest, ReadsBothFormatsInOrderAndSkipsDamagedRecords) {
    // Plain text of the earlier format: the second line's type 9 and the third line's five fields
    // fail ParseEndUserLine and are skipped.
    std::ofstream(LogPath("12-12-2026.log"))
        << "6,2026-12-12 08:00:00,Starting firewall,SUCCESS,,,0,,,On\n"
        << "9,2026-12-12 08:00:01,unknown type,SUCCESS,,,0,,,On\n"
        << "1,2026-12-12 08:00:02,too,few,fields\n";
    LogManager::logEndUserMsg(UserRecord(EVENT_PROGRAM_RULE, "Adding program rule"));
    _S_END_USR_MSG comma = UserRecord(EVENT_PROGRAM_RULE, "Adding program rule");
    comma.progPath = "/opt/app,v2/bin/app";  // not escaped: unreadable on reading
    LogManager::logEndUserMsg(comma);
    LogManager::logEndUserMsg(UserRecord(EVENT_SECURITY_LEVEL, "Changing security level"));
    LogManager::deInit();

    std::vector<_S_END_USR_MSG> records;
    EXPECT_EQ(LogManager::ReadEndUserLog(Day(12, 12, 2026), records), 0);
    // One earlier-format record, then the first and third framed ones; the comma in progPath gives
    // eleven fields, so that record is skipped.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].task, "Starting firewall");  // earlier format first
    EXPECT_EQ(records[1].task, "Adding program rule");
    EXPECT_EQ(records[2].nEventType, EVENT_SECURITY_LEVEL);
    EXPECT_STREQ(EndUserEventLabel(records[2].nEventType), "Security level");

    records.clear();
    // Neither dated file exists; ReadLogFile's false is passed over and 0 is returned.
    EXPECT_EQ(LogManager::ReadEndUserLog(Day(1, 1, 2020), records), 0);  // no file: no error
    EXPECT_TRUE(records.empty());
}

TEST_F(LogManagerTest, CleanUpRemovesFilesOfThePolicysAgeAndNeverDebugLogs) {
    for (const char* name : {"1_11_2026.log", "2_11_2026.log", "1-11-2026.log", "Debug.log",
                             "UIDebug.log", "12_12_2026.log", "3_notes"}) {
        std::ofstream(LogPath(name)) << "x";
    }
    // 1 November is 30 whole days back, 30 >= 30, so removed; 2 November is 29 and kept; 12
    // December lies ahead and its negative age keeps it.
    gFakeNow = At(2026, 12, 1, 0, 0, 0);
    LogManager::CleanUpEndUserLog(30);
    auto exists = [&](const char* name) { return access(LogPath(name).c_str(), F_OK) == 0; };
    EXPECT_FALSE(exists("1_11_2026.log"));  // 30 days old
    EXPECT_FALSE(exists("1-11-2026.log"));
    EXPECT_TRUE(exists("2_11_2026.log"));  // 29 days
    EXPECT_TRUE(exists("12_12_2026.log"));
    EXPECT_TRUE(exists("Debug.log"));
    EXPECT_TRUE(exists("UIDebug.log"));
    // sscanf reads only "3" before the 'n', giving 1 field, so the name is passed over; names not
    // starting with a digit are never parsed.
    EXPECT_TRUE(exists("3_notes"));

    LogManager::CleanUpEndUserLog(365);
    EXPECT_TRUE(exists("2_11_2026.log"));
}

TEST(LogPaths, ComeFromTheProgramPath) {
    InitConfigManager("/opt/Korvel/Vesk/veskdaemon");
    char buffer[64];
    ASSERT_TRUE(GetLogDirPath(buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "/opt/Korvel/Vesk/Logs/");
    char small[8];
    // 8 bytes cannot hold the folder path, so false.
    EXPECT_FALSE(GetLogDirPath(small, sizeof small));
    EXPECT_EQ(GetConfigFilePath(), "/opt/Korvel/Vesk/ConfigFile/config.xml");
    EXPECT_EQ(GetAppConfigPath(), "/opt/Korvel/Vesk/ConfigFile/appconfig.xml");
    InitConfigManager("veskdaemon");
    // A bare program name gives a folder relative to the working directory.
    EXPECT_EQ(GetLogDir(), "Logs/");
    DeInitConfigManager();
    EXPECT_FALSE(GetLogDirPath(buffer, sizeof buffer));
}

}  // namespace
