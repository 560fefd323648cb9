// The built-in library: results and exact messages of every built-in, the base offset of the
// in-place form, the name table, OUTPUT's line on descriptor 1 and the report on descriptor 2.
#include "stdlib.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "failure.hpp"
#include "limits.hpp"
#include "token.hpp"
#include "token_builders.hpp"

namespace zunta {
namespace {

using namespace test;

// Expected results are compared as debug text, so a NaN result can be checked by its name; as a
// double it would be unequal even to itself.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Redirects descriptor `fd` into a pipe until `finish` (or destruction) puts it back.
class CapturedFd {
 public:
  // Afterwards `fd_` is the sole write end of the pipe that this process keeps, because the
  // original one is closed once it has been duplicated. That lets `finish` reach the end of the
  // data by putting the old descriptor back.
  explicit CapturedFd(int fd) : fd_(fd) {
    // Text that stdio still buffers belongs to the old target. Without the flushes it could be
    // written later, into the pipe, and appear in the captured output.
    std::fflush(stdout);
    std::fflush(stderr);
    int ends[2];
    if (::pipe(ends) != 0) std::abort();
    read_end_ = ends[0];
    // This duplicate keeps the old target open while `fd_` points at the pipe; `restore` copies it
    // back.
    saved_ = ::dup(fd_);
    ::dup2(ends[1], fd_);
    ::close(ends[1]);
  }
  // A copy would hold the same descriptor numbers, and both destructors would then restore and
  // close them.
  CapturedFd(const CapturedFd&) = delete;
  CapturedFd& operator=(const CapturedFd&) = delete;
  // If `finish` has already run, `restore` does nothing here and only the read end is left to
  // close. If a test leaves its scope early, this is what gives the descriptor back.
  ~CapturedFd() {
    restore();
    ::close(read_end_);
  }

  // Everything written to the descriptor since the capture began.
  std::string finish() {
    // Restoring comes before reading: while `fd_` still refers to the write end, `read` would wait
    // for more data instead of returning 0. Nothing drains the pipe before this point, so what is
    // written during a capture has to fit into the pipe's buffer.
    restore();
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(read_end_, buffer, sizeof buffer)) > 0) out.append(buffer, n);
    // The read end stays open until destruction, so a second `finish` is allowed and returns an
    // empty string.
    return out;
  }

 private:
  // May be called repeatedly: the first call puts the old target back and sets `saved_` to -1, and
  // later calls return at once.
  void restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, fd_);
    ::close(saved_);
    saved_ = -1;
  }
  int fd_;
  int read_end_ = -1;
  // Not negative exactly while the capture is in force.
  int saved_ = -1;
};

// Keeps the failure reports of the tables out of the test log.
class QuietStderr {
 public:
  QuietStderr() : capture_(STDERR_FILENO) {}
  // The text is read and dropped; what matters is that `finish` puts descriptor 2 back.
  ~QuietStderr() { (void)capture_.finish(); }

 private:
  CapturedFd capture_;
};

// The list a built-in leaves, in debug form, or "fails: " and the failure's message.
std::string run_at(TokenList& list, std::size_t base, BuiltinFunction fn) {
  // Declared outside the `try`, so descriptor 2 is still redirected while the failure is raised
  // and caught. The report is discarded, and the message is taken from the exception instead.
  QuietStderr quiet;
  try {
    fn->run(list, base);
    // Shows the tokens from `base` on and no others, so one expected text serves whatever lies
    // below. Callers that put tokens there check those themselves.
    return list_debug(std::span<const Token>(list).subspan(base));
  } catch (const Failure& failure) {
    return "fails: " + failure.message();
  }
}

// Takes the arguments by value because built-ins rewrite the list in place; the caller's case
// stays as it was.
std::string run(TokenList args, BuiltinFunction fn) {
  return run_at(args, 0, fn);
}

// `args` lists the tokens as a program would write them, with the top of the list last. `expected`
// is the exact text that `run_at` returns, whether a result or a failure.
struct Case {
  const char* label;
  TokenList args;
  BuiltinFunction fn;
  std::string expected;
};

// The list in the message is `[]` even when some arguments are present: "1 add" has one token and
// expects this same text as "add" with none. "x add" expects it too, so the count is checked
// before the types.
const std::string kTooFew1 = "fails: Too few arguments in [] where 1 arguments were expected!";
const std::string kTooFew2 = "fails: Too few arguments in [] where 2 arguments were expected!";
const std::string kTooFew3 = "fails: Too few arguments in [] where 3 arguments were expected!";

// Two tests walk these cases, one with base 0 and one with two extra tokens below base 2, so each
// expected text must hold for both. For example, "axe" without arguments has to report a list of
// length 0 in the second run as well, although the list then holds two tokens.
std::vector<Case> builtin_cases() {
  using namespace builtins;
  // Some results worked out. `sum` counts a token that is not a number as 1, so 1 2 x gives 4, and
  // it adds from the left: 1e16 + 1 rounds back to 1e16 twice, while 1 + 1 + 1e16 keeps the 2.
  // `expand` cuts 2.9 to 2 and holds an infinite count at 2^64 - 1, yet the product is wider than
  // 64 bits: two tokens make 36893488147419103230. `if` opens one level of the chosen group and
  // turns a bare function literal into a call, without running it. With two wrong operands, `add`
  // names the top one.
  return {
      // Arithmetic: the operand written first is the left one.
      {"1 2 add", {V(1), V(2)}, add, "[Value(3.0)]"},
      {"1 2 3 add", {V(1), V(2), V(3)}, add, "[Value(1.0), Value(5.0)]"},
      {"10 3 sub", {V(10), V(3)}, sub, "[Value(7.0)]"},
      {"3 10 sub", {V(3), V(10)}, sub, "[Value(-7.0)]"},
      {"3 3 mul", {V(3), V(3)}, mul, "[Value(9.0)]"},
      {"7 2 div", {V(7), V(2)}, div, "[Value(3.5)]"},
      {"1 0 div", {V(1), V(0)}, div, "[Value(inf)]"},
      {"-1 0 div", {V(-1), V(0)}, div, "[Value(-inf)]"},
      {"1 -0 div", {V(1), V(-0.0)}, div, "[Value(-inf)]"},
      {"0 0 div", {V(0), V(0)}, div, "[Value(NaN)]"},
      {"7 3 mod", {V(7), V(3)}, mod, "[Value(1.0)]"},
      {"-7 3 mod", {V(-7), V(3)}, mod, "[Value(-1.0)]"},
      {"7 -3 mod", {V(7), V(-3)}, mod, "[Value(1.0)]"},
      {"5.5 2 mod", {V(5.5), V(2)}, mod, "[Value(1.5)]"},
      {"1 0 mod", {V(1), V(0)}, mod, "[Value(NaN)]"},
      {"inf 1 mod", {V(kInf), V(1)}, mod, "[Value(NaN)]"},
      {"1 inf mod", {V(1), V(kInf)}, mod, "[Value(1.0)]"},
      {"-0 -0 add", {V(-0.0), V(-0.0)}, add, "[Value(0.0)]"},
      {"-0 0 sub", {V(-0.0), V(0)}, sub, "[Value(-0.0)]"},
      {"0.1 0.2 add", {V(0.1), V(0.2)}, add, "[Value(0.30000000000000004)]"},
      {"add", {}, add, kTooFew2},
      {"1 add", {V(1)}, add, kTooFew2},
      {"x add", {A("x")}, add, kTooFew2},
      {"x mod", {A("x")}, mod, kTooFew2},
      {"1 x add",
       {V(1), A("x")},
       add,
       "fails: Incorrect type found. Found Atom(\"x\") but expected Value"},
      {"x 1 add",
       {A("x"), V(1)},
       add,
       "fails: Incorrect type found. Found Atom(\"x\") but expected Value"},
      {"x y add",
       {A("x"), A("y")},
       add,
       "fails: Incorrect type found. Found Atom(\"y\") but expected Value"},
      {"5 1 x add",
       {V(5), V(1), A("x")},
       add,
       "fails: Incorrect type found. Found Atom(\"x\") but expected Value"},
      {"{ 1 2 } 3 sub",
       {G({V(1), V(2)}), V(3)},
       sub,
       "fails: Incorrect type found. Found Group([Value(1.0), Value(2.0)]) but expected Value"},
      {"'a' 1 mul",
       {Ch('a'), V(1)},
       mul,
       "fails: Incorrect type found. Found Char('a') but expected Value"},
      {"x y div",
       {A("x"), A("y")},
       div,
       "fails: Incorrect type found. Found Atom(\"y\") but expected Value"},
      {"1 `add` mod",
       {V(1), FL(add)},
       mod,
       "fails: Incorrect type found. Found FunctionLiteral(add) but expected Value"},

      // Whole-list built-ins.
      {"1 2 x sum", {V(1), V(2), A("x")}, sum, "[Value(4.0)]"},
      {"a b c sum", {A("a"), A("b"), A("c")}, sum, "[Value(3.0)]"},
      {"$0 sum", {P(ParameterRange::full(0, 0))}, sum, "[Value(1.0)]"},
      {"sum", {}, sum, "[Value(0.0)]"},
      {"-0 -0 sum", {V(-0.0), V(-0.0)}, sum, "[Value(0.0)]"},
      {"{ 1 2 } sum", {G({V(1), V(2)})}, sum, "[Value(1.0)]"},
      {"1e16 1 1 sum", {V(1e16), V(1), V(1)}, sum, "[Value(1e16)]"},
      {"1 1 1e16 sum", {V(1), V(1), V(1e16)}, sum, "[Value(1.0000000000000002e16)]"},
      {"1 2 3 len", {V(1), V(2), V(3)}, len, "[Value(3.0)]"},
      {"len", {}, len, "[Value(0.0)]"},
      {"{ 1 2 } 3 len", {G({V(1), V(2)}), V(3)}, len, "[Value(2.0)]"},
      {"1 2 3 reverse", {V(1), V(2), V(3)}, reverse, "[Value(3.0), Value(2.0), Value(1.0)]"},
      {"{ 1 2 } 3 reverse",
       {G({V(1), V(2)}), V(3)},
       reverse,
       "[Value(3.0), Group([Value(1.0), Value(2.0)])]"},
      {"reverse", {}, reverse, "[]"},
      {"1 2 3 axe", {V(1), V(2), V(3)}, axe, "[Value(1.0), Value(2.0)]"},
      {"1 axe", {V(1)}, axe, "[]"},
      {"axe",
       {},
       axe,
       "fails: range check failed in axe (all tokens but the top): range 0..-1 is outside a "
       "list of length 0"},
      {"1 2 bundle", {V(1), V(2)}, bundle, "[Group([Value(1.0), Value(2.0)])]"},
      {"bundle", {}, bundle, "[Group([])]"},

      // Comparison.
      {"1 2 3 eq", {V(1), V(2), V(3)}, eq, "[Value(1.0), Value(0.0)]"},
      {"0 -0 eq", {V(0), V(-0.0)}, eq, "[Value(1.0)]"},
      {"nan nan eq", {V(kNaN), V(kNaN)}, eq, "[Value(0.0)]"},
      {"x x eq", {A("x"), A("x")}, eq, "[Value(1.0)]"},
      {"x y eq", {A("x"), A("y")}, eq, "[Value(0.0)]"},
      {"$2 $2 eq",
       {P(ParameterRange::full(2, 2)), P(ParameterRange::full(2, 2))},
       eq,
       "[Value(1.0)]"},
      {"$2 $..2 eq", {P(ParameterRange::full(2, 2)), P(ParameterRange::to(2))}, eq, "[Value(0.0)]"},
      {"`add` `+` eq", {FL(add), FL(*lookup_builtin("+"))}, eq, "[Value(1.0)]"},
      {"`add` `sub` eq", {FL(add), FL(sub)}, eq, "[Value(0.0)]"},
      {"f f eq (user names)", {C("f"), C("f")}, eq, "[Value(1.0)]"},
      {"`f` `g` eq", {CL("f"), CL("g")}, eq, "[Value(0.0)]"},
      {"1 x eq", {V(1), A("x")}, eq, "fails: Incorrect tokens"},
      {"add `add` eq", {F(add), FL(add)}, eq, "fails: Incorrect tokens"},
      {"{ 1 } { 1 } eq", {G({V(1)}), G({V(1)})}, eq, "fails: Incorrect tokens"},
      {"'a' 'a' eq", {Ch('a'), Ch('a')}, eq, "fails: Incorrect tokens"},
      {"( ( eq", {S('('), S('(')}, eq, "fails: Incorrect tokens"},
      {"1 eq", {V(1)}, eq, kTooFew2},
      {"3 2 >", {V(3), V(2)}, builtins::greater, "[Value(1.0)]"},
      {"2 3 >", {V(2), V(3)}, builtins::greater, "[Value(0.0)]"},
      {"2 2 >", {V(2), V(2)}, builtins::greater, "[Value(0.0)]"},
      {"0 -0 >", {V(0), V(-0.0)}, builtins::greater, "[Value(0.0)]"},
      {"1 x >", {V(1), A("x")}, builtins::greater, "[Value(0.0)]"},
      {"2 3 <", {V(2), V(3)}, builtins::less, "[Value(1.0)]"},
      {"nan 1 <", {V(kNaN), V(1)}, builtins::less, "[Value(0.0)]"},
      {"-0 0 <", {V(-0.0), V(0)}, builtins::less, "[Value(0.0)]"},
      {"x 1 <", {A("x"), V(1)}, builtins::less, "[Value(0.0)]"},
      {"<", {}, builtins::less, kTooFew2},

      // Logic.
      {"0 nan or", {V(0), V(kNaN)}, or_, "[Value(1.0)]"},
      {"1 x or", {V(1), A("x")}, or_, "[Value(0.0)]"},
      {"0 0 or", {V(0), V(0)}, or_, "[Value(0.0)]"},
      {"nan 1 and", {V(kNaN), V(1)}, and_, "[Value(1.0)]"},
      {"1 0 and", {V(1), V(0)}, and_, "[Value(0.0)]"},
      {"x 1 and", {A("x"), V(1)}, and_, "[Value(0.0)]"},
      {"-0 not", {V(-0.0)}, not_, "[Value(1.0)]"},
      {"nan not", {V(kNaN)}, not_, "[Value(0.0)]"},
      {"7 5 not", {V(7), V(5)}, not_, "[Value(7.0), Value(0.0)]"},
      {"-1 not", {V(-1)}, not_, "[Value(0.0)]"},
      {"{ 1 } not",
       {G({V(1)})},
       not_,
       "fails: Incorrect type found. Found Group([Value(1.0)]) but expected Value"},
      {"not", {}, not_, kTooFew1},

      // Control: else-branch, then-branch, condition, if.
      {"10 20 1 if", {V(10), V(20), V(1)}, if_, "[Value(20.0)]"},
      {"10 20 0 if", {V(10), V(20), V(0)}, if_, "[Value(10.0)]"},
      {"10 20 -0 if", {V(10), V(20), V(-0.0)}, if_, "[Value(10.0)]"},
      {"10 20 nan if", {V(10), V(20), V(kNaN)}, if_, "[Value(20.0)]"},
      {"10 20 x if", {V(10), V(20), A("x")}, if_, "[Value(10.0)]"},
      {"10 20 { 1 } if", {V(10), V(20), G({V(1)})}, if_, "[Value(10.0)]"},
      {"5 10 20 1 if", {V(5), V(10), V(20), V(1)}, if_, "[Value(5.0), Value(20.0)]"},
      {"2 3 { add } { sub } 1 if",
       {V(2), V(3), G({F(add)}), G({F(sub)}), V(1)},
       if_,
       "[Value(2.0), Value(3.0), Function(sub)]"},
      {"2 3 { add } { sub } 0 if",
       {V(2), V(3), G({F(add)}), G({F(sub)}), V(0)},
       if_,
       "[Value(2.0), Value(3.0), Function(add)]"},
      {"5 { } { } 1 if", {V(5), G({}), G({}), V(1)}, if_, "[Value(5.0)]"},
      {"2 3 0 `add` 1 if",
       {V(2), V(3), V(0), FL(add), V(1)},
       if_,
       "[Value(2.0), Value(3.0), Function(add)]"},
      {"0 `f` 1 if", {V(0), CL("f"), V(1)}, if_, "[Container(\"f\")]"},
      {"2 3 0 { `add` { 1 } } 1 if",
       {V(2), V(3), V(0), G({FL(add), G({V(1)})}), V(1)},
       if_,
       "[Value(2.0), Value(3.0), FunctionLiteral(add), Group([Value(1.0)])]"},
      {"1 2 if", {V(1), V(2)}, if_, kTooFew3},

      // Groups.
      {"{ 1 2 } 2 expand",
       {G({V(1), V(2)}), V(2)},
       expand,
       "[Value(1.0), Value(2.0), Value(1.0), Value(2.0)]"},
      {"{ 1 2 } 2.9 expand",
       {G({V(1), V(2)}), V(2.9)},
       expand,
       "[Value(1.0), Value(2.0), Value(1.0), Value(2.0)]"},
      {"7 { 1 } -1 expand", {V(7), G({V(1)}), V(-1)}, expand, "[Value(7.0)]"},
      {"{ 1 } nan expand", {G({V(1)}), V(kNaN)}, expand, "[]"},
      {"{ 1 } -inf expand", {G({V(1)}), V(-kInf)}, expand, "[]"},
      {"{ 1 } 0 expand", {G({V(1)}), V(0)}, expand, "[]"},
      {"{ `add` } 1 expand", {G({FL(add)}), V(1)}, expand, "[FunctionLiteral(add)]"},
      {"{ } inf expand", {G({}), V(kInf)}, expand, "[]"},
      {"{ 1 } inf expand",
       {G({V(1)}), V(kInf)},
       expand,
       "fails: expand would make 18446744073709551615 tokens"},
      {"{ 1 } 1e300 expand",
       {G({V(1)}), V(1e300)},
       expand,
       "fails: expand would make 18446744073709551615 tokens"},
      {"{ 1 } (2^64 - 2048) expand",
       {G({V(1)}), V(18446744073709549568.0)},
       expand,
       "fails: expand would make 18446744073709549568 tokens"},
      {"{ 1 2 } inf expand",
       {G({V(1), V(2)}), V(kInf)},
       expand,
       "fails: expand would make 36893488147419103230 tokens"},
      {"{ 1 2 } (2^27 + 1) expand",
       {G({V(1), V(2)}), V(134217729)},
       expand,
       "fails: expand would make 268435458 tokens"},
      {"1 expand", {V(1)}, expand, kTooFew2},
      {"5 3 expand",
       {V(5), V(3)},
       expand,
       "fails: Incorrect type found. Found Value(5.0) but expected (Value, Group)"},
      {"{ 1 } { 2 } expand",
       {G({V(1)}), G({V(2)})},
       expand,
       "fails: Incorrect type found. Found Group([Value(2.0)]) but expected (Value, Group)"},
      {"{ 1 2 } release", {G({V(1), V(2)})}, release, "[Value(1.0), Value(2.0)]"},
      {"5 { } release", {V(5), G({})}, release, "[Value(5.0)]"},
      {"{ { 1 } `add` } release",
       {G({G({V(1)}), FL(add)})},
       release,
       "[Group([Value(1.0)]), FunctionLiteral(add)]"},
      {"5 release",
       {V(5)},
       release,
       "fails: Incorrect type found. Found Value(5.0) but expected Group"},
      {"release", {}, release, kTooFew1},
  };
}

TEST(Builtins, ResultsAndMessages) {
  for (const Case& c : builtin_cases()) {
    // The label is printed on a mismatch, since the loop runs through the whole table inside one
    // test.
    EXPECT_EQ(run(c.args, c.fn), c.expected) << c.label;
  }
}

// The same cases with two tokens below the arguments: the built-in sees only list[base..] and
// leaves the tokens below it as they were.
TEST(Builtins, TokensBelowBaseStayUntouched) {
  // An atom and a group are tokens that `add` rejects by type. Were it to reach below the base in
  // "1 add", it would find the group and report a wrong type instead of too few arguments.
  const Token below_atom = A("below");
  const Token below_group = G({V(9)});
  for (const Case& c : builtin_cases()) {
    TokenList list{below_atom, below_group};
    // The arguments start at index 2, which is the base passed to `run_at` below.
    list.insert(list.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(run_at(list, 2, c.fn), c.expected) << c.label;
    // An ASSERT because the next two checks index the first two tokens, which must still exist.
    ASSERT_GE(list.size(), 2u) << c.label;
    EXPECT_TRUE(token_equals(list[0], below_atom)) << c.label;
    EXPECT_TRUE(token_equals(list[1], below_group)) << c.label;
  }
}

TEST(Builtins, CallBuiltinReturnsTheRewrittenArguments) {
  // The other way to call a built-in: the arguments go in as a list of their own and the rewritten
  // list is returned, so there is no base to pass. 10 was written first and is the left operand.
  TokenList result = call_builtin(builtins::sub, {V(10), V(3)});
  EXPECT_EQ(list_debug(result), "[Value(7.0)]");
}

TEST(Builtins, BundleFailsOnTheNestingBound) {
  Token deepest = V(1);
  // Each round wraps the token in one more group, so the chain ends exactly at the permitted
  // depth. The assertion after the loop confirms this starting point; one level less and `bundle`
  // would still have room for its own group.
  for (std::uint32_t depth = 0; depth < kMaxGroupDepth; ++depth) deepest = G({deepest});
  ASSERT_EQ(deepest.group_depth(), kMaxGroupDepth);
  QuietStderr quiet;
  TokenList args{deepest};
  EXPECT_THROW(builtins::bundle(args, 0), Failure);
}

// -------------------------------------------------------------------------------------------------
// BuiltinTable

TEST(BuiltinTable, EveryNameMapsToItsFunction) {
  using namespace builtins;
  // Seven of these names are second spellings: + - * / % || and &&. That leaves 27 - 7 = 20
  // different functions, the number checked at the end. Adding a built-in or a spelling means
  // changing the matching count as well as this table.
  const std::vector<std::pair<std::string_view, BuiltinFunction>> names = {
      {"sum", sum},         {"add", add},       {"+", add},           {"sub", sub},
      {"-", sub},           {"mul", mul},       {"*", mul},           {"div", div},
      {"/", div},           {"mod", mod},       {"%", mod},           {"len", len},
      {"reverse", reverse}, {"OUTPUT", output}, {"axe", axe},         {"bundle", bundle},
      {"eq", eq},           {"or", or_},        {"||", or_},          {"not", not_},
      {"and", and_},        {"&&", and_},       {">", greater},       {"<", less},
      {"if", if_},          {"expand", expand}, {"release", release},
  };
  ASSERT_EQ(names.size(), 27u);
  // Collects functions by identity, so two spellings of one function count once. If two built-ins
  // shared a function by mistake, the set would be smaller than expected.
  std::set<BuiltinFunction> distinct;
  for (const auto& [name, fn] : names) {
    std::optional<BuiltinFunction> found = lookup_builtin(name);
    // Has to be an ASSERT, since the next line reads the value inside the optional.
    ASSERT_TRUE(found.has_value()) << name;
    EXPECT_EQ(*found, fn) << name;
    distinct.insert(fn);
  }
  EXPECT_EQ(distinct.size(), 20u);
}

TEST(BuiltinTable, OnlyExactNamesMatch) {
  // A name inside a longer buffer, to show the lookup reads exactly the view it is given.
  const std::string buffer = "addd";
  // Matching is case-sensitive and neither trims blanks nor accepts prefixes. The last word is
  // built with an explicit length of 4, because a view made from the plain literal would stop at
  // the zero byte and be the valid name "add".
  for (std::string_view word :
       {std::string_view(""), std::string_view("ad"), std::string_view(buffer),
        std::string_view("Add"), std::string_view("ADD"), std::string_view("OUTPUt"),
        std::string_view("output"), std::string_view(" add"), std::string_view("add "),
        std::string_view("add\n"), std::string_view("|"), std::string_view("&"),
        std::string_view("="), std::string_view(">="), std::string_view("++"),
        std::string_view("add\0", 4)}) {
    EXPECT_FALSE(lookup_builtin(word).has_value()) << "'" << word << "'";
  }
  // The three bytes viewed here are followed by another 'd', not by a terminator, so a lookup that
  // ignored the view's length would read "addd" and find nothing.
  EXPECT_EQ(lookup_builtin(std::string_view(buffer).substr(0, 3)), builtins::add);
}

TEST(BuiltinTable, NameIsTheFirstInTableOrder) {
  using namespace builtins;
  // A function does not know which spelling was used to find it: `+` and `add` are the same
  // function, and its name is given as "add". The order of the name table therefore decides the
  // result, and moving "+" before "add" would change it.
  const std::vector<std::pair<BuiltinFunction, std::string_view>> first_names = {
      {sum, "sum"},       {add, "add"},  {sub, "sub"},       {mul, "mul"},
      {div, "div"},       {mod, "mod"},  {len, "len"},       {reverse, "reverse"},
      {output, "OUTPUT"}, {axe, "axe"},  {bundle, "bundle"}, {eq, "eq"},
      {or_, "or"},        {not_, "not"}, {and_, "and"},      {greater, ">"},
      {less, "<"},        {if_, "if"},   {expand, "expand"}, {release, "release"},
  };
  for (const auto& [fn, name] : first_names) EXPECT_EQ(builtin_name(fn), name);
}

// -------------------------------------------------------------------------------------------------
// OUTPUT

TEST(Output, WritesTheJoinedTextsAsOneLineAndLeavesTheArguments) {
  // `line` is the whole captured text with its newline; `left` is the debug form of the arguments
  // afterwards, which `OUTPUT` does not consume.
  struct OutputCase {
    TokenList args;
    std::string line;
    std::string left;
  };
  // No arguments still give a line, an empty one. A group of characters is written as plain text,
  // without braces or spaces, while other groups keep both. In the last case the empty atom would
  // put a space in front and the word ends in a carriage return; neither appears in the line.
  const std::vector<OutputCase> cases = {
      {{V(1), V(2)}, "1 2\n", "[Value(1.0), Value(2.0)]"},
      {{}, "\n", "[]"},
      {{G({V(1), V(2)}), V(3)}, "{1 2} 3\n", "[Group([Value(1.0), Value(2.0)]), Value(3.0)]"},
      {{G({Ch('h'), Ch('i')})}, "hi\n", "[Group([Char('h'), Char('i')])]"},
      {{A(""), V(2.5), A("x\r")}, "2.5 x\n", "[Atom(\"\"), Value(2.5), Atom(\"x\\r\")]"},
  };
  for (const OutputCase& c : cases) {
    // Tokens below the base are not part of the line.
    TokenList list{A("below")};
    list.insert(list.end(), c.args.begin(), c.args.end());
    CapturedFd out(STDOUT_FILENO);
    builtins::output(list, 1);
    // `finish` runs while the check's arguments are evaluated, so standard output is back in place
    // before gtest prints any mismatch.
    EXPECT_EQ(out.finish(), c.line);
    EXPECT_EQ(list_debug(std::span<const Token>(list).subspan(1)), c.left);
    EXPECT_EQ(list_debug(std::span<const Token>(list).first(1)), "[Atom(\"below\")]");
  }
}

// `count` copies of `number` in a group, then `doublings` groups each holding the one before
// twice.
Token doubling_chain(int doublings, int count = 1000, double number = 0) {
  // The innermost group is the one that holds numbers; the groups around it hold two groups each.
  Token t = G(TokenList(static_cast<std::size_t>(count), V(number)));
  // Sixty rounds stand for 1000 * 2^60 numbers, which fit in memory because both halves share
  // their contents. Each round also adds a nesting level, so the result is `doublings` + 1 deep.
  for (int i = 0; i < doublings; ++i) t = G({t, t});
  return t;
}

TEST(Output, ALineThatWouldPassTheBoundFailsBeforeAnythingIsWritten) {
  // 2^20 bytes, so 1024 such words alone fill the bound of 2^30 bytes and the 1025 used below pass
  // it.
  const Token megabyte_word = A(std::string(1 << 20, 'x'));
  struct OutputCase {
    TokenList args;
    std::string holds;
  };
  // In the last case 2^19 innermost groups hold 1000 numbers of 4 bytes, separator included, which
  // is 2097152000 bytes. The 2^20 - 1 groups add 3 bytes each, another 3145725, so the message
  // must say 2100297725. In the first case the count stops at the largest 64-bit value, and "at
  // least" marks it as a lower limit.
  const std::vector<OutputCase> cases = {
      // 1000 * 2^60 zeros: past 64 bits.
      {{doubling_chain(60)}, "at least 18446744073709551615"},
      // A space and the word, 1025 times over.
      {TokenList(1025, megabyte_word), std::to_string(1025 * ((1 << 20) + 1))},
      // 2^19 copies of 1000 numbers " 1.5", counted at their length, not at the bound that
      // rules out short lines without formatting them; then the two braces of each group.
      {{doubling_chain(19, 1000, 1.5)},
       std::to_string(std::uint64_t{4} * 1000 * (1 << 19) + 3 * ((1 << 20) - 1))},
  };
  for (const OutputCase& c : cases) {
    TokenList list = c.args;
    // Works alongside the capture of descriptor 2 inside `run_at`, because each object saves and
    // restores its own descriptor.
    CapturedFd out(STDOUT_FILENO);
    EXPECT_EQ(run_at(list, 0, builtins::output),
              "fails: output size check failed: a line of OUTPUT may hold at most 1073741824 "
              "bytes, this one would hold " +
                  c.holds);
    // The failure alone would not show that part of the line had not already gone out; the empty
    // capture does.
    EXPECT_EQ(out.finish(), "");
  }
}

TEST(Output, ALongTypeFailureShowsTheStartOfTheOperand) {
  // The number on top passes the type check, so the huge group below it is the operand that gets
  // reported. Its full debug form could not be built, which is why the message has to be cut while
  // it is being made.
  std::string message = run({doubling_chain(60), V(1)}, builtins::add);
  EXPECT_TRUE(message.starts_with("fails: Incorrect type found. Found Group([Group([")) << message;
  EXPECT_TRUE(message.ends_with(
      "... (at least 18446744073709551615 more bytes left out) but expected Value"))
      << message;
  // The 200 bytes leave room for the wording around the shortened operand, including the note on
  // how much was left out.
  EXPECT_LE(message.size(), kMaxMessageDebugBytes + 200);
}

TEST(Output, AFailedWriteNamesStandardOutputAndTheSystemError) {
  // Empties the buffer while standard output can still be written; later the same text would meet
  // a descriptor that refuses it.
  std::fflush(stdout);
  int saved = ::dup(STDOUT_FILENO);
  // Writing to a descriptor opened for reading fails with EBADF, whose system text is the "Bad
  // file descriptor" expected below. `CapturedFd` would not do here, since its pipe accepts the
  // write.
  int read_only = ::open("/dev/null", O_RDONLY);
  // Checked before descriptor 1 is replaced, so a failed assertion returns with standard output
  // intact.
  ASSERT_GE(read_only, 0);
  ::dup2(read_only, STDOUT_FILENO);
  std::string message;
  {
    QuietStderr quiet;
    TokenList args{V(1)};
    try {
      builtins::output(args, 0);
    } catch (const Failure& failure) {
      // Kept for later: a check made here would print its mismatch to the descriptor that cannot
      // be written. The comparison waits until standard output is back.
      message = failure.message();
    }
  }
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(read_only);
  EXPECT_EQ(message, "failed writing to standard output: Bad file descriptor");
}

// -------------------------------------------------------------------------------------------------
// Failure reports on descriptor 2

const std::string kHint =
    "note: run with the environment variable ZUNTA_BACKTRACE=1 to display a backtrace\n";

// Splits "thread '<unnamed>' failed at FILE:LINE:COLUMN: MESSAGE\n" into FILE:LINE:COLUMN and
// MESSAGE; empty strings when the line has another form.
std::pair<std::string, std::string> parse_report_line(const std::string& line) {
  // For example, a report placed at "src/a.cpp:12:5" with the message "Incorrect tokens" gives
  // exactly those two strings.
  const std::string prefix = "thread '<unnamed>' failed at ";
  if (!line.starts_with(prefix) || !line.ends_with("\n")) return {};
  std::string rest = line.substr(prefix.size(), line.size() - prefix.size() - 1);
  // The first colon ends the file name, so a path that contains a colon itself would not be
  // recognised.
  std::size_t file_end = rest.find(':');
  if (file_end == std::string::npos) return {};
  std::size_t at = file_end + 1;
  // One round for the LINE field and one for COLUMN. Each needs at least one digit and a colon
  // after it, and `at` ends just past the second colon.
  for (int field = 0; field < 2; ++field) {
    std::size_t digits = at;
    while (at < rest.size() && rest[at] >= '0' && rest[at] <= '9') ++at;
    if (at == digits || at >= rest.size() || rest[at] != ':') return {};
    ++at;
  }
  // `at` may equal the length of `rest` here; `compare` accepts that position, sees an empty piece
  // and reports a difference, so a line with no message is rejected.
  if (rest.compare(at, 1, " ") != 0) return {};
  // The place stops before the last colon, and the message starts after the blank.
  return {rest.substr(0, at - 1), rest.substr(at + 1)};
}

// Runs `fn` on `args`, which must fail, and returns what it wrote to descriptor 2.
std::string report_of(TokenList args, BuiltinFunction fn) {
  // Starts before the call because the report is already written by the time the exception arrives
  // here, so it cannot be collected afterwards.
  CapturedFd err(STDERR_FILENO);
  try {
    fn->run(args, 0);
  } catch (const Failure&) {
  }
  return err.finish();
}

// Reports have a fixed form in these tests only while ZUNTA_BACKTRACE is unset. The fixture
// removes it for each test and puts back the value it found, so the tests do not depend on the
// caller's environment.
class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* value = std::getenv("ZUNTA_BACKTRACE");
    // Copied into a string at once, because the pointer from `getenv` may no longer be valid after
    // the variable is removed.
    if (value != nullptr) saved_ = value;
    ::unsetenv("ZUNTA_BACKTRACE");
  }
  void TearDown() override {
    // A variable that was not set before stays unset; one that was set to an empty string is set
    // to that again.
    if (saved_) ::setenv("ZUNTA_BACKTRACE", saved_->c_str(), 1);
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(ReportTest, OneLineThenTheHintOnlyForTheProcesssFirstReport) {
  // Whether this is the process's first report depends on the tests run before it: the hint
  // may follow the first line here, and must not follow the second.
  std::string first = report_of({V(1), A("x")}, builtins::eq);
  std::size_t line_end = first.find('\n');
  // Without a newline the `substr` below would start from a wrapped index, so the test stops here.
  ASSERT_NE(line_end, std::string::npos);
  std::string first_line = first.substr(0, line_end + 1);
  std::string after = first.substr(line_end + 1);
  EXPECT_TRUE(after.empty() || after == kHint) << after;
  auto [place, message] = parse_report_line(first_line);
  EXPECT_TRUE(place.starts_with("src/stdlib.cpp:")) << first_line;
  EXPECT_EQ(message, "Incorrect tokens");

  std::string second = report_of({V(1), A("x")}, builtins::eq);
  // Equality covers two things: no hint follows the second report, and the same check reports the
  // same place each time.
  EXPECT_EQ(second, first_line);
}

// The remainder of whole numbers is taken as integers: it must be fmod's, bit for bit, sign of
// zero included, at and around the bound where whole numbers stop being exact.
TEST(Remainder, WholeNumbersGiveWhatFmodGives) {
  // Up to 2^53 a double holds every whole number exactly; above it, neighbours are 2 or more
  // apart. The values below sit just under, at and above this bound, and 0x1p63 is the first power
  // of two that a signed 64-bit integer cannot hold.
  const double big = 0x1p53;
  const std::vector<double> values = {
      0.0,     -0.0,   1,       -1,       2,     -2,      3,          -3,    7,
      -7,      10,     -10,     0.5,      -2.5,  big - 1, -(big - 1), big,   -big,
      big * 2, 0x1p63, -0x1p63, 0x1.8p63, 1e300, -1e300,  kInf,       -kInf, std::nan("")};
  // Each value meets each other one, and itself, in both roles: 27 values make 729 pairs. `second`
  // is the left operand and `top` the right one, as in "7 3 mod".
  for (double second : values) {
    for (double top : values) {
      const double expected = std::fmod(second, top);
      const double got = remainder_of(second, top);
      // NaN never compares equal, so it is tested by kind, and its sign is left out of the
      // comparison.
      if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(got)) << second << " % " << top;
        continue;
      }
      EXPECT_EQ(got, expected) << second << " % " << top;
      // Needed besides the equality, which treats 0.0 and -0.0 as the same: -7 % 7 has to give
      // -0.0, and a plain integer remainder would lose that sign.
      EXPECT_EQ(std::signbit(got), std::signbit(expected)) << second << " % " << top;
    }
  }
}

TEST_F(ReportTest, EachArithmeticCheckReportsItsOwnPlace) {
  (void)report_of({}, builtins::add);  // the process's hint, if still due, goes here
  // Five operators that shared one reporting place would leave a single entry here. The set shows
  // that a report tells which operator failed, although the messages are identical.
  std::set<std::string> places;
  for (BuiltinFunction fn :
       {builtins::add, builtins::sub, builtins::mul, builtins::div, builtins::mod}) {
    // The 1 on top is a valid operand, so it is the check of the left one that fails in each
    // operator. A hint after the report would end up in `message` and break the comparison below.
    auto [place, message] = parse_report_line(report_of({A("x"), V(1)}, fn));
    EXPECT_TRUE(place.starts_with("src/stdlib.cpp:")) << place;
    EXPECT_EQ(message, "Incorrect type found. Found Atom(\"x\") but expected Value");
    places.insert(place);
  }
  EXPECT_EQ(places.size(), 5u);

  // Too few arguments is found where the arguments are taken.
  auto [place, message] = parse_report_line(report_of({}, builtins::sub));
  // Compares the file alone, so that code can move within it without breaking the test. The place
  // does not tell which built-in was short of arguments, because the count is checked in a helper
  // outside the built-ins' own source.
  EXPECT_TRUE(place.starts_with("src/utils.cpp:")) << place;
  EXPECT_EQ(message, "Too few arguments in [] where 2 arguments were expected!");
}

}  // namespace
}  // namespace zunta
