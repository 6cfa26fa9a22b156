// The rules of a protected session: registered under a session key of the rule
// map, after which the firewall engine is started if needed and rebuilds.
#pragma once

// Loads the configured rules and the white list (once per run), the policy's
// allowed programs and URLs for the session, and wakes (or first starts) the
// IP monitor so that it enforces them. A key registered again holds only the
// new registration.
void registerProcessID(int key);

// Ends the session's rules and URLs and wakes the IP monitor, which then finds
// no session data and stops enforcing. 0.
int CleanProcessData(int key);
