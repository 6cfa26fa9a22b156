// For daemon tests: the GUI's end of the pipe, in a directory of the test's
// own; the daemon's writers are pointed at it while the reader lives.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "guilink/gui_pipe.h"
#include "shared/ipc_message.h"

class GuiPipeReader {
  public:
    // withReader false: the pipe exists but nobody reads, so writers drop at once.
    explicit GuiPipeReader(const std::string& dir, bool withReader = true)
        : path_(dir + "/VeskFIFO") {
        if (mkfifo(path_.c_str(), 0600) != 0) {
            throw std::runtime_error("mkfifo failed");
        }
        if (withReader) {
            fd_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        }
        SetGuiPipePath(path_);
    }
    ~GuiPipeReader() {
        WaitForGuiQueue();  // nothing queued for this pipe reaches the next one
        SetGuiPipePath("");
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    GuiPipeReader(const GuiPipeReader&) = delete;
    GuiPipeReader& operator=(const GuiPipeReader&) = delete;

    // The whole records written since the last call, once everything queued
    // for the GUI has left.
    std::vector<_S_IPC_MSG> Records() {
        WaitForGuiQueue();
        std::vector<_S_IPC_MSG> records;
        _S_IPC_MSG msg;
        while (fd_ >= 0 && read(fd_, &msg, sizeof msg) == static_cast<ssize_t>(sizeof msg)) {
            records.push_back(msg);
        }
        return records;
    }

  private:
    std::string path_;
    int fd_ = -1;
};
