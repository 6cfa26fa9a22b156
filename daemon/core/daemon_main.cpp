#include "core/daemon_main.h"

#include <pthread.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "core/daemon_exit.h"
#include "core/instance_lock.h"
#include "core/receive_loop.h"
#include "core/signal_handling.h"
#include "dispatch/message_queue.h"
#include "dispatch/security_settings.h"
#include "engine/firewall_engine.h"
#include "guilink/gui_link.h"
#include "host/daemon_state.h"
#include "host/fw_util.h"
#include "host/install_manifest.h"
#include "integration/fw_handler.h"
#include "session/session_callbacks.h"
#include "session/session_liveness.h"
#include "shared/config_store.h"
#include "shared/debug_log.h"
#include "shared/install_layout.h"
#include "shared/install_paths.h"
#include "shared/log_manager.h"
#include "web/tcp_server_ssl.h"

namespace {

constexpr const char* kDaemonPath = "/usr/sbin:/usr/bin:/sbin:/bin";
// The certificate pass reads every user's folders and runs certutil as each
// user: it runs beside the start-up, which waits for it this long at most, so
// a store a user has made to hang delays the daemon by no more than this.
constexpr std::chrono::seconds kCertPassWait{5};

// The cgroup v2 folder of the program gate: VESK_GATE_CGROUP of the daemon's
// environment (the service's setting; "none": no gate), else the root of the
// hierarchy, which holds every process of the machine.
std::string GateCgroup() {
    const char* set = getenv("VESK_GATE_CGROUP");
    if (set != nullptr && *set != '\0') {
        return std::string(set) == "none" ? std::string() : std::string(set);
    }
    return CgroupV2Root();
}

// The certificate pass on its own thread. It touches no object of the
// start-up's: once it is not waited for any more it is left to end by itself.
class CertificatePass {
  public:
    CertificatePass() {
        try {
            thread_ = std::thread([done = done_] {
                FWHandler::registerCert();
                VESK_DEBUG(DEBUG_INFO, "The certificate pass ended \n");
                done->set_value();
            });
        } catch (const std::system_error&) {
            FWHandler::registerCert();  // no thread: in line, as before
            done_->set_value();
        }
    }
    ~CertificatePass() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    CertificatePass(const CertificatePass&) = delete;
    CertificatePass& operator=(const CertificatePass&) = delete;

    // Waits for the pass up to limit; past it the pass goes on by itself.
    void WaitAtMost(std::chrono::seconds limit) {
        if (ended_.wait_for(limit) == std::future_status::ready) {
            if (thread_.joinable()) {
                thread_.join();
            }
            return;
        }
        VESK_DEBUG(DEBUG_WARNING, "The certificate pass goes on beside the start-up \n");
        thread_.detach();
    }

  private:
    std::shared_ptr<std::promise<void>> done_ = std::make_shared<std::promise<void>>();
    std::future<void> ended_ = done_->get_future();
    std::thread thread_;
};

// The directory of the daemon's path: the installation directory.
std::string InstallDirOf(const std::string& daemonPath) {
    size_t slash = daemonPath.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : daemonPath.substr(0, slash);
}

// When the daemon is exiting the signal thread ends the process: wait for it,
// the parts it uses still live here.
void WaitForExitIfExiting() {
    while (IsExitInProgress()) {
        pause();
    }
}

// Steps before anything else runs: the lock, the store's paths, the working
// directory. False ends the daemon with status 1.
bool PrepareInstallation(const std::string& daemonPath) {
    const std::string installDir = InstallDirOf(daemonPath);
    switch (AcquireInstanceLock(kLockFilePath)) {
        case LockResult::OpenFailed:
            syslog(LOG_ERR, "Lock file open failed \n");
            return false;
        case LockResult::AlreadyHeld:
            syslog(LOG_ERR, "Application is already running\n");
            syslog(LOG_ERR, "if not, Try removing /var/run/vesk.pid\n");
            return false;
        case LockResult::Acquired:
            break;
    }
    LogManager::setProgram(LogProgram::Daemon);
    InitConfigManager(daemonPath.c_str());
    // Who may change what in the installation, before anything in it is used.
    if (!PrepareInstallLayout(installDir, FindProductGroup())) {
        syslog(LOG_ERR, "Setting the installation's owners failed \n");
    }
    // The engine's local socket lives in the working directory, which only root
    // can write.
    if (chdir(installDir.c_str()) != 0) {
        syslog(LOG_ERR, "Changing to %s failed \n", installDir.c_str());
        return false;
    }
    return true;
}

// Signals and the priority. False ends the daemon with status 255.
bool PrepareProcess(DaemonParts& parts) {
    if (!InstallSignalHandling(parts)) {
        syslog(LOG_ERR, "Signal handling set-up failed \n");
        return false;
    }
    errno = 0;
    if (nice(-10) == -1 && errno != 0) {
        VESK_DEBUG(DEBUG_WARNING, "Raising the priority failed \n");
    }
    return true;
}

}  // namespace

int DaemonMain(int argc, char* argv[], const std::function<void(DaemonParts&)>& beforeReceiving) {
    BlockTerminationSignals();
    // The programs the daemon runs as root (iptables, killall, dconf, ...) are
    // looked up in the system's folders only, whatever PATH it was given.
    setenv("PATH", kDaemonPath, 1);
    openlog("veskdaemon", LOG_PID, LOG_DAEMON);
    syslog(LOG_NOTICE, "We are in daemon code \n");
    if (argc < 1 || argv[0] == nullptr) {
        syslog(LOG_ERR, "Copying of Deamon pathname to local variable is failed\n");
        return 0;
    }
    if (!PrepareInstallation(argv[0])) {
        return 1;
    }
    VESK_DEBUG(DEBUG_INFO, "Daemon code starts in %s \n", InstallDirOf(argv[0]).c_str());
    // The self-check of the installed programs: only recorded here; "hello"
    // answers an update request while it fails.
    if (!CheckInstallManifest(GetInstallDir())) {
        VESK_DEBUG(DEBUG_ERROR, "The installed programs differ from their manifest \n");
    }
    // The firewall engine: idle until a protected session starts it. It tells
    // the GUI when it runs and hides it when it stops.
    EngineOptions engineOptions;
    engineOptions.listenerPath = GetInstallDir() + kListenerProgram;
    engineOptions.gateCgroup = GateCgroup();
    engineOptions.onReady = readyForIPMonitorRun;
    engineOptions.onStopped = hideTray;
    FirewallEngine engine(std::move(engineOptions));
    // The first settings read also makes the encoded files readable.
    initSecurityLevel(engine);
    FWHandler handler;
    CertificatePass certificates;
    certificates.WaitAtMost(kCertPassWait);
    if (!FWUtil::readAppConfig()) {
        syslog(LOG_ERR, "failed to read appconfig file\n");
        return 1;
    }
    if (!handler.readAuthFile()) {
        syslog(LOG_ERR, "failed to read auth file\n");
    }
    handler.setInstallerVer();
    ProtectedSession session(handler, engine);
    CTCPServerSSL web(&session);
    DaemonParts parts{handler, engine, web};
    if (!PrepareProcess(parts)) {
        return 255;
    }
    if (CreateMessageQueue().ok()) {
        VESK_DEBUG(DEBUG_INFO, "Message queue created %d \n", gnMsgID.load());
        if (!web.StartServer()) {
            syslog(LOG_ERR, "Server Failed \n");
            RemoveMessageQueue();
            WaitForExitIfExiting();
            return 255;
        }
        VESK_DEBUG(DEBUG_INFO, "Message id : %d \n", gnMsgID.load());
        (void)InitFirewallAgent(handler, engine);  // logged; sessions then end with the daemon
        if (beforeReceiving) {
            beforeReceiving(parts);
        }
        // A queue that failed for good was logged where it failed.
        (void)RunReceiveLoop(&handler, engine);
        WaitForExitIfExiting();
        StopFirewallAgent();  // its thread uses what ends when this returns
    } else {
        VESK_DEBUG(DEBUG_ERROR, "Message queue creation failed \n");
    }
    // The queue failed for good: the daemon ends without the exit sequence.
    RemoveMessageQueue();
    VESK_DEBUG(DEBUG_INFO, "RETURN %u\n", static_cast<unsigned>(getpid()));
    syslog(LOG_INFO, "RETURN %u\n", static_cast<unsigned>(getpid()));
    return 0;
}
