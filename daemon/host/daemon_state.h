// Daemon-wide settings and the shared error text: read on every layer of the
// daemon (the engine enforces the level, the GUI link reports it, dispatch
// changes it).
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <string>

#include "rule_records.h"

// A thread identifier that names no thread.
inline const pthread_t kNoThread = static_cast<pthread_t>(-1);

extern std::atomic<_E_SEC_LEVEL> geSec_Level;
extern std::atomic<_E_IOBOUND_EXCEPTION> geIO_Check;

extern char* gpwchErrorMsg;  // 512 bytes; write it through SetErrorMessage
constexpr size_t kErrorMsgSize = 512;

// Allocates the error buffer; false when memory is short.
bool AllocateErrorMessage();
// Copies a fatal error text into gpwchErrorMsg (cut to fit); ignored once freed.
void SetErrorMessage(const char* text);
// The current text, empty when none.
std::string GetErrorMessage();
void FreeErrorMessage();
