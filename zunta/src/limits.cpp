#include "limits.hpp"

#include <string>

#include "failure.hpp"

namespace zunta {

namespace {
thread_local bool budget_active = false;
thread_local std::uint64_t budget_left = 0;
thread_local std::size_t list_tokens_allowed = kMaxListTokens;
}  // namespace

void fail_evaluation_depth() {
  fail("evaluation depth check failed: bracket groups and conditions may nest at most " +
       std::to_string(kMaxEvaluationDepth) + " deep");
}

void fail_list_size(std::size_t size, std::size_t allowed) {
  fail("list size check failed: a list may hold at most " + std::to_string(allowed) +
       " tokens, this one holds " + std::to_string(size));
}

void fail_step_budget() {
  fail("step budget exhausted");
}

void check_list_size(std::size_t size) {
  if (size > list_tokens_allowed) fail_list_size(size, list_tokens_allowed);
}

void count_evaluation_step() {
  if (!budget_active) return;
  if (budget_left == 0) fail_step_budget();
  --budget_left;
}

StepCounter take_step_counter() {
  return {budget_active, budget_left, list_tokens_allowed};
}

void give_back_step_counter(const StepCounter& counter) {
  if (budget_active) budget_left = counter.steps_left;
}

StepBudget::StepBudget(std::uint64_t steps, std::size_t list_tokens)
    : saved_steps_(budget_left),
      saved_list_tokens_(list_tokens_allowed),
      saved_active_(budget_active) {
  budget_active = true;
  budget_left = steps;
  list_tokens_allowed = list_tokens < kMaxListTokens ? list_tokens : kMaxListTokens;
}

StepBudget::~StepBudget() {
  budget_active = saved_active_;
  budget_left = saved_steps_;
  list_tokens_allowed = saved_list_tokens_;
}

}  // namespace zunta
