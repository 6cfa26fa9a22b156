// veskdaemon: the personal firewall and local web service, run as root by the
// system's service start-up with its full path as the first argument.
#include "core/daemon_main.h"

int main(int argc, char* argv[]) {
    return DaemonMain(argc, argv);
}
