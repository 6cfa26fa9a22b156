// Daemon-to-GUI messages over the GUI's named pipe.
#pragma once

#include <sys/types.h>

#include <string>

#include "os/status.h"
#include "os/unique_fd.h"
#include "shared/ipc_message.h"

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

// The pipe's path: "VeskFIFO" in the folder of the user whose GUI the daemon
// launched last (root's before any); unit tests point it elsewhere, and an
// empty path puts it back.
void SetGuiPipePath(const std::string& path);
// The user whose GUI the daemon launched: besides root's, only a pipe of that
// user is written to.
void SetGuiUser(uid_t uid);
std::string GuiPipePath();

// Makes (or takes over) the user's own folder, UID under parent: parent is
// made root's, mode 0755, when missing and must be a real folder that only
// root may change; the user's folder is then the user's, mode 0700. Anything
// else at either place fails it and is left alone.
Status MakeUserFolder(uid_t uid, const std::string& parent = kUserFoldersParent);

// The file that keeps what a launched GUI writes on its standard output and
// error, which is what it says before its own log is open (a loader's or a
// display's failure): "vesk-ui-UID.err" in folder, made anew at each launch,
// 0640. Whatever stands at the name (an earlier file, a link, a pipe) is
// removed first and never written through. Invalid when it cannot be made.
UniqueFd OpenGuiOutput(uid_t uid, const std::string& folder);

// The one sender of acknowledgements and alerts, to the GUI's pipe. It never
// waits for the GUI: the record joins an outgoing queue that one writer thread
// drains in order. A GUI that stops reading loses what is queued when a write
// to its full pipe gives up (and what arrives beyond the queue's limit), with a
// debug line; the engine loses no time.
void SendStatusToGUI(_S_IPC_MSG msg, bool result, _E_MSG_TYPE type);

// Queues a whole record for the GUI's pipe (the path of the moment).
void QueueRecordForGui(const _S_IPC_MSG& record);

// Waits until every queued record was written or dropped.
void WaitForGuiQueue();

// Records dropped so far because the GUI did not read.
unsigned long DroppedGuiRecords();

// Records the outgoing queue holds at most.
constexpr size_t kGuiQueueLimit = 4096;
