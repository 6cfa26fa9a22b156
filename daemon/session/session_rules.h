// The rules of a protected session: registered under a session key of the
// engine's rule store, after which the firewall engine is started if needed
// and rebuilds.
#pragma once

class FirewallEngine;

// Loads the configured rules and the white list (once per run), the policy's
// allowed programs and URLs for the session, and wakes (or first starts) the
// engine so that it enforces them. A key registered again holds only the new
// registration.
void registerProcessID(FirewallEngine& engine, int key);

// Ends the session's rules and URLs and wakes the engine, which then finds no
// session data and stops enforcing.
void CleanProcessData(FirewallEngine& engine, int key);
