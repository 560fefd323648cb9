// Shared helpers: finding calls and bracket groups, parameter substitution and brace folding.
#include "utils.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "failure.hpp"
#include "stdlib.hpp"
#include "token.hpp"
#include "token_builders.hpp"

namespace zunta {
namespace {

using namespace test;

// Runs token-list helpers on small hand-built lists and compares what comes back: indexes for the
// two searches, debug text for substitution and folding, and whole messages for failures. Most
// tests walk a table whose label is printed with a failed check, so a new case is one more row.
// Brace folding is also compared with a slow reference folder built on the bracket search, on
// generated lists, and is then run on very deep nesting. The tests share no mutable state and can
// run in any order.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// ---- find_callee ----

struct CalleeCase {
  const char* what;
  TokenList tokens;
  // The arguments are the half-open range from start to end, where end is the index of the
  // callable itself. Equal values mean a call without arguments.
  std::size_t start;
  std::size_t end;
};

TEST(FindCallee, ArgumentSpanStartsAfterTheLeftmostUnclosedBracket) {
  // The end is the first callable from the left, and the start is one past the outermost bracket
  // still open before it. In the farthest-bracket row, indexes 0 and 2 are both open when f is
  // reached at 4, so the start is 1 and the second bracket counts as an argument.
  const std::vector<CalleeCase> cases = {
      {"plain call", {V(1), V(2), F(builtins::add)}, 0, 2},
      {"callee first", {C("f"), V(1)}, 0, 0},
      {"leftmost callable wins", {V(1), C("f"), V(2), F(builtins::add)}, 0, 1},
      {"unclosed bracket", {V(5), S('('), V(10), C("f")}, 2, 3},
      {"farthest unclosed bracket", {S('('), V(1), S('('), V(2), C("f")}, 1, 4},
      {"closed pair is an argument", {S('('), S('('), V(1), S(')'), V(2), C("f")}, 1, 5},
      {"pair then nothing unclosed", {S('('), S(')'), V(1), C("f")}, 0, 3},
      {"stray closer", {S(')'), V(1), C("f")}, 0, 2},
      {"unclosed before a stray closer", {S('('), S(')'), S(')'), C("f")}, 0, 3},
      {"atom is no bracket", {A("("), V(1), C("f")}, 0, 2},
      {"bracket inside a group is no bracket", {G({S('(')}), V(1), C("f")}, 0, 2},
  };
  for (const CalleeCase& c : cases) {
    std::optional<Callee> callee = find_callee(c.tokens);
    // This must be an ASSERT: the next lines dereference the optional, which is undefined when it
    // is empty.
    ASSERT_TRUE(callee) << c.what;
    EXPECT_EQ(callee->start, c.start) << c.what;
    EXPECT_EQ(callee->end, c.end) << c.what;
  }
}

TEST(FindCallee, TargetIsTheBuiltinOrTheUserName) {
  std::optional<Callee> builtin = find_callee(TokenList{V(1), F(builtins::len)});
  ASSERT_TRUE(builtin);
  ASSERT_TRUE(std::holds_alternative<BuiltinFunction>(builtin->target));
  // A builtin is identified by the address of its function, so the comparison is with a pointer
  // and not with a name.
  EXPECT_EQ(std::get<BuiltinFunction>(builtin->target), &builtins::len);

  std::optional<Callee> user = find_callee(TokenList{V(1), C("sq")});
  ASSERT_TRUE(user);
  ASSERT_TRUE(std::holds_alternative<UserTarget>(user->target));
  EXPECT_EQ(std::get<UserTarget>(user->target).name, "sq");
}

TEST(FindCallee, NoCallableTokenGivesNoCallee) {
  // Being callable depends on the token kind, not on its text: an atom spelled add and both
  // literal kinds are passed over. Callables inside a group do not count for the list around it.
  const std::vector<TokenList> cases = {
      {},
      {V(1), A("add"), S('(')},
      {Token::function_literal(builtins::add), Token::container_literal("f")},
      {G({F(builtins::add), C("f")})},
  };
  for (const TokenList& tokens : cases) EXPECT_FALSE(find_callee(tokens)) << list_debug(tokens);
}

// ---- find_bracket_group ----

struct SpanCase {
  const char* what;
  TokenList tokens;
  // Indexes of the opener and of its closer, both inclusive; nullopt means that the search finds
  // no group.
  std::optional<std::pair<std::size_t, std::size_t>> span;
};

TEST(FindBracketGroup, OnlyTheFirstOpenerIsTried) {
  using Span = std::pair<std::size_t, std::size_t>;
  // The closer is the one that brings the depth back to zero. In the nested row the depth is 1 at
  // index 1, 2 at index 2, 1 at index 4 and 0 at index 5, giving 1 and 5. If the first opener
  // stays unclosed the search gives up, even when a complete pair follows.
  const std::vector<SpanCase> cases = {
      {"empty list", {}, std::nullopt},
      {"no opener", {V(1), S(')')}, std::nullopt},
      {"simple", {S('('), V(1), S(')')}, Span{0, 2}},
      {"empty group", {S('('), S(')')}, Span{0, 1}},
      {"nested", {V(1), S('('), S('('), V(2), S(')'), S(')'), V(3)}, Span{1, 5}},
      {"closer before opener", {S(')'), S('('), V(1), S(')')}, Span{1, 3}},
      {"lone opener at the end", {V(1), S('(')}, std::nullopt},
      {"first opener unclosed", {S('('), S('('), V(1), S(')')}, std::nullopt},
      {"later complete group is not found", {S('('), V(1), S('('), S(')')}, std::nullopt},
      {"atoms are no brackets", {A("("), S('('), A(")"), S(')')}, Span{1, 3}},
      {"braces do not count", {S('('), S('}'), S('{'), S(')')}, Span{0, 3}},
  };
  for (const SpanCase& c : cases) {
    std::optional<BracketSpan> span = find_bracket_group(c.tokens, '(', ')');
    // Comparing presence first also protects the expected span, which is dereferenced below only
    // because both sides are known to agree.
    ASSERT_EQ(span.has_value(), c.span.has_value()) << c.what;
    if (span) {
      EXPECT_EQ(span->open, c.span->first) << c.what;
      EXPECT_EQ(span->close, c.span->second) << c.what;
    }
  }
}

TEST(FindBracketGroup, BracesAreFoundWithTheirOwnTexts) {
  // Only the two texts passed in affect the depth, so the round brackets around the braces are
  // ordinary tokens here.
  TokenList tokens = {S('('), S('{'), V(1), S('}'), S(')')};
  std::optional<BracketSpan> span = find_bracket_group(tokens, '{', '}');
  ASSERT_TRUE(span);
  EXPECT_EQ(span->open, 1u);
  EXPECT_EQ(span->close, 3u);
}

// ---- substitute_parameters ----

struct SubstitutionCase {
  const char* what;
  TokenList tokens;
  TokenList arguments;
  TokenList expected;
};

TEST(SubstituteParameters, EveryRangeKindInsertsInListOrder) {
  // A position counts back from the last argument, so with three arguments position p is index 2 -
  // p. full(0, 2) includes both ends, to(1) takes position 1 and those farther away, and from(2)
  // takes the positions below 2, which leaves out V(10). The selected tokens keep their order in
  // the argument list.
  const TokenList args = {V(10), V(11), V(12)};  // positions 2, 1, 0
  const std::vector<SubstitutionCase> cases = {
      {"$0 is the nearest", {P(0)}, args, {V(12)}},
      {"$2 is the farthest", {P(2)}, args, {V(10)}},
      {"$2..0", {P(ParameterRange::full(0, 2))}, args, {V(10), V(11), V(12)}},
      {"$1..1", {P(ParameterRange::full(1, 1))}, args, {V(11)}},
      {"$..1", {P(ParameterRange::to(1))}, args, {V(10), V(11)}},
      {"$..3 selects nothing", {P(ParameterRange::to(3))}, args, {}},
      {"$..0 with no arguments", {P(ParameterRange::to(0))}, {}, {}},
      {"$2..", {P(ParameterRange::from(2))}, args, {V(11), V(12)}},
      {"$3.. selects all", {P(ParameterRange::from(3))}, args, {V(10), V(11), V(12)}},
      {"$0.. selects nothing", {P(ParameterRange::from(0))}, args, {}},
      {"start just above end selects nothing", {P(ParameterRange::full(2, 1))}, args, {}},
      {"exhausted selects nothing", {P(ParameterRange{RangeKind::Full, true, 0, 2})}, args, {}},
      {"exhausted with a reversed start",
       {P(ParameterRange{RangeKind::Full, true, 9, 2})},
       args,
       {}},
      {"other tokens are copied", {A("a"), P(0), V(1), P(0)}, args, {A("a"), V(12), V(1), V(12)}},
      {"inside groups at any depth",
       {G({P(0), G({P(1), A("x")})}), G({V(7)})},
       args,
       {G({V(12), G({V(11), A("x")})}), G({V(7)})}},
      {"inserted references are not substituted again", {P(0)}, {P(5)}, {P(5)}},
  };
  for (const SubstitutionCase& c : cases) {
    EXPECT_EQ(list_debug(substitute_parameters(c.tokens, c.arguments)), list_debug(c.expected))
        << c.what;
  }
}

struct SubstitutionFailure {
  const char* what;
  ParameterRange range;
  // Only the number of arguments matters to these checks, so the list is filled with equal values.
  std::size_t argument_count;
  const char* message;
};

TEST(SubstituteParameters, ReferencesBeyondTheArgumentsFail) {
  // For a full range the start is tested before the end. full(2, 0) fails as range 2..1 although
  // position 0 exists, while full(2, 1) is an allowed empty range and fails only because position
  // 1 is missing. An end of kMax has to be tested as it stands, since adding one would wrap to 0.
  // For to and from, a bound equal to the length is still accepted, as the table above shows, and
  // one more fails.
  const std::vector<SubstitutionFailure> cases = {
      {"$3 with one argument", ParameterRange::full(3, 3), 1,
       "index check failed in parameter substitution: index 3 is outside a list of length 1"},
      {"$0 with none", ParameterRange::full(0, 0), 0,
       "index check failed in parameter substitution: index 0 is outside a list of length 0"},
      {"end at the largest value", ParameterRange::full(0, kMax), 2,
       "index check failed in parameter substitution: index 18446744073709551615 is outside a "
       "list of length 2"},
      {"exhausted still tests its end", ParameterRange{RangeKind::Full, true, 0, 4}, 2,
       "index check failed in parameter substitution: index 4 is outside a list of length 2"},
      {"start just above end still tests the end", ParameterRange::full(2, 1), 1,
       "index check failed in parameter substitution: index 1 is outside a list of length 1"},
      {"start far above end fails before the end", ParameterRange::full(2, 0), 1,
       "range check failed in parameter substitution: range 2..1 is outside a list of length 1"},
      {"start far above a huge end", ParameterRange::full(kMax, kMax - 2), 5,
       "range check failed in parameter substitution: range "
       "18446744073709551615..18446744073709551614 "
       "is outside a list of length 5"},
      {"$..3 with two", ParameterRange::to(3), 2,
       "range check failed in parameter substitution: range 3..2 is outside a list of length 2"},
      {"$..1 with none", ParameterRange::to(1), 0,
       "range check failed in parameter substitution: range 1..0 is outside a list of length 0"},
      {"$3.. with two", ParameterRange::from(3), 2,
       "range check failed in parameter substitution: range 0..3 is outside a list of length 2"},
  };
  for (const SubstitutionFailure& c : cases) {
    const TokenList arguments(c.argument_count, V(1));
    // Also deep inside a group: the check is the same wherever the reference stands.
    const TokenList direct = {P(c.range)};
    const TokenList nested = {G({V(0), G({P(c.range)})})};
    EXPECT_EQ(failure_of([&] { substitute_parameters(direct, arguments); }), c.message) << c.what;
    EXPECT_EQ(failure_of([&] { substitute_parameters(nested, arguments); }), c.message) << c.what;
  }
}

// ---- group_braces ----

// The folding written as it is described: fold the first pair, then look again.
TokenList fold_by_repeated_search(TokenList tokens) {
  // Each pass replaces a pair and its contents with one group token, which is no brace, so the
  // list shrinks and the loop ends. It also ends as soon as the first remaining opener has no
  // closer.
  while (std::optional<BracketSpan> span = find_bracket_group(tokens, '{', '}')) {
    TokenList inside(tokens.begin() + span->open + 1, tokens.begin() + span->close);
    // The inside is copied out and folded before the outer list changes, because the erase below
    // destroys those tokens.
    Token group = Token::group(fold_by_repeated_search(std::move(inside)));
    // The erase takes the contents and the closer but keeps the opener's slot for the group. With
    // a pair at 0 and 2, indexes 1 and 2 go and slot 0 is overwritten.
    tokens.erase(tokens.begin() + span->open + 1, tokens.begin() + span->close + 1);
    tokens[span->open] = std::move(group);
  }
  return tokens;
}

// Checks the list and, through its groups, the lists at any depth below it for unused capacity.
bool exactly_sized(const TokenList& tokens) {
  if (tokens.capacity() != tokens.size()) return false;
  return std::all_of(tokens.begin(), tokens.end(), [](const Token& t) {
    // The kind is tested first so that tokens() is called on groups only.
    return !t.is(TokenKind::Group) || exactly_sized(t.tokens());
  });
}

struct FoldCase {
  const char* what;
  TokenList tokens;
  TokenList expected;
};

TEST(GroupBraces, FoldsMatchedPairsUpToTheFirstUnmatchedOpener) {
  // An opener without a closer ends the folding for the rest of the list. In the row with two
  // openers after a group, the opener at index 3 stays open, so the complete pair behind it is
  // left as plain tokens.
  const std::vector<FoldCase> cases = {
      {"nothing to fold", {V(1), S('('), S(')')}, {V(1), S('('), S(')')}},
      {"empty list", {}, {}},
      {"one group", {S('{'), V(1), V(2), S('}')}, {G({V(1), V(2)})}},
      {"empty group", {S('{'), S('}')}, {G({})}},
      {"nested", {S('{'), V(1), S('{'), V(2), S('}'), V(3), S('}')}, {G({V(1), G({V(2)}), V(3)})}},
      {"side by side", {S('{'), V(1), S('}'), S('{'), V(2), S('}')}, {G({V(1)}), G({V(2)})}},
      {"first opener unmatched", {S('{'), S('{'), V(1), S('}')}, {S('{'), S('{'), V(1), S('}')}},
      {"stray closer first", {S('}'), S('{'), V(1), S('}')}, {S('}'), G({V(1)})}},
      {"stray closer between groups",
       {S('{'), S('}'), S('}'), S('{'), V(1), S('}')},
       {G({}), S('}'), G({V(1)})}},
      {"folds before an unmatched opener only",
       {S('{'), V(1), S('}'), S('{'), S('{'), V(2), S('}')},
       {G({V(1)}), S('{'), S('{'), V(2), S('}')}},
      {"lone opener at the end", {V(1), S('{')}, {V(1), S('{')}},
      {"atoms and groups are no braces",
       {A("{"), G({S('{')}), S('{'), A("}"), S('}')},
       {A("{"), G({S('{')}), G({A("}")})}},
  };
  for (const FoldCase& c : cases) {
    EXPECT_EQ(list_debug(group_braces(c.tokens)), list_debug(c.expected)) << c.what;
  }
}

TEST(GroupBraces, MatchesTheRepeatedSearchOnGeneratedLists) {
  // The fixed seed makes a failing list come back on the next run.
  std::mt19937 random(20240611);
  // Braces fill half of the entries, so that matched, nested and stray ones are frequent. The
  // group holding a brace shows that the contents of existing groups are left alone.
  const std::vector<Token> alphabet = {S('{'), S('}'), S('{'), S('}'),
                                       S('('), V(1),   A("x"), G({S('{')})};
  for (int round = 0; round < 20000; ++round) {
    // Lengths run from 0 to 23, which includes the empty list and keeps the recursive reference
    // folder shallow.
    TokenList tokens(random() % 24);
    for (Token& t : tokens) t = alphabet[random() % alphabet.size()];
    // The reference folder works on its own copy, so tokens is still the original input for the
    // call below and for the failure text.
    const std::string expected = list_debug(fold_by_repeated_search(tokens));
    const TokenList folded = group_braces(tokens);
    ASSERT_EQ(list_debug(folded), expected) << list_debug(tokens);
    // Each list of the fold is allocated at its final size: parsed programs keep no spare room.
    ASSERT_TRUE(exactly_sized(folded)) << list_debug(tokens);
  }
}

TEST(GroupBraces, DeepNestingIsBoundedWithoutRecursion) {
  const std::size_t deep = 100000;
  TokenList unmatched(deep, S('{'));
  // Depth alone is no failure: no group is formed here, so the nesting bound does not apply.
  EXPECT_EQ(group_braces(unmatched).size(), deep);

  TokenList balanced(deep, S('{'));
  balanced.insert(balanced.end(), deep, S('}'));
  // The message spells out 1000, whereas the last case takes its bound from kMaxGroupDepth, so a
  // change of the bound concerns this text too.
  EXPECT_EQ(failure_of([&] { group_braces(balanced); }),
            "group nesting check failed: groups may nest at most 1000 deep");

  // One closer short: the outermost opener never closes, so nothing folds.
  TokenList one_short(deep, S('{'));
  one_short.insert(one_short.end(), deep - 1, S('}'));
  // The 99999 inner pairs do match, yet they come after an unmatched opener, so all 199999 tokens
  // remain and the nesting bound is not reported.
  EXPECT_EQ(group_braces(one_short).size(), 2 * deep - 1);

  TokenList at_bound(kMaxGroupDepth, S('{'));
  at_bound.insert(at_bound.end(), kMaxGroupDepth, S('}'));
  TokenList folded = group_braces(at_bound);
  ASSERT_EQ(folded.size(), 1u);
  // The bound is inclusive: exactly kMaxGroupDepth nested pairs still fold, into a single token
  // whose depth counts the empty innermost group as well.
  EXPECT_EQ(folded[0].group_depth(), kMaxGroupDepth);
}

}  // namespace
}  // namespace zunta
