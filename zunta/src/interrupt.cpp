// The installed interrupt check and the pace of its polls: how many evaluation steps may pass
// before the check is asked again, adapted to how long steps take so that polls come about a
// millisecond apart whatever the program does.
#include "interrupt.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "limits.hpp"

namespace zunta {

namespace {

std::atomic<InterruptCheck> installed_check{nullptr};

using Clock = std::chrono::steady_clock;

// How far apart polls should come. Well under the 10 ms or so that a person waiting on Ctrl-C
// notices, and far enough apart that polling costs nothing measurable.
constexpr std::chrono::nanoseconds kPollPeriod = std::chrono::milliseconds(1);
// The most steps between two polls. Cheap steps reach it long before a period has passed; it
// bounds the wait when steps turn dear all at once, before the interval has adapted.
constexpr std::uint32_t kMaxPollInterval = kSmallThresholds ? 4 : 1024;

struct PollPace {
  std::uint32_t interval = 1;
  Clock::time_point last{};
};
thread_local PollPace pace;

// Steps to the next poll, from the time the last interval took: cut at once to what fits a
// period when steps got dear, doubled when they take less than half of one.
std::uint32_t next_poll_interval() {
  const Clock::time_point now = Clock::now();
  if (pace.last != Clock::time_point{}) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - pace.last);
    if (elapsed > kPollPeriod) {
      const auto fitting = static_cast<std::uint64_t>(pace.interval) *
                           static_cast<std::uint64_t>(kPollPeriod.count()) /
                           static_cast<std::uint64_t>(elapsed.count());
      pace.interval = static_cast<std::uint32_t>(std::max<std::uint64_t>(fitting, 1));
    } else if (elapsed < kPollPeriod / 2) {
      pace.interval = std::min(pace.interval * 2, kMaxPollInterval);
    }
  }
  pace.last = now;
  return pace.interval;
}

}  // namespace

InterruptCheck install_interrupt_check(InterruptCheck check) {
  return installed_check.exchange(check, std::memory_order_acq_rel);
}

void check_interrupt() {
  InterruptCheck check = installed_check.load(std::memory_order_acquire);
  if (check != nullptr && check()) throw Interrupted();
}

void restart_poll_pace() {
  pace = PollPace{};
}

std::uint32_t poll_interrupt() {
  InterruptCheck check = installed_check.load(std::memory_order_acquire);
  if (check == nullptr) return kMaxPollInterval;
  if (check()) throw Interrupted();
  return next_poll_interval();
}

}  // namespace zunta
