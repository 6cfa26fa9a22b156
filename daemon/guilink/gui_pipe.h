// Daemon-to-GUI messages over the GUI's named pipe.
#pragma once

#include <string>

#include "ipc_message.h"

// Writes one whole record into the pipe at path in one write. The pipe is opened
// write-only, without blocking and without following a link, and written only
// when it is a FIFO; so a daemon writer never waits on a pipe without a reader
// and never writes into a file planted at that path. False when the record was
// dropped.
bool WriteRecordToPipe(const char* path, const _S_IPC_MSG& msg);

// The acknowledgement or alert record: the caller's record with the queue type
// 91, the message type, the result, and the daemon's current outbound switch
// (type 18) or security level (every other type). Other fields are echoed.
_S_IPC_MSG BuildStatusRecord(_S_IPC_MSG msg, bool result, _E_MSG_TYPE type);

// The pipe's path: "/tmp/VeskFIFO"; unit tests point it elsewhere.
void SetGuiPipePath(const std::string& path);
std::string GuiPipePath();

// The one sender of acknowledgements and alerts, to the GUI's pipe. A message
// that cannot be delivered is dropped with a debug line; nothing is retried.
void SendStatusToGUI(_S_IPC_MSG msg, bool result, _E_MSG_TYPE type);
