// veskdaemon as installed, with one protected session registered (as a web
// page's session start registers it) once start-up is complete. Run as root in
// the sandbox; it answers to the same signals, queue and pipe as the daemon.
#include "core/daemon_main.h"
#include "engine/firewall_engine.h"
#include "session/session_rules.h"

int main() {
    char daemonPath[] = "/opt/Korvel/Vesk/veskdaemon";
    char* arguments[] = {daemonPath, nullptr};
    return DaemonMain(1, arguments,
                      [](DaemonParts& parts) { registerProcessID(parts.engine, kSessionKey); });
}
