// The result of a fallible operation of the daemon: success, or a failure with
// its kind and a text for the log. Returned, never thrown, across modules; the
// one way a failure travels (no 0/-1, no bool beside a global error text).
#pragma once

#include <string>
#include <utility>

class [[nodiscard]] Status {
  public:
    enum class Code {
        kOk,
        kInvalid,      // the input was refused
        kNotFound,     // nothing of that kind is there
        kUnavailable,  // a resource could not be had (a thread, a socket, memory)
        kFailed,       // a step that should have worked did not (iptables refused)
    };

    Status() = default;
    static Status Ok() { return Status(); }
    static Status Invalid(std::string message) {
        return Status(Code::kInvalid, std::move(message));
    }
    static Status NotFound(std::string message) {
        return Status(Code::kNotFound, std::move(message));
    }
    static Status Unavailable(std::string message) {
        return Status(Code::kUnavailable, std::move(message));
    }
    static Status Failed(std::string message) { return Status(Code::kFailed, std::move(message)); }

    bool ok() const { return code_ == Code::kOk; }
    explicit operator bool() const { return ok(); }
    Code code() const { return code_; }
    // The failure's text; empty on success.
    const std::string& message() const { return message_; }

  private:
    Status(Code code, std::string message) : code_(code), message_(std::move(message)) {}

    Code code_ = Code::kOk;
    std::string message_;
};

// The texts of the engine's failures, as the daemon has always reported them.
constexpr const char* kIptablesFailedText = "IP Table Implementation Failed";
constexpr const char* kThreadCreationFailedText = "Thread Creation Failed";
