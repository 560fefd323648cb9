#include "limits.hpp"

#include <string>

#include "failure.hpp"

namespace zunta {

namespace {
thread_local bool budget_active = false;
thread_local std::uint64_t budget_left = 0;
thread_local std::size_t list_tokens_allowed = kMaxListTokens;
}  // namespace

void check_evaluation_depth(std::size_t depth) {
  if (depth > kMaxEvaluationDepth) {
    fail("evaluation depth check failed: bracket groups and conditions may nest at most " +
         std::to_string(kMaxEvaluationDepth) + " deep");
  }
}

void check_list_size(std::size_t size) {
  if (size > list_tokens_allowed) {
    fail("list size check failed: a list may hold at most " + std::to_string(list_tokens_allowed) +
         " tokens, this one holds " + std::to_string(size));
  }
}

void count_evaluation_step() {
  if (!budget_active) return;
  if (budget_left == 0) fail("step budget exhausted");
  --budget_left;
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
