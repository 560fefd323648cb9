// Failures and their reports: where a check fails, one line goes to standard error (thread,
// message, source place), then the hint on backtraces or the backtrace itself, and only then is
// the Failure thrown. Also the descriptor writes that OUTPUT and the reports share.
#include "failure.hpp"

#include <cxxabi.h>
#include <errno.h>
#include <execinfo.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace zunta {

namespace {

// The file name relative to its package: ".../zunta/src/utils.cpp" -> "src/utils.cpp".
std::string_view package_relative(std::string_view path) {
  auto at = path.rfind("/src/");
  if (at != std::string_view::npos) return path.substr(at + 1);
  if (path.starts_with("src/")) return path;
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool backtrace_requested() {
  const char* value = std::getenv("ZUNTA_BACKTRACE");
  return value != nullptr && std::strcmp(value, "0") != 0;
}

// One line per frame: "  N: demangled-name" (or the raw symbol text when it has no name).
void append_backtrace(std::string& out) {
  void* frames[64];
  int count = ::backtrace(frames, 64);
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count),
                                                       &std::free);
  out += "stack backtrace:\n";
  for (int i = 0; i < count; ++i) {
    std::string_view raw = symbols ? symbols.get()[i] : "?";
    std::string name(raw);
    auto open = raw.find('(');
    auto plus = raw.find('+', open == std::string_view::npos ? 0 : open);
    if (open != std::string_view::npos && plus != std::string_view::npos && plus > open + 1) {
      std::string mangled(raw.substr(open + 1, plus - open - 1));
      int status = 0;
      std::unique_ptr<char, decltype(&std::free)> demangled(
          abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free);
      name = status == 0 && demangled ? demangled.get() : mangled;
    }
    out += "  " + std::to_string(i) + ": " + name + "\n";
  }
}

std::atomic<bool> hint_written{false};

void write_report(std::string_view message, const std::source_location& where) {
  std::string report = failure_report(message, where);
  report += '\n';
  if (backtrace_requested()) {
    append_backtrace(report);
  } else if (!hint_written.exchange(true)) {
    report += "note: run with the environment variable ZUNTA_BACKTRACE=1 to display a backtrace\n";
  }
  (void)write_all(STDERR_FILENO, report);
}

}  // namespace

std::string failure_report(std::string_view message, const std::source_location& where) {
  std::string line = "thread '<unnamed>' failed at ";
  line += package_relative(where.file_name());
  line += ':' + std::to_string(where.line()) + ':' + std::to_string(where.column()) + ": ";
  line += message;
  return line;
}

void fail(std::string message, std::source_location where) {
  write_report(message, where);
  throw Failure(std::move(message));
}

void fail_index_check(std::uint64_t index, std::uint64_t length, std::string_view context,
                      std::source_location where) {
  fail("index check failed in " + std::string(context) + ": index " + std::to_string(index) +
           " is outside a list of length " + std::to_string(length),
       where);
}

void fail_range_check(std::uint64_t start, std::uint64_t end, std::uint64_t length,
                      std::string_view context, std::source_location where) {
  fail("range check failed in " + std::string(context) + ": range " + std::to_string(start) + ".." +
           std::to_string(end) + " is outside a list of length " + std::to_string(length),
       where);
}

void fail_missing_value(std::string_view what, std::source_location where) {
  fail("missing value: " + std::string(what), where);
}

void fail_number_too_large(std::string_view text, std::string_view context,
                           std::source_location where) {
  fail("number check failed in " + std::string(context) + ": " + std::string(text) +
           " is not an unsigned 64-bit number",
       where);
}

int write_all(int fd, std::string_view data) {
  int error;
  while ((error = write_until_signal(fd, data)) == EINTR) {
  }
  return error;
}

int write_until_signal(int fd, std::string_view& data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) return errno;
    // A blocking descriptor writes less than asked only when a signal came in meanwhile.
    bool cut_short = static_cast<std::size_t>(n) < data.size();
    data.remove_prefix(static_cast<std::size_t>(n));
    if (cut_short) return EINTR;
  }
  return 0;
}

}  // namespace zunta
