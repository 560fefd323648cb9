#include "limits.hpp"

#include <string>

#include "failure.hpp"

namespace zunta {

namespace {
thread_local bool budget_active = false;
thread_local std::uint64_t budget_left = 0;
}  // namespace

void check_evaluation_depth(std::size_t depth) {
  if (depth > kMaxEvaluationDepth) {
    fail("evaluation depth check failed: bracket groups and conditions may nest at most " +
         std::to_string(kMaxEvaluationDepth) + " deep");
  }
}

void check_list_size(std::size_t size) {
  if (size > kMaxListTokens) {
    fail("list size check failed: a list may hold at most " + std::to_string(kMaxListTokens) +
         " tokens, this one holds " + std::to_string(size));
  }
}

void count_evaluation_step() {
  if (!budget_active) return;
  if (budget_left == 0) fail("step budget exhausted");
  --budget_left;
}

StepBudget::StepBudget(std::uint64_t steps) : saved_(budget_left), saved_active_(budget_active) {
  budget_active = true;
  budget_left = steps;
}

StepBudget::~StepBudget() {
  budget_active = saved_active_;
  budget_left = saved_;
}

}  // namespace zunta
