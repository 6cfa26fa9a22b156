/*
 * Defines the shared atomic settings: the security level starts at SEC_MEDIUM and the outbound
 * exception check starts on.
 */
#include "host/daemon_state.h"

std::atomic<_E_SEC_LEVEL> geSec_Level{SEC_MEDIUM};
std::atomic<_E_IOBOUND_EXCEPTION> geIO_Check{OUTBOUND_EXCEPTION_ON};
