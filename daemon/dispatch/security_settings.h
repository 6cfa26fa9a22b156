// The security level and outbound exception the daemon starts with.
#pragma once

class FirewallEngine;

// Applies the stored security level and outbound exception to geSec_Level and
// geIO_Check; medium is not kept while another firewall the engine knows runs.
void initSecurityLevel(FirewallEngine& engine);
