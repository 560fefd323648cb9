// Failures: the language's one way to stop a call.
//
// Every failure goes through `fail`, which writes the report to standard error at the point
// of failure (before unwinding) and then throws `Failure`. The binding turns a Failure that
// reaches it into the Python failure class.
#pragma once

#include <cstdint>
#include <exception>
#include <source_location>
#include <string>
#include <string_view>

namespace zunta {

class Failure : public std::exception {
 public:
  explicit Failure(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// Writes the report for `message` at `where` and throws Failure(message).
[[noreturn]] void fail(std::string message,
                       std::source_location where = std::source_location::current());

// The runtime's own checks. The wording is shared so that every check reads alike.
[[noreturn]] void fail_index_check(std::uint64_t index, std::uint64_t length,
                                   std::string_view context,
                                   std::source_location where = std::source_location::current());
[[noreturn]] void fail_range_check(std::uint64_t start, std::uint64_t end, std::uint64_t length,
                                   std::string_view context,
                                   std::source_location where = std::source_location::current());
[[noreturn]] void fail_missing_value(std::string_view what,
                                     std::source_location where = std::source_location::current());
[[noreturn]] void fail_number_too_large(
    std::string_view text, std::string_view context,
    std::source_location where = std::source_location::current());

// The report line without writing it: "thread '<unnamed>' failed at src/x.cpp:L:C: message".
std::string failure_report(std::string_view message, const std::source_location& where);

// Writes all of `data` to descriptor `fd`, retrying short writes and interrupted calls.
// Returns 0 on success, else the errno of the failed write.
int write_all(int fd, std::string_view data);
// Writes `data` to `fd` until all of it is written (0), a write fails (its errno), or a signal
// cuts a write short, before or after some bytes went (EINTR). `data` is left holding the
// bytes still to write.
int write_until_signal(int fd, std::string_view& data);

}  // namespace zunta
