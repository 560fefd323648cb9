// The evaluation bounds' failures and the step budget: the per-thread counter that both
// evaluators advance once per step, inactive unless a StepBudget (the fuzzer's, the tests') is
// alive.
#include "limits.hpp"

#include <string>

#include "failure.hpp"
#include "interrupt.hpp"

namespace zunta {

namespace {
// The calling thread's budget; unlimited (inactive) unless a StepBudget is alive.
thread_local StepCounter budget;
}  // namespace

std::string size_decimal(std::uint64_t size) {
  if (size == kSaturatedSize) return "at least " + std::to_string(size);
  return std::to_string(size);
}

void fail_evaluation_depth() {
  fail("evaluation depth check failed: bracket groups and conditions may nest at most " +
       std::to_string(kMaxEvaluationDepth) + " deep");
}

void fail_list_size(std::size_t enclosing, std::size_t size, std::size_t allowed) {
  // A nested evaluation's list counts with the lists it stands in.
  fail("list size check failed: a list may hold at most " + std::to_string(allowed) +
       " tokens, this one holds " + std::to_string(enclosing + size));
}

void fail_step_budget() {
  fail("step budget exhausted");
}

void StepCounter::checkpoint() {
  const std::uint32_t counted = run;
  // Should this step fail or the poll throw, the next step is a checkpoint again.
  countdown = run = 1;
  if (active) {
    if (steps_left < counted) {
      steps_left = 0;
      fail_step_budget();
    }
    steps_left -= counted;
  }
  std::uint32_t next = poll_interrupt();
  if (active && steps_left < next) next = static_cast<std::uint32_t>(steps_left) + 1;
  countdown = run = next;
}

void check_list_size(std::size_t size, std::size_t enclosing) {
  budget.check_list_size(size, enclosing);
}

void count_evaluation_step() {
  budget.count_step();
}

void restart_interrupt_polls() {
  budget.settle();
  restart_poll_pace();
}

StepCounter take_step_counter() {
  return budget;
}

std::size_t list_size_bound() {
  return budget.list_tokens;
}

void give_back_step_counter(const StepCounter& counter) {
  budget.steps_left = counter.steps_left;
  budget.countdown = counter.countdown;
  budget.run = counter.run;
}

StepBudget::StepBudget(std::uint64_t steps, std::size_t list_tokens)
    : saved_steps_((budget.settle(), budget.steps_left)),
      saved_list_tokens_(budget.list_tokens),
      saved_active_(budget.active) {
  budget.active = true;
  budget.steps_left = steps;
  budget.list_tokens = list_tokens < kMaxListTokens ? list_tokens : kMaxListTokens;
}

std::uint64_t StepBudget::steps_left() const {
  budget.settle();
  return budget.steps_left;
}

StepBudget::~StepBudget() {
  budget.settle();
  budget.active = saved_active_;
  budget.steps_left = saved_steps_;
  budget.list_tokens = saved_list_tokens_;
}

}  // namespace zunta
