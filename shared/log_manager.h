// The debug logs and the end-user log, encrypted record by record.
//
// Every record is stored as a 2-byte little-endian length followed by the
// ciphertext of one text line (DoEncryption, built-in pass phrase). Debug
// records ("Debug.log" of the daemon, "UIDebug.log" of the GUI) are written by
// the calling thread; end-user records go through a queue to a writer thread,
// one file per day named "D_M_YYYY.log". Logging never fails its caller: every
// failure goes to syslog and the record is dropped.
#pragma once

#include <ctime>
#include <string>
#include <vector>

struct _S_DEBUG_MSG {
    char szTime[256] = {};  // from LogManager::getCurrentTime
    int nLevel = 1;         // 0 NO_TRACE, 1 Info, 2 Warning, 3 Error
    std::string function;
    std::string text;
};

// End-user event types, as the viewer's "Feature" column names them.
enum EndUserEvent : int {
    EVENT_PROGRAM_RULE = 1,
    EVENT_SINGLE_IP = 2,
    EVENT_IP_RANGE = 3,
    EVENT_PORT_RULE = 4,
    EVENT_SECURITY_LEVEL = 5,
    EVENT_FIREWALL_START = 6,
    EVENT_FIREWALL_STOP = 7,
};
const char* EndUserEventLabel(int type);  // "Program Rule" ... ; "" for others

struct _S_END_USR_MSG {
    int nEventType = 0;
    std::string time;
    std::string task;
    std::string result;
    char szAddress1[16] = {};
    char szAddress2[16] = {};
    int nPort = 0;
    std::string progName;
    std::string progPath;
    std::string state;
    int nDateKey = 0;  // YYYYMMDD when stamped; not written
};

// Which debug log this program writes; a command-line tool writes none.
enum class LogProgram { Daemon, Gui, Tool };

class LogManager {
  public:
    static LogManager* CreateInstance();

    static void setProgram(LogProgram program);
    static LogProgram program();
    // The clock every time stamp and file choice reads (tests set their own);
    // null restores the real one.
    static void setClock(time_t (*clock)());

    // Local time "YYYY-MM-DD hh:mm:ss" into buffer (256 bytes); returns the
    // date key YYYYMMDD, or -1 for a null buffer.
    static int getCurrentTime(char* buffer);

    // Debug record of the daemon (rolls the debug logs first) and of the GUI.
    static void logDebugUserMsg(const _S_DEBUG_MSG& msg);
    static void logUIDebugUserMsg(const _S_DEBUG_MSG& msg);

    // Queues an end-user record for the writer thread.
    static void logEndUserMsg(_S_END_USR_MSG msg);

    // Every record of the day (date.tm_mday, tm_mon 1-12, tm_year four digits),
    // earlier-format file first; -1 when reading fails for lack of memory.
    static int ReadEndUserLog(const tm& date, std::vector<_S_END_USR_MSG>& records);

    // Removes end-user files at least days old; debug logs are never touched.
    static void CleanUpEndUserLog(int days);
    // Removes both debug logs once "Debug.log" is larger than 3 MiB.
    static void CleanUpDebugLog();

    // Writes what is queued, stops the writer thread and waits for it.
    static void deInit();
    static void WriteSysLog(int error);
};

// The record formats, shared with the reader of veskctl.
constexpr size_t kLogLineLimit = 1023;  // a longer line is cut before encryption
std::string FormatDebugLine(const _S_DEBUG_MSG& msg);
std::string FormatEndUserLine(const _S_END_USR_MSG& msg);
// One line of ten comma-separated fields; false when damaged (not exactly nine
// commas, or a type outside 1 to 7). Empty fields read as "-".
bool ParseEndUserLine(const std::string& line, _S_END_USR_MSG& msg);
// "D_M_YYYY.log" of a date key.
std::string EndUserFileName(int dateKey);
