// Whole program runs through run_program: results, OUTPUT text, definitions kept across runs,
// and what a parse failure and a run failure leave in the table and on standard output.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "evaluator.hpp"
#include "failure.hpp"
#include "parser.hpp"
#include "reference_evaluator.hpp"
#include "token.hpp"

namespace zunta {
namespace {

// One debug form per expression statement, or "fails: <message>".
std::vector<std::string> run(FunctionTable& table, std::string_view text) {
  std::vector<std::string> results;
  try {
    for (const TokenList& result : run_program(table, text)) results.push_back(list_debug(result));
  } catch (const Failure& failure) {
    return {"fails: " + failure.message()};
  }
  return results;
}

std::vector<std::string> run(std::string_view text) {
  FunctionTable table;
  return run(table, text);
}

std::vector<std::string> sorted_names(const FunctionTable& table) {
  std::vector<std::string> names = table.names();
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ProgramRun, TextsToResults) {
  struct Case {
    std::string text;
    std::vector<std::string> results;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"f <- 1\nf\nf <- 2\nf", {"[Value(1.0)]", "[Value(2.0)]"}},
      {"x <- 1\ny <- 2", {}},
      {"1 x (", {"[Value(1.0), Atom(\"x\"), Special(\"(\")]"}},
      {"3 4 add\r\n\n2 3 *", {"[Value(3.0), Value(4.0), Atom(\"add\\r\")]", "[Value(6.0)]"}},
      {"f <-|\n$0 0 eq -> 1\n$0 $0 1 - f *\n5 f", {"[Value(120.0)]"}},
      {"f <-|\r\n\r\n$0 0 eq -> 1\r\n$0 $0 1 - f *\r\n5 f", {"[Value(120.0)]"}},
      {"sq <- $0 $0 *\n(3)sq", {"[Value(9.0)]"}},
      {"TRUE FALSE true", {"[Value(1.0), Value(0.0), Atom(\"true\")]"}},
      {"f <- 1 g\ng <- 2\nf", {"[Value(1.0), Atom(\"g\")]"}},
      {"{1 {2}} {}", {"[Group([Value(1.0), Group([Value(2.0)])]), Group([])]"}},
      // String and character literals.
      {"\"a b\"", {"[Group([Char('a'), Char(' '), Char('b')])]"}},
      {"\"\"", {"[Group([])]"}},
      {"\"f(x)\" '(' '\u00e9' ' '",
       {"[Group([Char('f'), Char('('), Char('x'), Char(')')]), Char('('), Char('\u00e9'), "
        "Char(' ')]"}},
      // Only the last literal of a line keeps its brackets.
      {"\"(\" \")\"", {"[Atom(\"\\\"\"), Special(\"(\"), Atom(\"\\\"\"), Group([Char(')')])]"}},
      {"\"x\"TRUE", {"[Special(\"{\"), Char('x'), Atom(\"}TRUE\")]"}},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.text), c.results) << c.text;
}

// Recursive shapes: compiled bodies and conditions, their general forms (brackets, ranges,
// groups, a bracket among the arguments, more references than a compiled body lists), names
// redefined between calls and later in the same text. Each gives its result in both
// evaluators.
TEST(ProgramRun, RecursiveShapesGiveTheirResultsInBothEvaluators) {
  std::string many_references = "f <- ";
  std::string many_arguments;
  for (int i = 0; i < 70; ++i) {
    many_references += "$" + std::to_string(i) + " ";
    many_arguments += std::to_string(i) + " ";
  }
  many_references += "sum\n" + many_arguments + "f";
  struct Case {
    std::string text;
    std::vector<std::string> results;
  };
  const std::vector<Case> cases = {
      {"fib <-|\n$0 2 < -> $0\n$0 1 - fib $0 2 - fib +\n15 fib", {"[Value(610.0)]"}},
      {"loop <-|\n$0 0 eq -> $1\n$1 $0 + $0 1 - loop\n0 300 loop", {"[Value(45150.0)]"}},
      {"tri <-|\n$0 1 < -> $2 $1 +\n$2 $1 1 + $0 1 - tri $1 $2 $0 2 - tri +\n0 0 8 tri",
       {"[Value(201.0)]"}},
      // Mutual recursion through a name defined first as a stand-in.
      {"ev <- 0\nod <-|\n$0 0 eq -> 0\n$0 1 - ev\nev <-|\n$0 0 eq -> 1\n$0 1 - od\n7 ev 8 ev",
       {"[Value(0.0), Value(1.0)]"}},
      // Conditions that call user functions, one of them with a condition of its own.
      {"small <- $0 2 <\nfib <-|\n$0 small -> $0\n$0 1 - fib $0 2 - fib +\n12 fib",
       {"[Value(144.0)]"}},
      {"pos <-|\n$0 0 > -> 1\n0\nf <-|\n$0 pos not -> $1\n$1 $0 * $0 1 - f\n1 5 f",
       {"[Value(120.0)]"}},
      // Redefined between calls, and by a later statement of the same text.
      {"g <- 1\nf <-|\n$0 0 eq -> g\n$0 1 - f\n3 f\ng <- 2\n3 f", {"[Value(1.0)]", "[Value(2.0)]"}},
      // The rest of a body left behind its call: pending numbers, a group, a quoted name.
      {"s <-|\n$0 0 eq -> 0\n$0 $0 1 - s +\n100 s", {"[Value(5050.0)]"}},
      {"f <-|\n$0 0 eq -> { }\n$0 1 - f { $0 } bundle\n2 f",
       {"[Group([Group([Group([]), Group([Value(1.0)])]), Group([Value(2.0)])])]"}},
      {"f <-|\n$0 0 eq -> 7\n$0 1 - 0 `f` 1 if 1 +\n3 f", {"[Value(10.0)]"}},
      // General forms: brackets and ranges in a body, a group holding a reference.
      {"f <-|\n$0 0 eq -> 0\n( $0 1 - f ) 1 +\n4 f", {"[Value(4.0)]"}},
      {"f <-|\n$0 0 eq -> $1\n$1..0 1 - f\n2 3 f", {"[Value(2.0)]"}},
      {"f <-|\n$0 0 eq -> 0\n{ $0 } release 1 - f\n3 f", {"[Value(0.0)]"}},
      // A body of two numbers and a built-in: removing the "(" that the condition names lets
      // the first "(" close before the built-in runs, so the group goes first.
      {"f <-|\n$4 len -> $1 $0 +\n0\n( ( 1 ) 2 3 f", {"[Value(1.0), Value(5.0)]"}},
      {"f <-|\n$0 1 < -> $1 $0 +\n$1 $0 1 - f $0 *\n1 4 f", {"[Value(24.0)]"}},
      // A bracket among the arguments a compiled body reads.
      {"f <- $1 $0 1\n( ( 2 f", {"[Special(\"(\"), Special(\"(\"), Value(2.0), Value(1.0)]"}},
      // The same in a body that calls, read after an argument that is not one.
      {"g <- 5\nf <- $0 $1 g\n) x f", {"[Atom(\"x\"), Special(\")\"), Value(5.0)]"}},
      {many_references, {"[Value(2415.0)]"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.text), c.results) << c.text;
    FunctionTable table;
    std::vector<std::string> reference;
    for (const TokenList& result :
         run_statements(table, parse_program(table, c.text), evaluate_reference)) {
      reference.push_back(list_debug(result));
    }
    EXPECT_EQ(reference, c.results) << c.text;
  }
}

// What the reference evaluator gives for `text`, in the form `run` gives it.
std::vector<std::string> run_reference(std::string_view text) {
  FunctionTable table;
  std::vector<std::string> results;
  try {
    for (const TokenList& result :
         run_statements(table, parse_program(table, text), evaluate_reference)) {
      results.push_back(list_debug(result));
    }
  } catch (const Failure& failure) {
    return {"fails: " + failure.message()};
  }
  return results;
}

TEST(ProgramRun, RangesInRecursionGiveWhatTheReferenceGives) {
  struct Case {
    std::string text;
    std::vector<std::string> results;
  };
  const std::vector<Case> cases = {
      {"lp <-|\n$0 0 eq -> $1\n$1..0 + $0 1 - lp\n0 300 lp", {"[Value(45150.0)]"}},
      // Each range inserts its arguments in their list order; overlaps are removed once.
      {"f <- $1..0 $2..1 $0 bundle\n1 2 3 f",
       {"[Group([Value(2.0), Value(3.0), Value(1.0), Value(2.0), Value(3.0)])]"}},
      {"f <-|\n$0 0 eq -> $2..0 bundle\n$2..1 $0 1 - f\n7 8 2 f",
       {"[Group([Value(7.0), Value(8.0), Value(0.0)])]"}},
      // Not the top arguments: the nearest one stays.
      {"f <-|\n$1 0 eq -> $2..1\n$2..1 1 - f\n5 2 9 f", {"[Value(7.0), Value(3.0), Value(0.0)]"}},
      {"f <-|\n$1..0 eq -> $1\n$1..0 1 - f\n3 5 f", {"[Value(3.0)]"}},
      // A body that puts back the arguments it removes.
      {"f <-|\n$0 3 < -> $1..0\n$1..0 1 - f\n4 8 f", {"[Value(4.0), Value(2.0)]"}},
      // Reaching beyond the arguments: a body not chosen fails the removal, the chosen body
      // fails its substitution first.
      {"f <-|\n0 -> $3..2\n$1..0 +\n1 2 f",
       {"fails: index check failed in the arguments of f: index 2 is outside a list of length 2"}},
      {"f <-|\n0 -> $9..8\n$3..1 +\n1 2 f",
       {"fails: index check failed in parameter substitution: index 3 is outside a list of length "
        "2"}},
      {"f <- $18446744073709551615 1 f\n1 f",
       {"fails: index check failed in parameter substitution: index 18446744073709551615 is "
        "outside a list of length 1"}},
      {"f <-|\n$3.. len -> 1\n2\n1 2 f",
       {"fails: range check failed in parameter substitution: range 0..3 is outside a list of "
        "length 2"}},
      {"f <-|\n$0 0 eq -> $2..\n$2.. 1 - f\n5 2 f", {"[Value(5.0), Value(0.0)]"}},
      {"f <-|\n$2..0 len -> 1\n2\n1 2 f",
       {"fails: index check failed in parameter substitution: index 2 is outside a list of length "
        "2"}},
      // Start above end, taken literally: one above inserts and removes nothing, more fails.
      {"f <-|\n$0 0 eq -> 0\n$1..2 $0 1 - f\n1 2 3 f", {"[Value(1.0), Value(2.0), Value(0.0)]"}},
      {"f <-|\n$0 0 eq -> 0\n$0..2 $0 1 - f\n1 2 3 f",
       {"fails: range check failed in parameter substitution: range 2..1 is outside a list of "
        "length 3"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.text), c.results) << c.text;
    EXPECT_EQ(run_reference(c.text), c.results) << c.text;
  }
}

TEST(ProgramRun, StringLiteralIsWrittenBackExactly) {
  FunctionTable table;
  testing::internal::CaptureStdout();
  std::vector<std::string> results = run(table, "\"hello, world (\u00e9)\" OUTPUT");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "hello, world (\u00e9)\n");
  std::string chars;
  for (char32_t c : std::u32string(U"hello, world (\u00e9)")) {
    if (!chars.empty()) chars += ", ";
    chars +=
        c == U'\u00e9' ? std::string("Char('\u00e9')") : "Char('" + std::string(1, char(c)) + "')";
  }
  EXPECT_EQ(results, std::vector<std::string>{"[Group([" + chars + "])]"});
}

TEST(ProgramRun, DefinitionsServeLaterRuns) {
  FunctionTable table;
  EXPECT_EQ(run(table, "sq <- $0 $0 *"), std::vector<std::string>{});
  EXPECT_EQ(run(table, "3 sq"), std::vector<std::string>{"[Value(9.0)]"});
  EXPECT_EQ(run(table, "f <-|\n$0 0 eq -> 1\n$0 $0 1 - f *"), std::vector<std::string>{});
  const Alternatives* f = table.lookup("f");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->size(), 2u);
  EXPECT_EQ(list_debug((*f)[1].condition), "[Value(1.0)]");
  EXPECT_EQ(run(table, "5 f"), std::vector<std::string>{"[Value(120.0)]"});
}

// What a run compiled of a function serves the runs after it until the function, or one that
// it calls, is defined anew: in a later run, or in the same one between its statements.
TEST(ProgramRun, RedefinitionsReachTheFunctionsThatCallThem) {
  FunctionTable table;
  run(table, "h <- $0 1 +\ng <- $0 h h\nf <-|\n$0 g 5 > -> 1\n0");
  EXPECT_EQ(run(table, "1 g 4 f"), (std::vector<std::string>{"[Value(3.0), Value(1.0)]"}));
  EXPECT_EQ(run(table, "h <- $0 10 *\n1 g 4 f"),
            (std::vector<std::string>{"[Value(100.0), Value(1.0)]"}));
  EXPECT_EQ(run(table, "unrelated <- 7\n1 g"), std::vector<std::string>{"[Value(100.0)]"});
  EXPECT_EQ(run(table, "1 g\ng <- $0 h\n1 g 0 f"),
            (std::vector<std::string>{"[Value(100.0)]", "[Value(10.0), Value(0.0)]"}));
}

// A failure anywhere in the parse comes before any statement runs.
TEST(ProgramRun, ParseFailureLeavesTableAndOutputUntouched) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"`nope`", "fails: Unknown function: nope"},
      {"f <-|", "fails: missing value: the block definition of 'f' has no default body"},
      {"f <-| 5\n3 f",
       "fails: index check failed in the parts of the block line '5' cut at ' -> ': index 1 is "
       "outside a list of length 1"},
      {"y <- $1..99999999999999999999",
       "fails: number check failed in the parameter reference '$1..99999999999999999999': "
       "99999999999999999999 is not an unsigned 64-bit number"},
  };
  for (const auto& [failing, message] : cases) {
    FunctionTable table;
    ASSERT_EQ(run(table, "keep <- 1"), std::vector<std::string>{});
    const std::string text = "x <- 2\n\"written\" OUTPUT\nkeep <- 3\n" + failing;
    testing::internal::CaptureStdout();
    EXPECT_EQ(run(table, text), std::vector<std::string>{message}) << failing;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << failing;
    EXPECT_EQ(sorted_names(table), std::vector<std::string>{"keep"}) << failing;
    EXPECT_EQ(run(table, "keep"), std::vector<std::string>{"[Value(1.0)]"}) << failing;
  }
}

TEST(ProgramRun, RunFailureKeepsWhatEarlierStatementsDid) {
  FunctionTable table;
  testing::internal::CaptureStdout();
  EXPECT_EQ(
      run(table, "x <- 5\n1 OUTPUT\nadd\ny <- 6"),
      std::vector<std::string>{"fails: Too few arguments in [] where 2 arguments were expected!"});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "1\n");
  EXPECT_EQ(sorted_names(table), std::vector<std::string>{"x"});
}

}  // namespace
}  // namespace zunta
