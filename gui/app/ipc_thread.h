// The receive thread: reads the daemon's records from the pipe and hands each
// to the GUI thread (a queued signal carrying a copy of the record, so one
// still queued when the GUI ends is freed with the queue).
#pragma once

#include <QThread>

#include "shared/ipc_message.h"

using S_IPC_MSG = _S_IPC_MSG;

class IPCThread : public QThread {
    Q_OBJECT
  public:
    explicit IPCThread(int pipeFd, QObject* parent = nullptr);
    ~IPCThread() override;
    // Ends the loop at its next wait, without cancelling the thread.
    void requestExit();

  signals:
    void signalProcessIPCMsg(const S_IPC_MSG& msg);

  protected:
    void run() override;

  private:
    const int pipeFd_;
    int stopFd_;
};
