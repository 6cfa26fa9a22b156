// Daemon-wide settings: read on every layer of the daemon (the engine enforces
// the level, the GUI link reports it, dispatch changes it).
#pragma once

#include <pthread.h>

#include <atomic>

#include "shared/rule_records.h"

// A thread identifier that names no thread.
inline const pthread_t kNoThread = static_cast<pthread_t>(-1);

extern std::atomic<_E_SEC_LEVEL> geSec_Level;
extern std::atomic<_E_IOBOUND_EXCEPTION> geIO_Check;
