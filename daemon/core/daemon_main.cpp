#include "daemon_main.h"

#include <pthread.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "config_store.h"
#include "daemon_exit.h"
#include "daemon_state.h"
#include "debug_log.h"
#include "fw_handler.h"
#include "fw_util.h"
#include "instance_lock.h"
#include "log_manager.h"
#include "message_queue.h"
#include "receive_loop.h"
#include "security_settings.h"
#include "session_callbacks.h"
#include "signal_handling.h"

std::atomic<pthread_t> gtFWAgentThreadID{kNoThread};

namespace {

// The directory of the daemon's path: the installation directory.
std::string InstallDirOf(const std::string& daemonPath) {
    size_t slash = daemonPath.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : daemonPath.substr(0, slash);
}

// The queue went away because the daemon is exiting: the signal thread ends
// the process.
[[noreturn]] void WaitForExit() {
    for (;;) {
        pause();
    }
}

}  // namespace

int DaemonMain(int argc, char* argv[], const std::function<void(FWHandler&)>& beforeReceiving) {
    BlockTerminationSignals();
    openlog("veskdaemon", LOG_PID, LOG_DAEMON);
    syslog(LOG_ERR, "We are in daemon code \n");
    if (argc < 1 || argv[0] == nullptr) {
        syslog(LOG_ERR, "Copying of Deamon pathname to local variable is failed\n");
        return 0;
    }
    const std::string daemonPath = argv[0];
    const std::string installDir = InstallDirOf(daemonPath);

    gtFWAgentThreadID = pthread_self();
    switch (AcquireInstanceLock(kLockFilePath)) {
        case LockResult::OpenFailed:
            syslog(LOG_ERR, "Lock file open failed \n");
            return 1;
        case LockResult::AlreadyHeld:
            syslog(LOG_ERR, "Application is already running\n");
            syslog(LOG_ERR, "if not, Try removing /var/run/vesk.pid\n");
            return 1;
        case LockResult::Acquired:
            break;
    }
    LogManager::setProgram(LogProgram::Daemon);
    InitConfigManager(daemonPath.c_str());
    // The engine's local socket lives in the working directory, which only root
    // can write.
    if (chdir(installDir.c_str()) != 0) {
        syslog(LOG_ERR, "Changing to %s failed \n", installDir.c_str());
        return 1;
    }
    VESK_DEBUG(DEBUG_INFO, "Daemon code starts in %s \n", installDir.c_str());
    // The first settings read also makes the encoded files readable.
    initSecurityLevel();

    FWHandler handler;
    if (!FWUtil::readAppConfig()) {
        syslog(LOG_ERR, "failed to read appconfig file\n");
        return 1;
    }
    if (!handler.readAuthFile()) {
        syslog(LOG_ERR, "failed to read auth file\n");
    }

    if (!InstallSignalHandling()) {
        syslog(LOG_ERR, "Signal handling set-up failed \n");
        return 255;
    }
    if (!AllocateErrorMessage()) {
        syslog(LOG_ERR, "Memory allocation Failed \n");
        return 255;
    }
    errno = 0;
    if (nice(-10) == -1 && errno != 0) {
        VESK_DEBUG(DEBUG_WARNING, "Raising the priority failed \n");
    }

    if (CreateMessageQueue() == 0) {
        VESK_DEBUG(DEBUG_INFO, "Message queue created %d \n", gnMsgID.load());
        if (!createHTTPSServer(&handler)) {
            syslog(LOG_ERR, "Server Failed \n");
            RemoveMessageQueue();
            return 255;
        }
        VESK_DEBUG(DEBUG_INFO, "Message id : %d \n", gnMsgID.load());
        if (beforeReceiving) {
            beforeReceiving(handler);
        }
        RunReceiveLoop(&handler);
        if (IsExitInProgress()) {
            WaitForExit();
        }
    } else {
        VESK_DEBUG(DEBUG_ERROR, "Message queue creation failed \n");
    }

    // The queue failed for good: the daemon ends without the exit sequence.
    RemoveMessageQueue();
    VESK_DEBUG(DEBUG_INFO, "RETURN %u\n", static_cast<unsigned>(getpid()));
    syslog(LOG_INFO, "RETURN %u\n", static_cast<unsigned>(getpid()));
    return 0;
}
