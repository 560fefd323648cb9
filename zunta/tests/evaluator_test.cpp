// The reference evaluator: evaluation order and brackets, user-function calls with every range
// kind and every failure, the position scan, and running parsed statements.
#include "evaluator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "failure.hpp"
#include "reference_evaluator.hpp"
#include "stdlib.hpp"
#include "table.hpp"
#include "token.hpp"
#include "token_builders.hpp"

namespace zunta {
namespace {

using namespace test;

// The largest position a reference can hold. Ranges that reach it must be cut off at the argument
// count, since walking up to it one position at a time would practically never end.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// These tokens call their builtin when the evaluation reaches them. A Token::function_literal of
// the same builtin is not callable and stays in the list, as the literals case of OrderAndBrackets
// expects.
const Token kAdd = Token::function(builtins::add);
const Token kSub = Token::function(builtins::sub);
const Token kMul = Token::function(builtins::mul);
const Token kLen = Token::function(builtins::len);
const Token kSum = Token::function(builtins::sum);
const Token kEq = Token::function(builtins::eq);
const Token kAxe = Token::function(builtins::axe);
const Token kBundle = Token::function(builtins::bundle);
const Token kRelease = Token::function(builtins::release);

// NaN compares unequal to 0, so as the first token of a condition's result it counts as true.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// One definition: the alternatives before the default, and the default body.
struct Definition {
  std::string name;
  // Condition and body pairs in the order they are tried. The default is not among them; store
  // adds it.
  Alternatives alternatives;
  TokenList body;
};

Definition def(std::string name, TokenList body) {
  return {std::move(name), {}, std::move(body)};
}
Definition block(std::string name, Alternatives alternatives, TokenList body) {
  return {std::move(name), std::move(alternatives), std::move(body)};
}

// Works on a copy, because the cases are const, and puts the entry into the table whole, so a
// later definition of the same name replaces an earlier one.
void store(FunctionTable& table, const Definition& d) {
  Alternatives alternatives = d.alternatives;
  // The default becomes an ordinary alternative whose condition gives 1.0 and so holds. It has to
  // come last, as an alternative after it would never be tried. With one alternative before the
  // default, the stored entry has two.
  alternatives.push_back({{V(1)}, d.body});
  table.replace(d.name, std::move(alternatives));
}

struct Case {
  const char* what;
  std::vector<Definition> definitions;
  TokenList expression;
  TokenList expected;
};

// Each case gets a fresh table, so no definition leaks into the next one. Lists are compared by
// their debug text, so a token's kind counts as well as its value. If the evaluation fails, result
// stays empty and the first check shows the message.
void expect_results(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    FunctionTable table;
    for (const Definition& d : c.definitions) store(table, d);
    std::string result;
    std::string failure =
        failure_of([&] { result = list_debug(evaluate_reference(table, c.expression)); });
    EXPECT_EQ(failure, "no failure") << c.what;
    EXPECT_EQ(result, list_debug(c.expected)) << c.what;
  }
}

struct FailureCase {
  const char* what;
  std::vector<Definition> definitions;
  TokenList expression;
  std::string message;
};

// The whole message has to match, with its indices and lengths. A run that does not fail gives the
// text "no failure" and so fails the check too.
void expect_failures(const std::vector<FailureCase>& cases) {
  for (const FailureCase& c : cases) {
    FunctionTable table;
    for (const Definition& d : c.definitions) store(table, d);
    EXPECT_EQ(failure_of([&] { evaluate_reference(table, c.expression); }), c.message) << c.what;
  }
}

// Brackets go only when something is left to call: ( 1 2 ) alone stays as it is, while ( 1 2 ) 3
// add first loses its brackets, then adds 2 and 3 and leaves 1 5.
TEST(EvaluateReference, OrderAndBrackets) {
  // An unclosed bracket bounds the arguments, and the leftmost one decides. In ( ( 1 ) 2 len the
  // first bracket has no partner, so no group is evaluated and len counts the four tokens ( 1 ) 2.
  // In ( ( 1 2 len it counts three, the inner bracket among them.
  expect_results({
      {"left to right", {}, {V(1), V(2), kAdd, V(3), kMul}, {V(9)}},
      {"nothing callable keeps brackets",
       {},
       {S('('), V(1), V(2), S(')')},
       {S('('), V(1), V(2), S(')')}},
      {"group first, then its brackets go",
       {},
       {S('('), V(1), V(2), S(')'), V(3), kAdd},
       {V(1), V(5)}},
      {"closer as the last token", {}, {S('('), V(1), V(2), kAdd, S(')')}, {V(3)}},
      {"group before the callee left of it",
       {},
       {V(1), V(2), kAdd, S('('), V(3), V(4), kMul, S(')')},
       {V(3), V(12)}},
      {"unclosed bracket limits the arguments", {}, {S('('), V(1), V(2), kAdd}, {S('('), V(3)}},
      {"tokens after the call stay",
       {},
       {S('('), V(1), V(2), kAdd, V(3), V(4), V(5), V(6)},
       {S('('), V(3), V(3), V(4), V(5), V(6)}},
      {"len after an unclosed bracket", {}, {V(1), S('('), V(2), V(3), kLen}, {V(1), S('('), V(2)}},
      {"leftmost unclosed bracket", {}, {S('('), S('('), V(1), V(2), kLen}, {S('('), V(3)}},
      {"closed pair is an argument",
       {},
       {S('('), S('('), V(1), S(')'), V(2), kLen},
       {S('('), V(4)}},
      {"nested groups", {}, {S('('), V(1), S('('), V(2), V(3), kAdd, S(')'), kMul, S(')')}, {V(5)}},
      {"no callable: literals, atoms, groups stay",
       {},
       {Token::function_literal(builtins::add), Token::container_literal("f"), A("("),
        G({kAdd, C("f")}), S(')')},
       {Token::function_literal(builtins::add), Token::container_literal("f"), A("("),
        G({kAdd, C("f")}), S(')')}},
      {"empty list", {}, {}, {}},
  });
}

// A failure inside a group reaches the caller unchanged. The second add has one argument, yet the
// message still shows [], just as it does for the add with none.
TEST(EvaluateReference, BuiltinFailuresEndTheEvaluation) {
  expect_failures({
      {"add alone", {}, {kAdd}, "Too few arguments in [] where 2 arguments were expected!"},
      {"inside a group",
       {},
       {S('('), V(1), kAdd, S(')')},
       "Too few arguments in [] where 2 arguments were expected!"},
  });
}

// Position 0 is the argument nearest the call. A position named outside a group is taken off the
// list once, however often it is named, and the unnamed arguments stay below the inserted body.
// With 5 6 f and the body $0 1 add, 6 is taken and 5 stays, so the list becomes 5 6 1 add and then
// 5 7.
TEST(UserCall, ReferencesSubstituteAndConsume) {
  // Recursion runs in the one list, with pending factors waiting below the call. 5 f becomes 5 4 f
  // mul, and in the end 5 4 3 2 1 0 f followed by five mul. The last call turns 0 into 1, and the
  // products give 120. This works because each call names only $0 and leaves the factors below it
  // alone.
  const Definition fact =
      block("f", {{{P(0), V(0), kEq}, {V(1)}}}, {P(0), P(0), V(1), kSub, C("f"), kMul});
  // In the $..1 case the arguments 1 2 3 stand at positions 2, 1 and 0. The range selects
  // positions 2 and 1, so 3 stays in front and bundle collects 3 1 2. With two arguments $..2
  // selects nothing, and len counts both arguments still there.
  expect_results({
      {"$1 $0 sub", {def("f", {P(1), P(0), kSub})}, {V(10), V(3), C("f")}, {V(7)}},
      {"a position named twice is removed once",
       {def("f", {P(0), P(0), kMul})},
       {V(3), C("f")},
       {V(9)}},
      {"unnamed arguments stay and serve the body",
       {def("f", {P(0), V(1), kAdd})},
       {V(5), V(6), C("f")},
       {V(5), V(7)}},
      {"no references", {def("two", {V(2)})}, {V(1), C("two")}, {V(1), V(2)}},
      {"no arguments", {def("two", {V(2)})}, {C("two")}, {V(2)}},
      {"calls in the body look up their names",
       {def("f", {V(1)}), def("g", {C("f")})},
       {C("g")},
       {V(1)}},
      {"$2..0",
       {def("f", {P(2, 0), kBundle})},
       {V(1), V(2), V(3), C("f")},
       {G({V(1), V(2), V(3)})}},
      {"$0 $1 $2",
       {def("f", {P(0), P(1), P(2), kBundle})},
       {V(1), V(2), V(3), C("f")},
       {G({V(3), V(2), V(1)})}},
      {"$..1", {def("f", {To(1), kBundle})}, {V(1), V(2), V(3), C("f")}, {G({V(3), V(1), V(2)})}},
      {"$..2 with two arguments", {def("f", {To(2), kLen})}, {V(1), V(2), C("f")}, {V(2)}},
      {"reference in a group does not consume",
       {def("f", {G({P(0)}), kRelease})},
       {V(5), C("f")},
       {V(5), V(5)}},
      {"arguments after an unclosed bracket",
       {def("f", {P(1), P(0), kSub})},
       {V(5), S('('), V(10), V(3), C("f")},
       {V(5), S('('), V(7)}},
      {"an empty body takes the token away", {def("f", {})}, {V(1), V(2), C("f")}, {V(1), V(2)}},
      {"an argument reference is inserted as it is", {def("f", {P(0)})}, {P(7), C("f")}, {P(7)}},
      {"recursion in the list", {fact}, {V(5), C("f")}, {V(120)}},
  });
}

// $n.. names exactly the n positions nearest the call, 0 to n-1. So $1.. takes 7 from 5 6 7 and
// add gives 5 13, while $0.. names none.
TEST(UserCall, ImplementersChoicesForFromToAndReversedRanges) {
  // The last two cases hold because an untried body is scanned for positions but never
  // substituted. In a chosen body, a $..n beyond the argument count or a $0..9 would fail.
  expect_results({
      {"$1.. removes exactly one",
       {def("f", {From(1), kAdd})},
       {V(5), V(6), V(7), C("f")},
       {V(5), V(13)}},
      {"$2.. with exactly two arguments",
       {def("f", {From(2), kSum})},
       {V(7), V(8), C("f")},
       {V(15)}},
      {"$0.. inserts and removes nothing",
       {def("f", {From(0), V(9)})},
       {V(1), C("f")},
       {V(1), V(9)}},
      {"$..0 without arguments names nothing", {def("f", {To(0), V(5)})}, {C("f")}, {V(5)}},
      {"$1..2 selects and removes nothing",
       {def("f", {P(1, 2), kLen})},
       {V(1), V(2), V(3), C("f")},
       {V(3)}},
      {"exhausted range inserts and removes nothing",
       {def("f", {P(ParameterRange{RangeKind::Full, true, 0, 1}), kLen})},
       {V(1), V(2), C("f")},
       {V(2)}},
      {"a huge To in an untried body names nothing",
       {block("f", {{{V(0)}, {To(kMax)}}}, {V(7)})},
       {V(1), V(2), C("f")},
       {V(1), V(2), V(7)}},
      {"a reversed range in an untried body names nothing",
       {block("f", {{{V(0)}, {P(0, 9)}}}, {V(7)})},
       {V(1), C("f")},
       {V(1), V(7)}},
  });
}

// The alternatives up to and including the one that holds decide which arguments are removed,
// through their conditions and their bodies alike. Those after it have no effect, so the $9 in a
// later alternative neither removes anything nor fails.
TEST(UserCall, AlternativesAndConditions) {
  // For 7 3 f the condition compares 3 with 0 and fails, so the body $1 is not chosen. It still
  // removes 7, and the default's $0 puts 3 back, leaving only 3.
  const Alternatives zero_test = {{{P(0), V(0), kEq}, {P(1)}}};
  const Alternatives truth_of_arg = {{{P(0)}, {V(5)}}};
  // A condition's result is judged by its first token alone: 0 1 is false and 1 0 is true. Only a
  // Value equal to zero, of either sign, is false; an atom is true.
  expect_results({
      {"an untried-body reference still consumes",
       {block("f", zero_test, {P(0)})},
       {V(7), V(3), C("f")},
       {V(3)}},
      {"0 is false", {block("f", truth_of_arg, {V(6)})}, {V(0), C("f")}, {V(6)}},
      {"-0 is false", {block("f", truth_of_arg, {V(6)})}, {V(-0.0), C("f")}, {V(6)}},
      {"NaN is true", {block("f", truth_of_arg, {V(6)})}, {V(kNaN), C("f")}, {V(5)}},
      {"2 is true", {block("f", truth_of_arg, {V(6)})}, {V(2), C("f")}, {V(5)}},
      {"another kind is true", {block("f", truth_of_arg, {V(6)})}, {A("x"), C("f")}, {V(5)}},
      {"only the first token counts: 0 1",
       {block("f", {{{V(0), V(1)}, {V(5)}}}, {V(6)})},
       {C("f")},
       {V(6)}},
      {"only the first token counts: 1 0",
       {block("f", {{{V(1), V(0)}, {V(5)}}}, {V(6)})},
       {C("f")},
       {V(5)}},
      {"later alternatives are not tried",
       {block("f", {{{V(1)}, {V(5)}}, {{P(9)}, {P(9)}}}, {V(6)})},
       {V(1), C("f")},
       {V(1), V(5)}},
      {"conditions see the arguments, evaluated apart",
       {block("f", {{{P(1), P(0), kSub}, {V(5)}}}, {V(6)})},
       {V(4), V(4), C("f")},
       {V(6)}},
  });
}

TEST(UserCall, Failures) {
  // The condition gives 0, so the body naming position 5 is passed over and never substituted. Its
  // reference still counts when the positions to remove are gathered, and that is where the call
  // fails.
  const std::vector<Definition> untried_far = {block("f", {{{V(0)}, {P(5)}}}, {P(0)})};
  // The wording tells the step that failed: "in parameter substitution" for a condition being
  // tried or the chosen body, "in the arguments of f" for the later position check. Substitution
  // of $a..b tests index a, then the half-open range b..a+1. So $0..2 fails as 2..1, while $1..2
  // is the empty 2..2 and fails only when position 1 is missing.
  expect_failures({
      {"$..3 with two arguments",
       {def("f", {To(3), kLen})},
       {V(1), V(2), C("f")},
       "range check failed in parameter substitution: range 3..2 is outside a list of length 2"},
      {"$3 with one argument",
       {def("f", {P(3)})},
       {V(1), C("f")},
       "index check failed in parameter substitution: index 3 is outside a list of length 1"},
      {"$..1 without arguments",
       {def("f", {To(1)})},
       {C("f")},
       "range check failed in parameter substitution: range 1..0 is outside a list of length 0"},
      {"$3.. with two arguments",
       {def("f", {From(3)})},
       {V(1), V(2), C("f")},
       "range check failed in parameter substitution: range 0..3 is outside a list of length 2"},
      {"$0..2 fails on every call",
       {def("f", {P(0, 2), kSum})},
       {V(1), V(2), V(3), C("f")},
       "range check failed in parameter substitution: range 2..1 is outside a list of length 3"},
      {"$1..2 still tests its end",
       {def("f", {P(1, 2), kLen})},
       {V(1), C("f")},
       "index check failed in parameter substitution: index 1 is outside a list of length 1"},
      {"a reference in a group still tests its range",
       {def("f", {G({G({P(2)})})})},
       {V(1), C("f")},
       "index check failed in parameter substitution: index 2 is outside a list of length 1"},
      {"a condition's range fails before it runs",
       {block("f", {{{P(4)}, {V(1)}}}, {V(2)})},
       {V(1), C("f")},
       "index check failed in parameter substitution: index 4 is outside a list of length 1"},
      {"an untried body naming a missing position",
       untried_far,
       {V(1), V(2), C("f")},
       "index check failed in the arguments of f: index 5 is outside a list of length 2"},
      {"a range past the arguments is named by its first missing position",
       {block("f", {{{V(0)}, {P(kMax, 0)}}}, {P(0)})},
       {V(1), V(2), C("f")},
       "index check failed in the arguments of f: index 2 is outside a list of length 2"},
      {"a From past the arguments in an untried body",
       {block("f", {{{V(0)}, {From(kMax)}}}, {V(1)})},
       {V(1), C("f")},
       "index check failed in the arguments of f: index 1 is outside a list of length 1"},
      {"a condition with an empty result",
       {block("f", {{{V(1), kAxe}, {V(5)}}}, {V(6)})},
       {C("f")},
       "index check failed in the result of a condition of f: index 0 is outside a list of length "
       "0"},
      {"a failure inside a condition",
       {block("f", {{{kAdd}, {V(5)}}}, {V(6)})},
       {C("f")},
       "Too few arguments in [] where 2 arguments were expected!"},
      {"a missing name",
       {},
       {V(1), C("nowhere")},
       "missing value: no function named nowhere in the function table"},
  });
}

TEST(UserCall, ChosenBodyFailsBeforeTheUntriedPositionCheck) {
  // Both the chosen body and an untried body reach beyond the arguments; the substitution of
  // the chosen body comes first.
  expect_failures({{"body first",
                    {block("f", {{{V(0)}, {P(6)}}}, {P(4)})},
                    {V(1), C("f")},
                    "index check failed in parameter substitution: index 4 is outside a list of "
                    "length 1"}});
}

TEST(UserCall, AHandMadeTableWithoutADefaultFails) {
  FunctionTable table;
  // Goes around store, so no alternative with the condition 1.0 is added. The only condition gives
  // 0 and the search runs out.
  table.replace("f", {{{V(0)}, {V(5)}}});
  EXPECT_EQ(failure_of([&] { evaluate_reference(table, {C("f")}); }),
            "missing value: an alternative of f that holds");
}

TEST(UserCall, ApplyFunctionRewritesInPlace) {
  FunctionTable table;
  store(table, def("f", {P(0), V(1), kAdd}));
  TokenList list = {V(9), S('('), V(5), V(6), C("f"), V(8)};
  // The arguments are list[2..4) and the called token is at index 4; the last parameter repeats
  // those arguments. Only one step is taken: 6 is replaced by the substituted body 6 1 add, which
  // is left unevaluated, and the tokens on both sides stay.
  apply_function(table, list, UserTarget{"f"}, 2, 4, {V(5), V(6)});
  EXPECT_EQ(list_debug(list), list_debug(TokenList{V(9), S('('), V(5), V(6), V(1), kAdd, V(8)}));

  TokenList builtin_list = {V(1), V(2), V(3), kAdd, V(4)};
  // A builtin gets the same span but leaves its result in place: 2 3 add at indices 1 to 3 becomes
  // 5, between the untouched 1 and 4.
  apply_function(table, builtin_list, &builtins::add, 1, 3, {V(2), V(3)});
  EXPECT_EQ(list_debug(builtin_list), list_debug(TokenList{V(1), V(5), V(4)}));
}

// ---- the position scan ----

struct ScanCase {
  const char* what;
  TokenList tried;
  // The number of arguments, so the positions present are 0 to count - 1.
  std::uint64_t count;
  std::vector<std::uint64_t> positions;
  // The first position named at or beyond count, in the order the tokens are scanned, which need
  // not be the lowest.
  std::optional<std::uint64_t> first_beyond;
};

// With two arguments, $9, then a range from 4 up, then $1 yields position 1 and notes 9, although
// 4 is lower. $..5 notes nothing, because its open end names only positions that are present;
// substitution is what rejects it.
TEST(PositionScan, YieldsEachPositionOnceAndNotesTheFirstMissingOne) {
  const std::vector<ScanCase> cases = {
      {"nothing", {V(1), A("x")}, 3, {}, std::nullopt},
      {"duplicates dropped", {P(0), P(1, 0), To(1)}, 3, {0, 1, 2}, std::nullopt},
      {"groups ignored", {G({P(2)}), P(1)}, 3, {1}, std::nullopt},
      {"ascending within a range", {P(2, 0)}, 3, {0, 1, 2}, std::nullopt},
      {"From names exactly n", {From(2)}, 3, {0, 1}, std::nullopt},
      {"To without arguments", {To(0)}, 0, {}, std::nullopt},
      {"To past the arguments", {To(5)}, 2, {}, std::nullopt},
      {"reversed and exhausted ranges name nothing",
       {P(0, 2), P(ParameterRange{RangeKind::Full, true, 0, 1})},
       3,
       {},
       std::nullopt},
      {"a huge range is clipped", {P(kMax, 0)}, 3, {0, 1, 2}, 3},
      {"a range wholly beyond", {P(kMax, kMax - 1)}, 3, {}, kMax - 1},
      {"the first missing position in scan order", {P(9), P(kMax, 4), P(1)}, 2, {1}, 9},
      {"From past the arguments", {From(kMax)}, 2, {0, 1}, 2},
  };
  for (const ScanCase& c : cases) {
    PositionScan scan = dedup_parameter_indices(c.tried, c.count);
    std::vector<std::uint64_t> positions;
    while (std::optional<std::uint64_t> p = next_consumed_index(scan)) positions.push_back(*p);
    // The order is checked too. Positions within a range come out ascending, although substitution
    // inserts the same range from the highest position down. The scan has been drained by now, so
    // first_beyond covers all of the tokens.
    EXPECT_EQ(positions, c.positions) << c.what;
    EXPECT_EQ(scan.first_beyond, c.first_beyond) << c.what;
  }
}

TEST(PositionScan, SlotsMapPositionsToListIndices) {
  const TokenList tried = {P(0), P(2), P(1)};
  PositionScan scan = dedup_parameter_indices(tried, 3);
  // Arguments at list indices 10, 11, 12 are positions 2, 1, 0.
  EXPECT_EQ(collect_consumed_slots(scan, 10), (std::vector<std::size_t>{12, 10, 11}));
}

// ---- running statements ----

Statement expression(TokenList body) {
  // Without a name the statement is an expression, and its final list becomes one entry of the
  // program's result.
  return {std::nullopt, std::nullopt, std::move(body)};
}
Statement definition(std::string name, TokenList body,
                     std::optional<Alternatives> alternatives = std::nullopt) {
  return {std::move(name), std::move(alternatives), std::move(body)};
}

std::vector<std::string> debug_forms(const ProgramResult& result) {
  std::vector<std::string> forms;
  for (const TokenList& list : result) forms.push_back(list_debug(list));
  return forms;
}

// Statements run strictly in order and a name is looked up when its call runs. Storing all
// definitions first would make both calls give 2.
TEST(RunStatements, EachExpressionUsesTheDefinitionStoredWhenItRuns) {
  FunctionTable table;
  std::vector<Statement> statements;
  statements.push_back(definition("f", {V(1)}));
  statements.push_back(expression({C("f")}));
  statements.push_back(definition("f", {V(2)}));
  statements.push_back(expression({C("f")}));
  EXPECT_EQ(debug_forms(run_statements(table, std::move(statements))),
            (std::vector<std::string>{"[Value(1.0)]", "[Value(2.0)]"}));
}

// The table belongs to the caller and is changed as the statements run, so x outlives the failure.
// The definition of y comes after the failing expression and is never reached.
TEST(RunStatements, AFailureKeepsEarlierDefinitionsOnly) {
  FunctionTable table;
  std::vector<Statement> statements;
  statements.push_back(definition("x", {V(5)}));
  statements.push_back(expression({kAdd}));
  statements.push_back(definition("y", {V(6)}));
  EXPECT_EQ(failure_of([&] { run_statements(table, std::move(statements)); }),
            "Too few arguments in [] where 2 arguments were expected!");
  EXPECT_NE(table.lookup("x"), nullptr);
  EXPECT_EQ(table.lookup("y"), nullptr);
}

TEST(RunStatements, DefinitionsAddNothingAndServeLaterRuns) {
  FunctionTable table;
  std::vector<Statement> first;
  first.push_back(definition("sq", {P(0), P(0), kMul}));
  // Definitions leave no entry, not even an empty list, so result i belongs to the i-th expression
  // and not to the i-th statement.
  EXPECT_TRUE(run_statements(table, std::move(first)).empty());

  std::vector<Statement> second;
  second.push_back(expression({V(3), C("sq")}));
  second.push_back(expression({V(1), A("x"), S('(')}));
  EXPECT_EQ(
      debug_forms(run_statements(table, std::move(second))),
      (std::vector<std::string>{"[Value(9.0)]", "[Value(1.0), Atom(\"x\"), Special(\"(\")]"}));
}

TEST(RunStatements, ABlockStoresItsAlternativesThenTheDefault) {
  FunctionTable table;
  std::vector<Statement> statements;
  statements.push_back(definition("f", {P(0), P(0), V(1), kSub, C("f"), kMul},
                                  Alternatives{{{P(0), V(0), kEq}, {V(1)}}}));
  statements.push_back(expression({V(5), C("f")}));
  EXPECT_EQ(debug_forms(run_statements(table, std::move(statements))),
            (std::vector<std::string>{"[Value(120.0)]"}));

  const Alternatives* stored = table.lookup("f");
  ASSERT_NE(stored, nullptr);
  // ASSERT stops the test here, since the lines below index both entries.
  ASSERT_EQ(stored->size(), 2u);
  EXPECT_EQ(list_debug((*stored)[0].condition), list_debug(TokenList{P(0), V(0), kEq}));
  EXPECT_EQ(list_debug((*stored)[1].condition), "[Value(1.0)]");

  // A later definition replaces the entry whole.
  std::vector<Statement> redefine;
  redefine.push_back(definition("f", {V(2)}));
  run_statements(table, std::move(redefine));
  // Only the default of the new definition is left; the old alternative for 0 is gone. The entry
  // is looked up afresh, so the check does not rely on the earlier pointer outliving the
  // replacement.
  ASSERT_EQ(table.lookup("f")->size(), 1u);
}

}  // namespace
}  // namespace zunta
