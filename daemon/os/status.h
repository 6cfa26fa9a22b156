// The result of a fallible operation of the daemon: success, or a failure with
// its kind, a text for the log and, where there is one, the error number
// underneath. Returned, never thrown, across modules; the one way a failure
// travels (no 0/-1, no bool beside a global error text).
#pragma once

#include <string>
#include <utility>

class [[nodiscard]] Status {
  public:
    enum class Code {
        kOk,
        kInvalid,      // the input was refused
        kNotFound,     // nothing of that kind is there
        kUnavailable,  // a resource could not be had (a thread, a socket, a file)
        kFailed,       // a step that should have worked did not (iptables refused)
    };

    Status() = default;
    static Status Ok() { return Status(); }
    // detail: the error number underneath (an errno, a library's code), if any.
    static Status Invalid(std::string message, int detail = 0) {
        return Status(Code::kInvalid, std::move(message), detail);
    }
    static Status NotFound(std::string message, int detail = 0) {
        return Status(Code::kNotFound, std::move(message), detail);
    }
    static Status Unavailable(std::string message, int detail = 0) {
        return Status(Code::kUnavailable, std::move(message), detail);
    }
    static Status Failed(std::string message, int detail = 0) {
        return Status(Code::kFailed, std::move(message), detail);
    }

    bool ok() const { return code_ == Code::kOk; }
    Code code() const { return code_; }
    // The failure's text; empty on success.
    const std::string& message() const { return message_; }
    // The error number underneath, 0 when there is none.
    int detail() const { return detail_; }

  private:
    Status(Code code, std::string message, int detail)
        : code_(code), message_(std::move(message)), detail_(detail) {}

    Code code_ = Code::kOk;
    std::string message_;
    int detail_ = 0;
};

// The texts of the engine's failures, as the daemon has always reported them.
constexpr const char* kIptablesFailedText = "IP Table Implementation Failed";
constexpr const char* kThreadCreationFailedText = "Thread Creation Failed";
