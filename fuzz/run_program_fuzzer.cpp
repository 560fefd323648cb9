// libFuzzer target: any byte string as a program text, run against a fresh table.
//
// The run is cut off by a step budget, and bounded in list size far below the system's own
// bound, so that every input ends quickly; whatever it does within those, no input may crash,
// leak or touch memory it does not own.
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "evaluator.hpp"
#include "failure.hpp"
#include "limits.hpp"
#include "table.hpp"

namespace {

constexpr std::uint64_t kSteps = 2000;
constexpr std::size_t kListTokens = 10000;
// Sanitized frames are large: the deepest allowed evaluation takes some 10 MiB of stack.
constexpr std::size_t kStackBytes = std::size_t{64} << 20;

void run_input(std::string_view text) {
  zunta::StepBudget budget(kSteps, kListTokens);
  zunta::FunctionTable table;
  try {
    (void)zunta::run_program(table, text);
  } catch (const zunta::Failure&) {
    // The language's orderly way out.
  }
}

// Inputs run one at a time on one long-lived thread with a large stack. One thread for the
// whole session, not one per input: the worker pool keeps per-thread state for every thread
// that enters it, and would be seen to leak it by a thread that has just exited.
class Runner {
 public:
  Runner() {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kStackBytes);
    pthread_t thread;
    if (pthread_create(&thread, &attributes, &Runner::loop, this) != 0) abort();
    pthread_attr_destroy(&attributes);
    pthread_detach(thread);
  }

  void run(std::string_view text) {
    std::unique_lock lock(mutex_);
    text_ = text;
    pending_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !pending_; });
  }

 private:
  static void* loop(void* self) {
    auto& runner = *static_cast<Runner*>(self);
    std::unique_lock lock(runner.mutex_);
    for (;;) {
      runner.changed_.wait(lock, [&] { return runner.pending_; });
      run_input(runner.text_);
      runner.pending_ = false;
      runner.changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string_view text_;
  bool pending_ = false;
};

// OUTPUT lines and failure reports go to descriptors 1 and 2; make sure both lead to
// /dev/null, whether libFuzzer closed them or not, so no file opened later takes their number.
void silence_program_output() {
  int null = open("/dev/null", O_WRONLY);
  if (null < 0) return;
  dup2(null, 1);
  dup2(null, 2);
  if (null > 2) close(null);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  unsetenv("ZUNTA_BACKTRACE");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Runner* runner = [] {
    silence_program_output();
    return new Runner;
  }();
  runner->run(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
