// The interrupt check: an installed check stops both evaluators and the statement loops, with
// Interrupted rather than a failure, and the step counter that paces its polls still charges
// the step budget exactly.
#include "interrupt.hpp"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "evaluator.hpp"
#include "failure.hpp"
#include "limits.hpp"
#include "parser.hpp"
#include "reference_evaluator.hpp"
#include "table.hpp"

namespace zunta {
namespace {

static_assert(!std::is_base_of_v<Failure, Interrupted>, "an interruption is no failure");

// The check under test says stop at its `stop_at`-th call.
int check_calls = 0;
int stop_at = 0;
bool stop_at_call() {
  return ++check_calls >= stop_at;
}

// Installs stop_at_call for the scope of a test, counting from zero.
class InstalledCheck {
 public:
  explicit InstalledCheck(int stop) : saved_(install_interrupt_check(&stop_at_call)) {
    check_calls = 0;
    stop_at = stop;
  }
  ~InstalledCheck() { install_interrupt_check(saved_); }

 private:
  InterruptCheck saved_;
};

FunctionTable table_of(std::string_view definitions) {
  FunctionTable table;
  run_program(table, definitions);
  return table;
}

TEST(Interrupt, StopsEndlessEvaluationInBothEvaluators) {
  struct Case {
    const char* what;
    const char* definitions;
    const char* expression;
  };
  const Case cases[] = {
      {"a call that calls itself", "spin <- spin", "spin"},
      {"built-ins between the calls", "spin <- 1 2 + axe spin", "spin"},
      {"a condition run at every call", "spin <-|\n$0 0 eq -> $0 spin\n$0 spin", "1 spin"},
      {"a loop on numbers", "spin <-|\n$0 0 eq -> 0\n$0 1 + spin", "1 spin"},
      {"a bracket group run at every call", "spin <- ( 1 2 + ) axe spin", "spin"},
      // Built-ins alone: the group makes the same list again, with no user call.
      {"built-ins only", "", "{ bundle 2 expand release } bundle 2 expand release"},
  };
  for (const Case& c : cases) {
    for (Evaluator evaluator : {&evaluate, &evaluate_reference}) {
      SCOPED_TRACE(std::string(c.what) + (evaluator == &evaluate ? ", fast" : ", reference"));
      FunctionTable table = table_of(c.definitions);
      TokenList expression = parse_program(table, c.expression).at(0).body;
      // A budget far above the steps that a few polls take: the check stops the run first.
      StepBudget budget(100'000);
      InstalledCheck check(4);
      testing::internal::CaptureStderr();
      EXPECT_THROW(evaluator(table, std::move(expression)), Interrupted);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
      EXPECT_EQ(check_calls, 4);
    }
  }
}

TEST(Interrupt, PollsAgainAfterAnInterruption) {
  FunctionTable table = table_of("spin <- spin");
  StepBudget budget(100'000);
  for (int run = 0; run < 3; ++run) {
    // One check in the parse, one before the statement runs, three polls in its evaluation.
    InstalledCheck check(5);
    EXPECT_THROW(run_program(table, "spin"), Interrupted);
    EXPECT_EQ(check_calls, 5);
  }
}

TEST(Interrupt, StopsTheStatementLoops) {
  std::string text;
  for (int i = 0; i < 10; ++i) text += "d" + std::to_string(i) + " <- " + std::to_string(i) + "\n";

  // The parse checks at every statement: stopped there, it stores nothing.
  FunctionTable parsed_only;
  {
    InstalledCheck check(5);
    EXPECT_THROW(run_program(parsed_only, text), Interrupted);
  }
  EXPECT_TRUE(parsed_only.names().empty());

  // The run checks before every statement: those before the stop stay stored.
  FunctionTable table;
  std::vector<Statement> statements = parse_program(table, text);
  {
    InstalledCheck check(4);
    EXPECT_THROW(run_statements(table, std::move(statements)), Interrupted);
  }
  EXPECT_EQ(table.names().size(), 3u);
  EXPECT_NE(table.lookup("d2"), nullptr);
  EXPECT_EQ(table.lookup("d3"), nullptr);
}

TEST(Interrupt, LeavesEarlierDefinitionsAndTheTableUsable) {
  FunctionTable table = table_of("spin <- spin");
  {
    StepBudget budget(100'000);
    // Three checks in the parse, one before each of the first two statements, then polls.
    InstalledCheck check(7);
    EXPECT_THROW(run_program(table, "kept <- 7\nspin\nlost <- 8"), Interrupted);
  }
  EXPECT_EQ(table.lookup("lost"), nullptr);
  ProgramResult result = run_program(table, "kept 1 +");
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(list_debug(result[0]), "[Value(8.0)]");
}

// A check that never says stop, counting its calls.
bool count_call() {
  ++check_calls;
  return false;
}

// Polls come after each dear step, however cheap the many steps before it were.
TEST(Interrupt, PollsAfterEveryDearStep) {
  FunctionTable table = table_of("f <- $..0 reverse\nlight <-|\n$0 0 eq -> 0\n$0 1 - light");
  std::string text = "5000 light";
  for (std::size_t i = 0; i < kDearStepTokens; ++i) text += " 1";
  constexpr int kCalls = 20;  // each substitutes the whole list, then reverses it
  for (int i = 0; i < kCalls; ++i) text += " f";
  TokenList expression = parse_program(table, text).at(0).body;
  InterruptCheck saved = install_interrupt_check(&count_call);
  check_calls = 0;
  evaluate(table, std::move(expression));
  install_interrupt_check(saved);
  EXPECT_GE(check_calls, 2 * kCalls - 1);
}

// The steps are counted in runs between checkpoints; the budget must still fail at the very
// step that overspends it, whatever came before it on the thread.
TEST(StepCounter, ChargesTheBudgetStepByStep) {
  constexpr int kAdds = 3000;  // several runs between polls
  std::string text = "1";
  for (int i = 0; i < kAdds; ++i) text += " 1 +";
  const std::string sum = "[Value(" + std::to_string(kAdds + 1) + ".0)]";
  for (Evaluator evaluator : {&evaluate, &evaluate_reference}) {
    for (int before : {0, 1, 700}) {
      SCOPED_TRACE("after " + std::to_string(before) + " steps");
      FunctionTable table;
      for (int i = 0; i < before; ++i) evaluator(table, parse_program(table, "1 1 +")[0].body);
      {
        StepBudget exact(kAdds);
        EXPECT_EQ(list_debug(evaluator(table, parse_program(table, text)[0].body)), sum);
      }
      StepBudget short_by_one(kAdds - 1);
      testing::internal::CaptureStderr();
      try {
        evaluator(table, parse_program(table, text)[0].body);
        ADD_FAILURE() << "the budget did not run out";
      } catch (const Failure& failure) {
        EXPECT_EQ(failure.message(), "step budget exhausted");
      }
      testing::internal::GetCapturedStderr();
    }
  }
}

}  // namespace
}  // namespace zunta
