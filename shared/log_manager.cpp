#include "shared/log_manager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "os/thread_annotations.h"
#include "os/unique_fd.h"
#include "shared/file_cipher.h"
#include "shared/install_paths.h"
#include "shared/log_file_reader.h"

namespace {

const char* const kLevelNames[] = {"NO_TRACE", "Info", "Warning", "Error"};
constexpr int kDebugThreshold = 1;
constexpr long long kDebugRollBytes = 3LL * 1048576;
constexpr const char* kDaemonDebugLog = "Debug.log";
constexpr const char* kGuiDebugLog = "UIDebug.log";

std::atomic<LogProgram> gProgram{LogProgram::Daemon};
std::atomic<time_t (*)()> gClock{nullptr};

time_t Now() {
    time_t (*clock)() = gClock;
    return clock != nullptr ? clock() : time(nullptr);
}

int DateKeyOf(const tm& local) {
    return (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
}

std::string CutLine(std::string line) {
    if (line.size() > kLogLineLimit) {
        line.resize(kLogLineLimit);
    }
    return line;
}

// The daemon's debug log is root's alone; the GUI's logs may be written by the
// GUI of every desktop user (the product's group, which the log folder gives
// the files it holds).
mode_t LogFileMode() {
    return LogManager::program() == LogProgram::Daemon ? 0600 : 0660;
}

// Opens a log file for appending, creating it when missing, with the mode of
// LogFileMode whatever the umask. The log folder is writable by the product's
// group, so what is found under a log's name may have been planted there: only
// a regular file is written, never through a link and never waiting on a FIFO.
// A root writer writes only into root's own file with a single name; anything
// else (a member's file, a hard link to a file elsewhere) is removed and the
// log started anew. On failure errno says why.
UniqueFd OpenLogForAppend(const std::string& path) {
    const mode_t mode = LogFileMode();
    const bool root = geteuid() == 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        UniqueFd fd(open(path.c_str(),
                         O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                         mode));
        struct stat info;
        if (fd && fstat(fd.get(), &info) != 0) {
            return UniqueFd();
        }
        if (fd && S_ISREG(info.st_mode) && (!root || (info.st_uid == 0 && info.st_nlink == 1))) {
            if (info.st_uid == geteuid() && (info.st_mode & 07777) != mode) {
                fchmod(fd.get(), mode);
            }
            return fd;
        }
        // A link (ELOOP), a FIFO without a reader (ENXIO) or a file that is
        // not the writer's to use.
        if (fd || errno == ELOOP || errno == ENXIO) {
            if (!root || unlink(path.c_str()) != 0) {
                errno = EPERM;
                return UniqueFd();
            }
            continue;
        }
        return UniqueFd();
    }
    errno = EPERM;
    return UniqueFd();
}

// A debug log kept open between records. A record goes to the open file while
// its name still leads to it: the same regular file, for root its only name.
// Otherwise (rolled, removed, or replaced by something planted) the name is
// opened anew through OpenLogForAppend's checks. One lstat per record in place
// of an open, an fstat and a close. The lock is held only to take the open
// file or to open it anew: the lstat and the write (O_APPEND, whole records)
// run outside it, so the web service's threads do not queue on the log.
struct OpenLogFile {
    UniqueFd fd;
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
};

struct OpenDebugLog {
    Mutex mutex;
    // Kept alive by every writer using it: a reopen never closes a descriptor
    // under a write.
    std::shared_ptr<const OpenLogFile> file GUARDED_BY(mutex);
};

OpenDebugLog& DebugLogOf(const char* fileName) {
    // Outlive static destruction: records may come from threads still running.
    static OpenDebugLog* daemon = new OpenDebugLog();
    static OpenDebugLog* gui = new OpenDebugLog();
    return strcmp(fileName, kDaemonDebugLog) == 0 ? *daemon : *gui;
}

// Removes both debug logs of the folder.
void RemoveDebugLogs(const std::string& dir) {
    for (const char* name : {kDaemonDebugLog, kGuiDebugLog}) {
        if (unlink((dir + name).c_str()) != 0 && errno != ENOENT) {
            LogManager::WriteSysLog(errno);
        }
    }
}

// Whether the name still leads to the open file; size is the size of the
// regular file found under the name (-1: none).
bool StillNamed(const OpenLogFile* file, const std::string& path, off_t& size) {
    struct stat info;
    size = -1;
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    size = info.st_size;
    return file != nullptr && file->path == path && info.st_dev == file->device &&
           info.st_ino == file->inode && (geteuid() != 0 || info.st_nlink == 1);
}

// The open file to write a record to; the daemon's log (rolls) first removes
// both logs once its own is larger than 3 MiB, from the same lstat. Null when
// the log cannot be opened.
std::shared_ptr<const OpenLogFile> LogFileFor(OpenDebugLog& log, const std::string& dir,
                                              const std::string& path, bool rolls) {
    std::shared_ptr<const OpenLogFile> file;
    {
        MutexLock guard(log.mutex);
        file = log.file;
    }
    off_t size = -1;
    if (StillNamed(file.get(), path, size) && !(rolls && size > kDebugRollBytes)) {
        return file;
    }
    // Looked at again under the lock: another writer may have rolled or
    // reopened the log meanwhile.
    MutexLock guard(log.mutex);
    bool named = StillNamed(log.file.get(), path, size);
    if (rolls && size > kDebugRollBytes) {
        RemoveDebugLogs(dir);
        named = false;
    }
    if (!named) {
        auto opened = std::make_shared<OpenLogFile>();
        opened->fd = OpenLogForAppend(path);
        struct stat info;
        if (!opened->fd || fstat(opened->fd.get(), &info) != 0) {
            LogManager::WriteSysLog(errno);
            log.file.reset();
            return nullptr;
        }
        opened->path = path;
        opened->device = info.st_dev;
        opened->inode = info.st_ino;
        log.file = std::move(opened);
    }
    return log.file;
}

// Appends a record to a debug log in one write.
void AppendToDebugLog(const char* fileName, const std::string& dir, bool rolls,
                      const std::string& bytes) {
    const std::shared_ptr<const OpenLogFile> file =
        LogFileFor(DebugLogOf(fileName), dir, dir + fileName, rolls);
    if (file &&
        write(file->fd.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        LogManager::WriteSysLog(errno);
    }
}

void WriteDebugRecord(const _S_DEBUG_MSG& msg, const char* fileName, bool rolls) {
    if (msg.nLevel < kDebugThreshold) {
        return;
    }
    std::string dir = GetLogDir();
    std::string record = FrameLogRecord(FormatDebugLine(msg));
    if (record.empty()) {
        syslog(LOG_ALERT, "Error occured while Encrypting UIDebuglog\n");
        return;
    }
    AppendToDebugLog(fileName, dir, rolls, record);
}

// The end-user queue and its writer thread.
struct EndUserWriter {
    Mutex mutex;
    std::condition_variable wake;  // with mutex
    std::deque<_S_END_USR_MSG> queue GUARDED_BY(mutex);
    bool exiting GUARDED_BY(mutex) = false;
    bool started GUARDED_BY(mutex) = false;
    std::thread thread GUARDED_BY(mutex);
    // Used by the writer thread only.
    int fd = -1;
    int openDateKey = 0;
    std::string openPath;
};

EndUserWriter& Writer() {
    static EndUserWriter* writer = new EndUserWriter();  // outlives static destruction
    return *writer;
}

// The open file of the record's own day, reopened when clean-up removed it.
bool ChooseEndUserFile(EndUserWriter& writer, int dateKey) {
    struct stat info;
    if (writer.fd >= 0 && writer.openDateKey == dateKey &&
        stat(writer.openPath.c_str(), &info) == 0) {
        return true;
    }
    if (writer.fd >= 0) {
        close(writer.fd);
        writer.fd = -1;
    }
    writer.openPath = GetLogDir() + EndUserFileName(dateKey);
    writer.fd = OpenLogForAppend(writer.openPath).release();
    if (writer.fd < 0) {
        LogManager::WriteSysLog(errno);
        return false;
    }
    writer.openDateKey = dateKey;
    return true;
}

void WriteEndUserRecord(EndUserWriter& writer, const _S_END_USR_MSG& msg) {
    if (!ChooseEndUserFile(writer, msg.nDateKey)) {
        fprintf(stderr, "Failed to create log file\n");
        return;
    }
    std::string record = FrameLogRecord(FormatEndUserLine(msg));
    if (record.empty()) {
        syslog(LOG_ALERT, "Error occured while encrypting user log\n");
        return;
    }
    if (LogManager::program() == LogProgram::Daemon) {
        _S_DEBUG_MSG note;
        LogManager::getCurrentTime(note.szTime);
        note.function = "writeLog";
        note.text = "user log encyption nlen:" + std::to_string(record.size() - 2) + "\n";
        LogManager::logDebugUserMsg(note);
    }
    if (write(writer.fd, record.data(), record.size()) != static_cast<ssize_t>(record.size())) {
        LogManager::WriteSysLog(errno);
    }
}

void WriterLoop() {
    EndUserWriter& writer = Writer();
    for (;;) {
        _S_END_USR_MSG msg;
        {
            MutexLock guard(writer.mutex);
            while (writer.queue.empty() && !writer.exiting) {
                WaitOn(writer.wake, writer.mutex);
            }
            if (writer.queue.empty()) {
                break;  // exiting, and everything queued has been written
            }
            msg = std::move(writer.queue.front());
            writer.queue.pop_front();
        }
        WriteEndUserRecord(writer, msg);
    }
    if (writer.fd >= 0) {
        close(writer.fd);
        writer.fd = -1;
    }
}

void SkipEmpty(std::string& field) {
    if (field.empty()) {
        field = "-";
    }
}

void CopyAddressField(char (&field)[16], const std::string& text) {
    memset(field, 0, sizeof field);
    memcpy(field, text.data(), std::min(text.size(), sizeof field - 1));
}

void ReadEndUserLines(const std::vector<std::string>& lines, std::vector<_S_END_USR_MSG>& records) {
    for (const std::string& line : lines) {
        _S_END_USR_MSG msg;
        if (ParseEndUserLine(line, msg)) {
            records.push_back(std::move(msg));
        }
    }
}

std::string DatedName(const tm& date, char separator) {
    return std::to_string(date.tm_mday) + separator + std::to_string(date.tm_mon) + separator +
           std::to_string(date.tm_year) + ".log";
}

}  // namespace

const char* EndUserEventLabel(int type) {
    static const char* const labels[] = {
        "",          "Program Rule",   "Single IP",      "IP Range",
        "Port Rule", "Security level", "Firewall start", "Firewall stop"};
    return type >= 1 && type <= 7 ? labels[type] : "";
}

std::string FormatDebugLine(const _S_DEBUG_MSG& msg) {
    int level = msg.nLevel >= 0 && msg.nLevel <= 3 ? msg.nLevel : 0;
    std::string line = std::string(msg.szTime, strnlen(msg.szTime, sizeof msg.szTime)) + " " +
                       kLevelNames[level] + " " + msg.function + " " + msg.text + "\n";
    return CutLine(std::move(line));
}

std::string FormatEndUserLine(const _S_END_USR_MSG& msg) {
    std::string line = std::to_string(msg.nEventType) + "," + msg.time + "," + msg.task + "," +
                       msg.result + "," + std::string(msg.szAddress1, strnlen(msg.szAddress1, 16)) +
                       "," + std::string(msg.szAddress2, strnlen(msg.szAddress2, 16)) + "," +
                       std::to_string(msg.nPort) + "," + msg.progName + "," + msg.progPath + "," +
                       msg.state + "\n";
    return CutLine(std::move(line));
}

bool ParseEndUserLine(const std::string& line, _S_END_USR_MSG& msg) {
    std::string text = line;
    size_t end = text.find('\n');
    if (end != std::string::npos) {
        text.resize(end);
    }
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        fields.push_back(text.substr(start, comma == std::string::npos ? comma : comma - start));
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    if (fields.size() != 10) {
        return false;
    }
    char* rest = nullptr;
    long type = strtol(fields[0].c_str(), &rest, 10);
    if (fields[0].empty() || *rest != '\0' || type < 1 || type > 7) {
        return false;
    }
    for (std::string& field : fields) {
        SkipEmpty(field);
    }
    msg = _S_END_USR_MSG();
    msg.nEventType = static_cast<int>(type);
    msg.time = fields[1];
    msg.task = fields[2];
    msg.result = fields[3];
    CopyAddressField(msg.szAddress1, fields[4]);
    CopyAddressField(msg.szAddress2, fields[5]);
    msg.nPort = static_cast<int>(strtol(fields[6].c_str(), nullptr, 10));
    msg.progName = fields[7];
    msg.progPath = fields[8];
    msg.state = fields[9];
    return true;
}

std::string EndUserFileName(int dateKey) {
    return std::to_string(dateKey % 100) + "_" + std::to_string(dateKey / 100 % 100) + "_" +
           std::to_string(dateKey / 10000) + ".log";
}

LogManager* LogManager::CreateInstance() {
    static LogManager instance;
    return &instance;
}

void LogManager::setProgram(LogProgram program) {
    gProgram = program;
}

LogProgram LogManager::program() {
    return gProgram;
}

void LogManager::setClock(time_t (*clock)()) {
    gClock = clock;
}

int LogManager::getCurrentTime(char* buffer) {
    if (buffer == nullptr) {
        return -1;
    }
    time_t now = Now();
    tm local;
    localtime_r(&now, &local);
    snprintf(buffer, 256, "%d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
             local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return DateKeyOf(local);
}

void LogManager::logDebugUserMsg(const _S_DEBUG_MSG& msg) {
    WriteDebugRecord(msg, kDaemonDebugLog, true);
}

void LogManager::logUIDebugUserMsg(const _S_DEBUG_MSG& msg) {
    WriteDebugRecord(msg, kGuiDebugLog, false);
}

void LogManager::logEndUserMsg(_S_END_USR_MSG msg) {
    EndUserWriter& writer = Writer();
    MutexLock guard(writer.mutex);
    // While deInit waits for the writer, records are queued for a later start.
    if (!writer.started && !writer.exiting) {
        try {
            writer.thread = std::thread(WriterLoop);
            writer.started = true;
        } catch (const std::system_error& error) {
            fprintf(stderr, "Thread creation failed: %d\n", error.code().value());
        }
    }
    writer.queue.push_back(std::move(msg));
    writer.wake.notify_one();
}

int LogManager::ReadEndUserLog(const tm& date, std::vector<_S_END_USR_MSG>& records) {
    const std::string dir = GetLogDir();
    // The earlier format's file of the day first, then the current one.
    for (char separator : {'-', '_'}) {
        LogFileContents contents;
        if (ReadLogFile(dir + DatedName(date, separator), contents)) {
            ReadEndUserLines(contents.lines, records);
        }
    }
    return 0;
}

void LogManager::CleanUpEndUserLog(int days) {
    const std::string dir = GetLogDir();
    std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(dir.c_str()), closedir);
    if (!listing) {
        return;
    }
    const time_t now = Now();
    while (dirent* entry = readdir(listing.get())) {
        const std::string name = entry->d_name;
        if (name.empty() || !isdigit(static_cast<unsigned char>(name[0]))) {
            continue;
        }
        char separator = name.find('-') != std::string::npos   ? '-'
                         : name.find('_') != std::string::npos ? '_'
                                                               : '\0';
        if (separator == '\0') {
            continue;
        }
        int day = 0, month = 0, year = 0;
        int parsed = separator == '-' ? sscanf(name.c_str(), "%d-%d-%d", &day, &month, &year)
                                      : sscanf(name.c_str(), "%d_%d_%d", &day, &month, &year);
        if (parsed != 3) {
            continue;
        }
        tm midnight = {};
        midnight.tm_mday = day;
        midnight.tm_mon = month - 1;
        midnight.tm_year = year - 1900;
        midnight.tm_isdst = -1;
        time_t then = mktime(&midnight);
        if (then == static_cast<time_t>(-1)) {
            continue;
        }
        if ((now - then) / 86400 >= days && unlink((dir + name).c_str()) != 0) {
            WriteSysLog(errno);
        }
    }
}

void LogManager::CleanUpDebugLog() {
    const std::string dir = GetLogDir();
    struct stat info;
    if (stat((dir + kDaemonDebugLog).c_str(), &info) == 0 && info.st_size > kDebugRollBytes) {
        RemoveDebugLogs(dir);
    }
}

void LogManager::deInit() {
    EndUserWriter& writer = Writer();
    std::thread thread;
    {
        MutexLock guard(writer.mutex);
        writer.exiting = true;
        writer.wake.notify_one();
        thread = std::move(writer.thread);
        writer.started = false;
    }
    if (thread.joinable()) {
        thread.join();
    }
    {
        MutexLock guard(writer.mutex);
        writer.exiting = false;
    }
    syslog(LOG_INFO, "LogManager::deInit\n");
}

void LogManager::WriteSysLog(int error) {
    syslog(LOG_ALERT, "error:%s", strerror(error));
}
