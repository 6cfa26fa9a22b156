// vesk-certs: the certificate authority in the users' browser stores, for the
// product's installer and removal. The daemon registers it itself at start.
//
//     vesk-certs register   add it to every browser store of every user
//     vesk-certs remove     take it out of them again, remove the managed
//                           browser policies the daemon wrote (the sites
//                           allowed to reach the service, the authority that
//                           Firefox trusts) and the firewall's chains: what
//                           the product's removal cleans up after the
//                           daemon has stopped
//
// Run as root from the installation directory (its path finds the CA).
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "engine/chains.h"
#include "integration/browser_policies.h"
#include "integration/browser_watch.h"
#include "integration/fw_handler.h"
#include "shared/config_store.h"
#include "shared/log_manager.h"

int main(int argc, char* argv[]) {
    if (argc != 2 || (strcmp(argv[1], "register") != 0 && strcmp(argv[1], "remove") != 0)) {
        fprintf(stderr, "usage: vesk-certs register|remove\n");
        return 2;
    }
    if (geteuid() != 0) {
        fprintf(stderr, "vesk-certs: run as root\n");
        return 1;
    }
    LogManager::setProgram(LogProgram::Daemon);
    InitConfigManager(argv[0]);
    if (strcmp(argv[1], "register") == 0) {
        FWHandler::registerCert();
        StopBrowserWatch();  // a watch on a running Firefox ends with this program
    } else {
        FWHandler::deleteCert();
        RemoveBrowserPolicies(BrowserPolicyFiles::OfSystem());
        Chains chains;
        FWHandler::deleteIPTablesChain(chains);
    }
    DeInitConfigManager();
    LogManager::deInit();
    return 0;
}
