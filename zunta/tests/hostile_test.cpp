// Programs that run into the evaluation bounds: both evaluators must stop them alike, and the
// one the system uses must do so on a thread stack as small as Python threads may have.
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>
#include <vector>

#include "evaluator.hpp"
#include "failure.hpp"
#include "limits.hpp"
#include "parser.hpp"
#include "reference_evaluator.hpp"
#include "token.hpp"

namespace zunta {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitizers pad every stack frame; a level then takes some 10 KiB.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
constexpr std::size_t kSmallStack = std::size_t{1} << 20;
constexpr std::size_t kLargeStack = std::size_t{256} << 20;

// Runs `job` to its end on a new thread whose stack is `stack_bytes` large.
void run_on_stack(std::size_t stack_bytes, const std::function<void()>& job) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, stack_bytes), 0);
  pthread_t thread;
  auto trampoline = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  int created =
      pthread_create(&thread, &attributes, trampoline, const_cast<std::function<void()>*>(&job));
  pthread_attr_destroy(&attributes);
  ASSERT_EQ(created, 0);
  pthread_join(thread, nullptr);
}

std::string repeat(std::string_view text, std::size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

std::string nested_brackets(std::size_t depth, std::string_view inside = "1 2 add") {
  return repeat("( ", depth) + std::string(inside) + repeat(" )", depth);
}

// The debug form of the last expression's result, or "fails: <message>".
std::string outcome(std::string_view text, Evaluator evaluator) {
  FunctionTable table;
  try {
    ProgramResult results = run_statements(table, parse_program(table, text), evaluator);
    return results.empty() ? "none" : list_debug(results.back());
  } catch (const Failure& failure) {
    return "fails: " + failure.message();
  }
}

const std::string kTooDeep =
    "fails: evaluation depth check failed: bracket groups and conditions may nest at most 1000 "
    "deep";

struct Case {
  std::string text;
  std::string expected;
};

std::vector<Case> deep_cases() {
  const std::string deepest_group = repeat("{ ", 999) + "1" + repeat(" }", 999);
  return {
      {nested_brackets(kMaxEvaluationDepth), "[Value(3.0)]"},
      {nested_brackets(kMaxEvaluationDepth + 1), kTooDeep},
      // Recursion through brackets, one level a call.
      {"s <-|\n$0 0 eq -> 0\n$0 ( $0 1 - s ) +\n999 s", "[Value(499500.0)]"},
      {"s <-|\n$0 0 eq -> 0\n$0 ( $0 1 - s ) +\n1000 s", kTooDeep},
      // Groups one after another, each one level deep only, many more than the depth bound.
      {"i <- $0\nc <-|\n$0 0 eq -> 0\n( $0 1 - i ) c\n3000 c", "[Value(0.0)]"},
      // Recursion through conditions, one level a call.
      {"h <-|\n$0 0 eq -> 0\n$0 1 - h -> 1\n7\n999 h", "[Value(1.0)]"},
      {"h <-|\n$0 0 eq -> 0\n$0 1 - h -> 1\n7\n1001 h", kTooDeep},
      // The same, down to a condition calling a helper whose own condition is one level deeper.
      {"h <- $0 2 <\nc <-|\n$0 h -> 5\n$0 1 - c -> 1\n0\n999 c", "[Value(1.0)]"},
      {"h <- $0 2 <\nc <-|\n$0 h -> 5\n$0 1 - c -> 1\n0\n1000 c", kTooDeep},
      // The same, down to a condition that is a group, one level deeper than its list.
      {"c <-|\n( $0 2 < ) -> 5\n$0 1 - c -> 1\n0\n999 c", "[Value(1.0)]"},
      {"c <-|\n( $0 2 < ) -> 5\n$0 1 - c -> 1\n0\n1000 c", kTooDeep},
      {"f <-|\n$0 f -> 1\n2\n1 f", kTooDeep},
      {"g <-|\n( $0 g ) -> 1\n2\n1 g", kTooDeep},
      {"r <- 1 add ( $0 r )\n1 r", kTooDeep},
      // The deepest evaluation writing the deepest group into its failure.
      {nested_brackets(999, deepest_group + " 1 add"),
       "fails: Incorrect type found. Found " + repeat("Group([", 999) + "Value(1.0)" +
           repeat("])", 999) + " but expected Value"},
  };
}

TEST(HostileEvaluation, TheDeepestProgramsFitASmallThreadStack) {
  std::vector<Case> cases = deep_cases();
  std::vector<std::string> got;
  run_on_stack(kSanitized ? kLargeStack : kSmallStack, [&] {
    for (const Case& c : cases) got.push_back(outcome(c.text, evaluate));
  });
  ASSERT_EQ(got.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(got[i], cases[i].expected) << "case " << i << ": " << cases[i].text.substr(0, 80);
  }
}

TEST(HostileEvaluation, TheReferenceStopsAtTheSameDepth) {
  std::vector<Case> cases = deep_cases();
  std::vector<std::string> got;
  // The reference spends several times the stack per level; it only ever runs in tests.
  run_on_stack(kLargeStack, [&] {
    for (const Case& c : cases) got.push_back(outcome(c.text, evaluate_reference));
  });
  ASSERT_EQ(got.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(got[i], cases[i].expected) << "case " << i << ": " << cases[i].text.substr(0, 80);
  }
}

TEST(HostileEvaluation, RunawayGrowthFailsAtTheListBoundInBothEvaluators) {
  // A lower bound of the test budget stands in for kMaxListTokens, which the reference
  // evaluator, copying its list at every step, would take minutes to reach.
  const std::vector<Case> cases = {
      {"grow <- 1 grow\ngrow", "this one holds 5001"},
      {"grow <- grow 1\ngrow", "this one holds 5001"},
      {"grow <- { 1 2 3 } 1000 expand grow\ngrow", "this one holds 6001"},
      {"grow <- ( 1 ) grow\ngrow", "this one holds 5001"},
  };
  for (const Case& c : cases) {
    for (Evaluator evaluator : {evaluate, evaluate_reference}) {
      StepBudget budget(1'000'000, 5000);
      EXPECT_EQ(outcome(c.text, evaluator),
                "fails: list size check failed: a list may hold at most 5000 tokens, " + c.expected)
          << c.text;
    }
  }
}

TEST(HostileEvaluation, ExpandIsRefusedPastALowerListBound) {
  // Under a test budget, an expand larger than its list bound fails before it allocates, as
  // it does past kMaxListTokens, instead of making the tokens for the step's check to refuse.
  for (Evaluator evaluator : {evaluate, evaluate_reference}) {
    StepBudget budget(1'000'000, 5000);
    EXPECT_EQ(outcome("{ 1 2 3 } 1000000 expand", evaluator),
              "fails: expand would make 3000000 tokens");
    EXPECT_EQ(outcome("{ 1 2 3 } 1000 expand len", evaluator), "[Value(3000.0)]");
  }
}

// A call's conditions are evaluated while its arguments stay in the list, after lists long
// enough that the evaluator's stacks are left with mostly spare room. The arguments must
// still be read correctly after every nested evaluation.
TEST(HostileEvaluation, ArgumentsOutliveTheNestedEvaluationsOfConditions) {
  const std::vector<Case> cases = {
      {"g <-|\n{ 9 } 200000 expand len $0 > -> $0\n$0\n{ 1 } 100000 expand sum 42 g",
       "[Value(100000.0), Value(42.0)]"},
      {"f <-|\n$0 0 eq not -> $0 1 +\n$0 2 +\n{ 7 } 100000 expand len axe 5 f", "[Value(6.0)]"},
      // A reference reaching deep into a list that stands where a longer one stood.
      {"id <- $0\nf <-|\n$2999 id -> $2999 $0 +\n0\n{ 7 } 100000 expand len axe "
       "{ 1 } 3000 expand 5 f sum",
       "[Value(3005.0)]"},
      // A bracket group as the nested evaluation, and the second alternative's condition
      // read after the first one's.
      {"id <- $0\nf <-|\n( $0 0 eq ) -> 0\n( $0 id ) -> $1 $0 -\n9\n"
       "{ 7 } 100000 expand len axe 8 3 f",
       "[Value(5.0)]"},
  };
  for (const Case& c : cases) {
    for (Evaluator evaluator : {evaluate, evaluate_reference}) {
      EXPECT_EQ(outcome(c.text, evaluator), c.expected) << c.text;
    }
  }
}

TEST(HostileEvaluation, GroupsAtTheNestingBoundFitASmallThreadStack) {
  Token deepest = Token::value(1);
  for (std::uint32_t depth = 1; depth < kMaxGroupDepth; ++depth) deepest = Token::group({deepest});
  Token twin = Token::value(1);
  for (std::uint32_t depth = 1; depth < kMaxGroupDepth; ++depth) twin = Token::group({twin});
  std::size_t debug_length = 0, text_length = 0;
  bool equal = false;
  run_on_stack(kSanitized ? kLargeStack : kSmallStack, [&] {
    debug_length = token_debug(deepest).size();
    text_length = format_token(deepest).size();
    equal = token_equals(deepest, twin);
    // The last reference goes on this thread, so the whole chain is destroyed here.
    deepest = Token();
  });
  EXPECT_EQ(debug_length, (kMaxGroupDepth - 1) * std::string("Group([])").size() + 10);
  EXPECT_EQ(text_length, (kMaxGroupDepth - 1) * 2 + 1);
  EXPECT_TRUE(equal);
}

}  // namespace
}  // namespace zunta
