// The parts of the running daemon that its start-up owns for the process's
// life, as the exit and the signal thread reach them.
#pragma once

class CTCPServerSSL;
class FirewallEngine;
class FWHandler;

struct DaemonParts {
    FWHandler& handler;
    FirewallEngine& engine;
    CTCPServerSSL& web;
};
