// Holds `evaluate` against `evaluate_reference` on generated programs: results, OUTPUT lines
// and failure messages must be the same. ZUNTA_DIFF_PROGRAMS sets how many programs run
// (default 100000), ZUNTA_DIFF_SEED the seed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "evaluator.hpp"
#include "failure.hpp"
#include "limits.hpp"
#include "parser.hpp"
#include "reference_evaluator.hpp"

namespace zunta {
namespace {

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10) : fallback;
}

// Everything a run shows: one debug form per expression, the OUTPUT lines, the failure.
struct Outcome {
  std::vector<std::string> results;
  std::string output;
  std::string failure;
  std::uint64_t steps = 0;  // left of the budget: the two evaluators count steps alike

  bool operator==(const Outcome&) const = default;
};

// Redirects descriptor `fd` for its lifetime: to a memory file it can read back, or to
// /dev/null.
class Redirect {
 public:
  Redirect(int fd, bool keep) : fd_(fd), saved_(::dup(fd)) {
    target_ = keep ? ::memfd_create("zunta-diff", 0) : ::open("/dev/null", O_WRONLY);
    ::dup2(target_, fd_);
  }
  ~Redirect() {
    ::dup2(saved_, fd_);
    ::close(saved_);
    ::close(target_);
  }
  // What was written since the last call.
  std::string take() {
    std::string text;
    off_t size = ::lseek(target_, 0, SEEK_CUR);
    text.resize(static_cast<std::size_t>(size));
    if (size > 0 && ::pread(target_, text.data(), text.size(), 0) != size) text.clear();
    (void)::ftruncate(target_, 0);
    ::lseek(target_, 0, SEEK_SET);
    return text;
  }
  // The descriptor `fd` stood for before the redirection.
  int saved() const { return saved_; }

 private:
  int fd_;
  int saved_;
  int target_;
};

// Present in sanitizer builds: where their reports go.
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

// Sends the evaluators' failure reports to /dev/null for its lifetime; a sanitizer's reports
// still reach the real stderr.
class QuietErrors {
 public:
  QuietErrors() { report_to(errors_.saved()); }
  ~QuietErrors() { report_to(STDERR_FILENO); }
  QuietErrors(const QuietErrors&) = delete;
  QuietErrors& operator=(const QuietErrors&) = delete;

 private:
  static void report_to(int fd) {
    if (__sanitizer_set_report_fd != nullptr) {
      __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::uintptr_t>(fd)));
    }
  }
  Redirect errors_{STDERR_FILENO, false};
};

// The budget of a program. Small enough that the reference, which costs the list's length at
// every step, stays quick: long lists get few steps.
struct Bounds {
  std::uint64_t steps;
  std::size_t list_tokens;
};
constexpr Bounds kShortLists{400, 5000};
constexpr Bounds kLongLists{60, 400000};

struct Program {
  std::string text;
  Bounds bounds = kShortLists;
};

Outcome run_with(Evaluator evaluator, std::string_view text, Bounds bounds, Redirect& out) {
  Outcome outcome;
  FunctionTable table;
  StepBudget budget(bounds.steps, bounds.list_tokens);
  try {
    for (const TokenList& result : run_statements(table, parse_program(table, text), evaluator)) {
      outcome.results.push_back(list_debug(result));
    }
  } catch (const Failure& failure) {
    outcome.failure = failure.message();
  }
  outcome.steps = budget.steps_left();
  outcome.output = out.take();
  return outcome;
}

// Words of every kind the language knows, written so that the text passes and the
// classification see them all, drawn by kind with the weights below.
const std::vector<std::vector<std::string>> kWordKinds = {
    {"0", "1", "2", "3", "-1", "0.5", "nan", "inf", "-0", "1e300"},
    {"$0", "$1", "$2", "$0", "$1", "$0..1", "$1..0", "$..0", "$..1", "$1..", "$2..", "$0..2", "$5",
     "$0..18446744073709551615", "$18446744073709551615"},
    {"sum", "add", "+",   "sub",     "-",      "mul",    "*",       "div", "/",
     "mod", "%",   "len", "reverse", "OUTPUT", "eq",     "or",      "||",  "not",
     "and", "&&",  ">",   "<",       "if",     "expand", "release", "axe", "bundle"},
    {"f", "g", "h"},
    {"(", ")", "{", "}"},
    {"x", "y", "'c'", "'('", "' '", "\"ab\"", "\"a (b\"", "\"\"", "`add`", "`+`", "TRUE", "FALSE"},
    {"`f`", "`g`", "$18446744073709551616"},  // fail the parse unless f, g are known
};
const std::vector<int> kKindWeights = {30, 22, 20, 10, 12, 6, 1};

class ProgramGenerator {
 public:
  explicit ProgramGenerator(std::uint64_t seed)
      : random_(seed), kind_(kKindWeights.begin(), kKindWeights.end()) {}

  Program program() {
    // About one program in 200 builds a long list.
    if (pick(0, 199) == 0) return {long_list_program(), kLongLists};
    return {short_program()};
  }

 private:
  std::string short_program() {
    std::string text;
    int lines = pick(1, 6);
    for (int i = 0; i < lines; ++i) {
      int kind = pick(0, 9);
      if (kind < 3) {
        text += name() + " <- " + words(0, 7);
      } else if (kind < 5) {
        text += name() + " <-|";
        int alternatives = pick(0, 2);
        for (int a = 0; a < alternatives; ++a) text += "\n" + words(1, 4) + " -> " + words(1, 6);
        text += "\n" + words(0, 7);
      } else {
        text += words(1, 10);
      }
      text += "\n";
    }
    return text;
  }

  // Builds a list of 10^3 to 10^5 tokens, often lets it shrink and grows a shorter one (so the
  // evaluator's stacks are left with mostly spare room), then calls a function whose
  // conditions need a nested evaluation while its arguments, which its references reach deep
  // into, stay in the list.
  std::string long_list_program() {
    static const std::vector<std::string> kValues = {"0", "1", "2", "-1", "0.5", "nan", "-0"};
    static const std::vector<std::string> kShrinks = {"", " len", " sum", " len axe"};
    auto value = [&] { return kValues[static_cast<std::size_t>(pick(0, 6))]; };
    const int length = static_cast<int>(std::pow(10.0, 3.0 + 2.0 * unit()));
    const int shrink = pick(0, 3);
    std::string list = "{ " + value() + " } " + std::to_string(length) + " expand" +
                       kShrinks[static_cast<std::size_t>(shrink)];
    int count = shrink == 0 ? length : shrink == 3 ? 0 : 1;
    if (shrink != 0 || pick(0, 1) == 0) {
      const int more = pick(1, std::max(1, length / 3));
      list += " { " + value() + " } " + std::to_string(more) + " expand";
      count += more;
    }
    for (int extra = pick(0, 2); extra > 0; --extra, ++count) list += " " + value();

    const std::string called = name();
    std::string text = "k <- $0\n" + called + " <-|";
    for (int a = pick(1, 2); a > 0; --a) {
      text += "\n" + nested_condition(count) + " -> " + deep_reference(count) + " " + words(0, 2);
    }
    text += "\n" + deep_reference(count) + " " + words(0, 2) + "\n";
    text += list + " " + called + " " + words(0, 2) + "\n";
    return text;
  }
  // A condition that is not evaluated in place: a call of k, a bracket group, or a long list
  // of its own.
  std::string nested_condition(int count) {
    static const std::vector<std::string> kTails = {"", " 0 eq", " 1 +", " not", " len"};
    const std::string tail = kTails[static_cast<std::size_t>(pick(0, 4))];
    switch (pick(0, 2)) {
      case 0:
        return deep_reference(count) + " k" + tail;
      case 1:
        return "( " + deep_reference(count) + tail + " )";
      default:
        return "{ 9 } " + std::to_string(pick(1, count + 1)) + " expand len " +
               deep_reference(count) + " >";
    }
  }
  // A reference to a position of `count` arguments, mostly near the farthest, now and then
  // just beyond it.
  std::string deep_reference(int count) {
    const int far = std::max(0, count - 1 - pick(0, count / 50)) + (pick(0, 9) == 0 ? 2 : 0);
    switch (pick(0, 5)) {
      case 0:
        return "$0";
      case 1:
        return "$" + std::to_string(far) + ".." + std::to_string(pick(0, far));
      case 2:
        return "$.." + std::to_string(far);
      case 3:
        return "$" + std::to_string(far) + "..";
      default:
        return "$" + std::to_string(far);
    }
  }

  double unit() { return std::uniform_real_distribution<double>(0.0, 1.0)(random_); }
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  std::string name() { return std::string(1, "fgh"[pick(0, 2)]); }
  std::string words(int low, int high) {
    std::string text;
    int count = pick(low, high);
    for (int i = 0; i < count; ++i) {
      if (i > 0) text += ' ';
      const std::vector<std::string>& kind = kWordKinds[kind_(random_)];
      text += kind[static_cast<std::size_t>(pick(0, static_cast<int>(kind.size()) - 1))];
    }
    return text;
  }

  std::mt19937_64 random_;
  std::discrete_distribution<std::size_t> kind_;

 public:
  // Programs of recursive functions: several arguments, conditions that call functions,
  // mutual recursion, and names redefined between the calls and inside one text, with stray
  // words of every kind mixed in.
  std::string recursive_program() {
    std::string text;
    int statements = pick(2, 7);
    for (int i = 0; i < statements; ++i) {
      int kind = pick(0, 6);
      if (kind < 3) {
        text += name() + " <-|";
        int alternatives = pick(1, 2);
        for (int a = 0; a < alternatives; ++a) text += "\n" + condition() + " -> " + body();
        text += "\n" + body();
      } else if (kind == 3) {
        text += name() + " <- " + body();
      } else {
        text += arguments() + " " + name() + maybe_words();
      }
      text += "\n";
    }
    return text;
  }

 private:
  std::string number() { return std::to_string(pick(-1, 5)); }
  std::string maybe_words() { return pick(0, 3) == 0 ? " " + words(1, 2) : ""; }
  std::string arguments() {
    // Brackets in front: argument spans that start after one, and groups that a call's
    // removals can close.
    const std::vector<std::string> fronts = {"", "", "", "( ", "( ( 1 ) ", "( 2 ) "};
    std::string text =
        fronts[static_cast<std::size_t>(pick(0, static_cast<int>(fronts.size()) - 1))] + number();
    for (int n = pick(0, 3); n > 0; --n) text += " " + number();
    return text;
  }
  std::string condition() {
    const std::vector<std::string> shapes = {
        "$0 N <",    "$0 0 eq",  "$0 F",     "$1 $0 <",     "$0 N > not",   "$1 F",
        "$0 $1 F",   "N",        "$2 N eq",  "$4 len",      "$3 len",       "R eq",
        "R N <",     "R F",      "R len",    "R $0 F",      "( $0 F ) N <", "( $0 N < )",
        "N $0 F",    "$1 N F",   "N F",      "$0 N % 0 eq", "$1 $0 - N <",  "$1 $0 N + <",
        "$0 N * $1", "$0 F not", "$0 F N <", "$1 F $0 +",   "$0 $1 F not"};
    return fill(shapes[static_cast<std::size_t>(pick(0, static_cast<int>(shapes.size()) - 1))]) +
           maybe_words();
  }
  std::string body() {
    const std::vector<std::string> shapes = {"$0 1 - F",
                                             "$1 $0 + $0 1 - F",
                                             "$0 1 - F $0 2 - F +",
                                             "$2 $1 1 + $0 1 - F",
                                             "$0 N - F $1 +",
                                             "$0",
                                             "$1 $0",
                                             "$0 1 - F $0 *",
                                             "$2 $0 1 - F $1 F",
                                             "$1 $0 1 - F",
                                             "{ $0 } release F",
                                             "$0 ( 1 F ) +",
                                             "$0..1 F",
                                             "$0 1 - `F` 1 if",
                                             "N",
                                             "$0 $0 F F",
                                             "$1 $0 +",
                                             "$0 N -",
                                             "$2 $1 *",
                                             "$2 $1 + $0 *",
                                             "$1 $0 N * + N -",
                                             "$0 N - $1",
                                             "$0 N < not F",
                                             "$1 $0 not + $0 1 - F",
                                             "{ $0 1 - F $0 2 - F + } { $0 } $0 N < if",
                                             "{ $1 } { R F } $0 if",
                                             "{ } { $0 1 - F } $0 N > if",
                                             "{ $0 } F",
                                             "$1 $0 N $2 * + -",
                                             "R + $0 1 - F",
                                             "R $0 1 - F",
                                             "R R F",
                                             "R",
                                             "$1 R - F",
                                             "R * $0 N - F R",
                                             "( $0 1 - F ) $0 +",
                                             "$0 ( $0 N - F ) *",
                                             "( $1 $0 F ) ( $0 F ) +",
                                             "( R F ) F",
                                             "$0 1 - F ( $0 2 - F ) +",
                                             "( N $0 ) $0 F",
                                             "( ( $0 F ) ) F",
                                             "( $0 F ) N ( 1 F"};
    return fill(shapes[static_cast<std::size_t>(pick(0, static_cast<int>(shapes.size()) - 1))]) +
           maybe_words();
  }
  // A $a..b of a few positions, now and then reaching beyond the arguments or with its start
  // above its end, or a $n.. (positions 0 to n - 1).
  std::string range() {
    if (pick(0, 4) == 0) return "$" + std::to_string(pick(0, 4)) + "..";
    int near = pick(0, 2);
    int far = near + pick(0, 2) + (pick(0, 7) == 0 ? 3 : 0);
    if (pick(0, 5) == 0) std::swap(near, far);
    return "$" + std::to_string(far) + ".." + std::to_string(near);
  }
  // Puts a function name in for each F, a number for each N and a range for each R.
  std::string fill(const std::string& shape) {
    std::string text;
    for (char c : shape) {
      if (c == 'F') {
        text += name();
      } else if (c == 'R') {
        text += range();
      } else if (c == 'N') {
        text += std::to_string(pick(0, 3));
      } else {
        text += c;
      }
    }
    return text;
  }
};

bool differs(std::string_view text, Bounds bounds, Redirect& out) {
  return run_with(evaluate_reference, text, bounds, out) != run_with(evaluate, text, bounds, out);
}

// Drops lines, then words, while the two evaluators still disagree.
std::string shrink(std::string text, Bounds bounds, Redirect& out) {
  for (bool smaller = true; smaller;) {
    smaller = false;
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find_first_of(" \n", at);
      if (end == std::string::npos) end = text.size();
      std::string candidate = text.substr(0, at) + text.substr(std::min(end + 1, text.size()));
      if (candidate != text && differs(candidate, bounds, out)) {
        text = candidate;
        smaller = true;
      } else {
        at = end + 1;
      }
    }
  }
  return text;
}

std::string describe(const Outcome& o) {
  std::string text = "output: \"" + o.output + "\" failure: \"" + o.failure +
                     "\" steps left: " + std::to_string(o.steps) + " results:";
  for (const std::string& r : o.results) text += " " + r;
  return text;
}

TEST(Differential, FastEvaluatorMatchesTheReference) {
  const std::uint64_t seed = env_number("ZUNTA_DIFF_SEED", 20261221);
  const std::uint64_t programs = env_number("ZUNTA_DIFF_PROGRAMS", 100000);
  ProgramGenerator generator(seed);
  std::vector<std::string> mismatches;
  {
    // Reports and OUTPUT lines go to the redirections, so test messages wait until they end.
    QuietErrors errors;
    Redirect out(STDOUT_FILENO, true);
    for (std::uint64_t i = 0; i < programs && mismatches.size() < 5; ++i) {
      const Program program = generator.program();
      if (!differs(program.text, program.bounds, out)) continue;
      std::string smallest = shrink(program.text, program.bounds, out);
      mismatches.push_back(
          "program " + std::to_string(i) + " (seed " + std::to_string(seed) +
          ") differs; smallest form:\n" + smallest +
          "\nreference: " + describe(run_with(evaluate_reference, smallest, program.bounds, out)) +
          "\nfast:      " + describe(run_with(evaluate, smallest, program.bounds, out)));
    }
  }
  for (const std::string& mismatch : mismatches) ADD_FAILURE() << mismatch;
}

TEST(Differential, RecursiveProgramsMatchTheReference) {
  const std::uint64_t seed = env_number("ZUNTA_DIFF_SEED", 20261221) + 1;
  const std::uint64_t programs = env_number("ZUNTA_DIFF_PROGRAMS", 100000) / 2;
  ProgramGenerator generator(seed);
  std::vector<std::string> mismatches;
  {
    QuietErrors errors;
    Redirect out(STDOUT_FILENO, true);
    for (std::uint64_t i = 0; i < programs && mismatches.size() < 5; ++i) {
      std::string text = generator.recursive_program();
      Outcome reference = run_with(evaluate_reference, text, kShortLists, out);
      Outcome fast = run_with(evaluate, text, kShortLists, out);
      if (reference == fast) continue;
      mismatches.push_back("recursive program " + std::to_string(i) + " (seed " +
                           std::to_string(seed) + ") differs:\n" + text + "\nreference: " +
                           describe(reference) + "\nfast:      " + describe(fast));
    }
  }
  for (const std::string& mismatch : mismatches) ADD_FAILURE() << mismatch;
}

// Runs each text through both evaluators under every list bound from 1 to 48 tokens, around
// the sizes these lists and the lists they stand in reach, and under none: each check must fail
// where the reference's fails, and each result be the reference's.
void expect_reference_under_every_small_bound(const std::vector<std::string>& texts) {
  std::vector<std::size_t> bounds(48);
  std::iota(bounds.begin(), bounds.end(), 1);
  bounds.push_back(kMaxListTokens);
  std::vector<std::string> mismatches;
  {
    QuietErrors errors;
    Redirect out(STDOUT_FILENO, true);
    for (const std::string& text : texts) {
      for (std::size_t list_tokens : bounds) {
        const Bounds bounds{1000, list_tokens};
        Outcome reference = run_with(evaluate_reference, text, bounds, out);
        Outcome fast = run_with(evaluate, text, bounds, out);
        if (reference == fast) continue;
        mismatches.push_back(text + "\nlist bound " + std::to_string(list_tokens) +
                             "\nreference: " + describe(reference) +
                             "\nfast:      " + describe(fast));
      }
    }
  }
  for (const std::string& mismatch : mismatches) ADD_FAILURE() << mismatch;
}

// Conditions that call a helper answering from numbers alone, conditions nested right after a
// body that computes on numbers alone, and number steps that start a group, under every list
// bound around the sizes their lists reach: each check fails where the reference's fails.
TEST(Differential, NumberPathsMeetEveryListBoundAsTheReference) {
  const std::vector<std::string> texts = {
      "h <- $1 $0 <\nf <-|\n$1 $0 h -> 1\n0\n5 1 2 f",
      "h <-|\n$0 0 eq -> $0 1 +\n$0 2 *\nf <-|\n0 $0 h -> 1\n0\n4 0 f 4 1 f",
      "k <- $0 1 +\ng <-|\n$0 k -> 7\n0\nh <- $2 $1 + $0 *\n1 2 3 h g",
      "g <-|\n$0 2 % 1 eq -> 7\n0\nh <- $2 $1 + $0 * $0\n1 2 3 h g",
      "h <-|\n$0 2 % 0 eq -> $1\n$1 $0 > -> 0\n1\nf <-|\n$1 $0 h -> 1\n0\n5 3 f 5 4 f 0 7 f",
      "s <-|\n$0 2 < -> 1\n0\nf <-|\n$0 s -> $0\n$0 1 - f\n5 f x s",
      // Helpers whose bodies call helpers of their own, with operations between the calls,
      // leftover operands, and helpers that choose by conditions or take no argument.
      "sq <- $0 $0 *\nh <- $0 sq 4 <\nf <-|\n$0 h -> $0\n$0 1 - f\n5 f",
      "sq <- $0 $0 *\nh <- $1 $0 1 + sq sq 2 * $1 <\nf <-|\n7 $0 h -> 1\n0\n1 f 2 f",
      "a <-|\n$0 2 % 0 eq -> $0 2 /\n$0 3 * 1 +\nk <- 9\nh <- $0 a a k -\nf <-|\n$0 h -> 1\n0\n6 f "
      "5 f",
      // A helper whose body grows the list past its first size, so that its later checks
      // are the ones that bind.
      "b <- $0 $0 * $0 * $0 * $0 *\nh <- $0 b 1 + b 2 <\nf <-|\n$0 h -> 1\n0\n1 f 0 f",
      "b <- $0 $0 * $0 * $0 * $0 *\nh <- $0 b b\nf <-|\n$0 h -> 1\n0\n1 f 0 f",
      // Groups whose contents start too large for the bound and whose first step is a number
      // step: in the loop, in a frame, and on the top of the left stack in a frame.
      "( 1 2 3 4 + ) ( 5 6 * )",
      "g <- 1\nf <- ( $1 $0 3 4 + g ) 5\n1 2 f",
      "g <- 1\nf <- ( $2 $1 $0 + g ) 5\n1 2 3 f",
      // Conditions that are one group around arithmetic: leaving one number or several,
      // long enough for the bound to bind in the group's list, on arguments that are not
      // numbers, in a helper of a condition, and two groups that only look like one.
      "f <-|\n( $0 2 < ) -> $0\n$0 1 - f $0 2 - f +\n6 f",
      "f <-|\n( $1 $0 2 * 3 + ) -> 1\n0\n0 5 f 4 0 f",
      "f <-|\n( $0 1 + 2 * 3 + 4 * 5 < ) -> 1\n0\n0 f 9 f",
      "f <-|\n( $0 2 < ) -> 1\n0\nx f ( f",
      "h <-|\n( $0 2 < ) -> 1\n0\nf <-|\n$0 h -> $0\n$0 1 - f\n5 f",
      "f <-|\n( $0 2 < ) ( $0 ) -> 1\n0\n1 f 3 f",
  };
  expect_reference_under_every_small_bound(texts);
}

// Loops written as tail recursion on numbers, which run call after call without tokens: the
// list bound, the step budget and the conditions meet them as in the reference, and so does
// every way out of such a run.
TEST(Differential, TailCallsOnNumbersMatchTheReference) {
  const std::string loop = "loop <-|\n$0 0 eq -> $1\n$1 $0 + $0 1 - loop\n";
  const std::vector<std::string> texts = {
      loop + "0 5 loop",
      // Tokens below the arguments, an open "(" below them, numbers that are not finite, and
      // a run long enough to spend the step budget.
      loop + "7 x 0 5 loop 1",
      loop + "( 0 4 loop",
      loop + "0 3 loop ( 1 2 + ) ( 0 2 loop ) ( 4 )",
      // A condition longer than the bodies, first met after the run has begun, whose check
      // binds before theirs.
      "od <- 0\nev <-|\n$0 0 eq -> 1\n$0 1 - od\nod <-|\n$0 1 + 2 * 3 + 4 * 5 * 1000 > -> 0\n"
      "$0 1 - ev\n6 ev",
      loop + "nan 3 loop inf 2 loop",
      loop + "0 300 loop",
      // In a condition, and in a group of a body.
      loop + "f <-|\n0 $0 loop -> 1\n0\n3 f 0 f",
      loop + "f <- ( 0 $0 loop ) 2 *\n4 f",
      // Mutual recursion, and a condition on a remainder.
      "od <- 0\nev <-|\n$0 0 eq -> 1\n$0 1 - od\nod <-|\n$0 0 eq -> 0\n$0 1 - ev\n7 ev 6 od",
      "col <-|\n$0 1 eq -> $1\n$0 2 % 0 eq -> $1 1 + $0 2 / col\n$1 1 + $0 3 * 1 + col\n0 6 col",
      // Ways out: a callee whose condition calls a function, one that consumes fewer numbers
      // than it is given, one that leaves more, one with no such function, one whose body
      // keeps its arguments, and one that reads a token below the numbers.
      "s <- $0 2 <\ng <-|\n$0 s -> $0\n$0 1 - g\nf <- $0 1 - g\n6 f",
      "g <- $0 1 +\nf <-|\n$0 0 eq -> 9\n$1 $0 1 - g\n1 3 f",
      "g <-|\n$0 0 eq -> 1\n$0 1 - g\nf <- $0 $0 1 - g\n3 f",
      "f <- $0 1 - nothing\n3 f",
      "g <- $1 $0\nf <- $0 1 + g\n1 2 f",
      "g <-|\n$1 0 eq -> 5\n$0 1 - g\nf <- $0 1 - g\n0 3 f 1 3 f",
  };
  expect_reference_under_every_small_bound(texts);
}

// Recursion on numbers, whose frames run on numbers alone: the list bound, the step budget
// and the conditions meet them as in the reference, and so does every way back to tokens,
// from however many frames deep.
TEST(Differential, FramesOnNumbersMatchTheReference) {
  const std::string fib = "fib <-|\n$0 2 < -> $0\n$0 1 - fib $0 2 - fib +\n";
  const std::vector<std::string> texts = {
      fib + "7 fib",
      fib + "15 fib",  // spends the step budget
      fib + "x ( 5 fib nan fib",
      fib + "g <-|\n4 fib 3 eq -> 1\n0\n1 g",
      fib + "k <- ( $0 fib ) 1 +\n6 k",
      "s <-|\n$0 0 eq -> 0\n$0 $0 1 - s +\n30 s",
      "tri <-|\n$0 1 < -> $2 $1 +\n$2 $1 1 + $0 1 - tri $1 $2 $0 2 - tri +\n0 0 5 tri",
      "q <-|\n$0 1 < -> $3 $2 + $1 + $0 +\n$2 $1 $3 $0 1 - q $1 $3 $2 $0 2 - q +\n1 2 3 4 q",
      "ack <-|\n$1 0 eq -> $0 1 +\n$0 0 eq -> $1 1 - 1 ack\n$1 1 - $1 $0 1 - ack ack\n2 2 ack",
      "c <- 1 2 3 4 5 6\nf <-|\n$0 1 < -> 0\n$0 1 - f c + + + + + +\n3 f",
      // Callees whose one operation takes its place at once, one in a list as large as the
      // bound, and one after the argument its condition reads is consumed too.
      "g <- $1 $0 +\nf <- 7 8 9 g 1 +\nf",
      "g <-|\n$2 0 < -> 0\n$1 $0 +\nf <-|\n$0 1 < -> 0\n$0 1 - f 7 8 9 g +\n3 f",
      // Callees that only push numbers, in an order of their own.
      "sw <- $0 $1\nc <- 1 2 3\nf <-|\n$0 1 < -> 0\n$0 1 - f 2 5 sw - c - * +\n3 f",
      // Ways back: a callee whose body is not on numbers, one that reads below the numbers, a
      // built-in that would, one whose body keeps its arguments, and a callee two frames down
      // whose condition calls a function.
      "g <- $0 1 + x\nf <-|\n$0 1 < -> 0\n$0 1 - f $0 g\n3 f",
      "g <- $1 $0 +\nf <-|\n$0 1 < -> 0\n$0 1 - f g\n5 3 f",
      "f <-|\n$0 1 < -> 0\n$0 1 - f +\n7 4 f",
      "k <- $1 $0\nf <-|\n$0 1 < -> 0\n$0 1 - f $0 2 k +\n3 f",
      "k <- $1 $0\nf <-|\n$0 1 < -> 0\n$0 1 - f 2 k\n3 f",
      "s <- $0 2 <\nh <-|\n$0 s -> $0\n$0 1 - h\ng <-|\n$0 1 < -> 0\n$0 1 - h $0 1 - g +\n"
      "f <- $0 g $0 +\n4 f",
      // A callee redefined between runs, to one that chooses otherwise.
      "g <- $0 2 *\nf <-|\n$0 1 < -> 0\n$0 1 - f $0 g +\n3 f\ns <- $0 1 <\ng <-|\n$0 s -> 5\n"
      "$0 1 -\n3 f",
  };
  expect_reference_under_every_small_bound(texts);
}

// Conditions that call a helper, answered on the numbers of a run on numbers: the helper's
// conditions and body are checked and counted as its nested evaluation would, and every way back
// to tokens meets the reference.
TEST(Differential, HelperConditionsOnNumbersMatchTheReference) {
  const std::string fibc = "s <- $0 2 <\nf <-|\n$0 s -> $0\n$0 1 - f $0 2 - f +\n";
  const std::vector<std::string> texts = {
      fibc + "7 f",
      fibc + "14 f",  // spends the step budget
      fibc + "x ( 5 f",
      "lt <- $1 $0 <\nf <-|\n$0 2 lt -> $0\n$0 1 - f $0 2 - f +\n6 f",
      "s <-|\n$0 2 < -> 1\n0\nf <-|\n$0 s -> $0\n$0 1 - f $0 2 - f +\n6 f",
      // A helper that leaves an operand, one whose body keeps its arguments, and two helpers
      // of one function.
      "k <- $0 0 eq\nf <-|\n$1 $0 k -> $0\n$1 $0 1 - f $0 +\n1 4 f 0 4 f",
      "k <- $0 $0 * $0 * $0 * 0 eq\nf <-|\n$1 $0 k -> $0\n$1 $0 1 - f $0 +\n1 4 f 0 4 f",
      "k <- $0\nf <-|\n$0 k -> 0\n$0 1 - f 1 +\n3 f",
      "a <- $0 1 <\nb <- $0 2 <\nf <-|\n$0 a -> 0\n$0 b -> 1\n$0 1 - f $0 2 - f +\n7 f",
      // A helper's condition, and a helper's body, long enough for their checks to bind.
      "h <-|\n$0 1 + 2 * 3 + 4 * 5 * 1000 > -> 0\n1\nf <-|\n$0 h -> $0\n$0 1 - f $0 2 - f +\n6 f",
      "h <- $0 $0 * $0 * $0 * $0 * 99 <\nf <-|\n$0 h -> $0\n$0 1 - f $0 2 - f +\n6 f",
      // A helper that leaves NaN, and one redefined between runs.
      "h <- $0 0 /\nf <-|\n$0 h -> 5\n$0 1 - f\n3 f 0 f",
      fibc + "6 f\ns <- $0 3 <\n6 f",
      // Arithmetic after the helper's call, on its one number: with operands and arguments of
      // its own, after a body that only pushes, long enough for its tokens to count, on NaN,
      // and answered from tokens.
      "b <- $2 $1 > $2 $0 < and\nf <-|\n$0 1 100 b not -> $0\n$0 1 - f $0 2 - f +\n7 f",
      "s <- $0 $0 *\nf <-|\n$0 s $0 3 * < -> $0 1 - f 1 +\n0\n6 f",
      "s <- $0 1 +\nf <-|\n$0 s 2 $0 -> $0 1 - f 1 +\n0\n2 f",
      "k <-|\n$0 5 < -> 1\n0\nf <-|\n$0 k 0 eq -> 0\n$0 1 - f 1 +\n8 f",
      "s <- $0 1 +\nf <-|\n$0 s 1 + 2 * 3 + 4 * 40 > -> 0\n$0 1 - f 1 +\n9 f",
      "h <- $0 0 /\nf <-|\n$0 h 1 + -> 5\n$0 1 - f\n3 f 0 f",
      "b <- $2 $1 > $2 $0 < and\ng <-|\n$0 0 1 b not -> x\ny\n5 g 0.5 g",
      // The ways back: a helper that leaves two numbers or keeps an operand, and an argument
      // after the call that is no number.
      "k <- $0 1\nf <-|\n$0 k not -> $0 1 - f 1 +\n0\n5 f",
      "k <- $0 0 eq\nf <-|\n$1 $0 k not -> $0\n$1 1 + $0 1 - f $0 +\n0 4 f 1 4 f",
      "s <- $0 2 <\nf <-|\n$1 s $0 + -> 1\n0\n3 x f 3 1 f 1 0 f",
      "s <- $0 2 <\nf <-|\n$0 s not -> $0 1 - f $0 2 - f +\n$0\n6 f\ns <- $0 3 <\n6 f",
  };
  expect_reference_under_every_small_bound(texts);

  // A run that starts as deep as conditions may be, and one level deeper, whose calls' helpers'
  // conditions are a level further still.
  QuietErrors errors;
  Redirect out(STDOUT_FILENO, true);
  for (std::size_t depth : {kMaxEvaluationDepth - 2, kMaxEvaluationDepth - 1}) {
    std::string text = fibc + "g <-|\n$0 0 < -> 0\n$0 f 1 +\n";
    for (std::size_t i = 0; i < depth; ++i) text += "( ";
    text += "5 g";
    for (std::size_t i = 0; i < depth; ++i) text += " )";
    const Bounds bounds{100000, kMaxListTokens};
    Outcome reference = run_with(evaluate_reference, text, bounds, out);
    Outcome fast = run_with(evaluate, text, bounds, out);
    EXPECT_EQ(reference, fast) << "nested " << depth << "\nreference: " << describe(reference)
                               << "\nfast:      " << describe(fast);
  }
}

// `not`, the one operation on one number, wherever operations on numbers run without tokens:
// conditions, bodies, a group condition, frames on numbers and tail calls, and the ways back to
// its general form (an operand that is not a number or not there).
TEST(Differential, NotRunsOnNumbersAsInTheReference) {
  const std::vector<std::string> texts = {
      "f <-|\n$0 2 < not -> $0 1 - f $0 2 - f +\n$0\n7 f",
      "f <-|\n( $0 0 eq not ) -> 1\n0\n0 f 3 f nan f",
      "f <- $0 not not\ng <- $1 $0 not\nh <- $0 not 1\n0 f 2 f 3 0 g 3 2 g -0 h",
      "f <-|\n$0 1 < -> 0\n$0 1 - f not $0 +\n5 f",
      // A call after it, whose condition's check counts the list as `not` left it.
      "f <-|\n$0 1 < -> 0\n$0 not $0 1 - f +\n5 f",
      "f <-|\n$0 1 < -> 0\n$0 not x $0 1 - f\n3 f",
      "k <-|\n$0 1 + 2 * 3 + 4 * 5 < -> $0 1 +\n$0 2 *\nh <- $0 not $0 1 + k +\nf <-|\n$0 h -> "
      "1\n0\n"
      "0 f 3 f",
      "loop <-|\n$0 0 eq -> $1\n$1 $0 2 % not + $0 1 - loop\n0 9 loop",
      "h <- $0 not\nf <-|\n$0 h -> $0\n$0 1 - f\n4 f",
      "g <- not\nf <-|\n$0 1 < -> 0\n$0 1 - f g\n3 f",
      "f <- x not\n1 f",
      "f <- $0 not\nx f",
      "f <- not\nf",
  };
  expect_reference_under_every_small_bound(texts);
}

// Groups that hold references, made from a frame's arguments, and bodies that end in "{ else }
// { then } condition if", whose frame goes on with the chosen group's contents: every kind of
// branch, condition and argument, and every way back to the groups as tokens.
TEST(Differential, ChoicesOfGroupsMatchTheReference) {
  const std::string fib = "f <- { $0 1 - f $0 2 - f + } { $0 } $0 2 < if\n";
  const std::vector<std::string> texts = {
      fib + "7 f",
      fib + "15 f",  // spends the step budget
      fib + "x ( 4 f",
      "f <- { 0 } { 1 } $0 2 < if\n1 f 3 f",
      "f <- { } { $0 } $0 if\n0 f 5 f nan f",
      "f <- { { $0 } { $1 } $1 $0 < if } { 9 } $0 0 eq if\n1 2 f 3 0 f 2 1 f",
      "f <- { 1 } { 2 } $0 if\nx f",
      "f <- { 1 } { 2 } $0 not if\n0 f 3 f",
      "f <- { $0 } { x } $0 if\n5 y 0 f 1 f",
      "f <- { ( $0 1 + ) 2 * } { $0 } $0 5 > if\n3 f 7 f",
      "f <- { ( $0 } { ) } $0 if\n1 f 0 f",
      "f <- { `add` } { $0 } $0 if\n1 2 0 f",
      // References the call does not remove, ranges, and groups made without a choice.
      "f <- { $1 } { $0 } $0 2 < if\n7 1 f 7 3 f",
      "f <- { $1..0 } { $0 } $0 if\n1 2 f 1 0 f",
      "f <- { $0 $0 } release $0 +\n4 f",
      "f <- { { $0 } } release release 1 +\n4 f",
      "g <- $0 1 +\nf <- { $0 g } { $0 } $0 if release\n1 f 0 f",
      // A group waiting on the left or the right, a choice in a condition and in a group's
      // contents, and one reached in a call's group.
      "f <- { $0 } { 2 } $0 if\n( 1 f 5 ( 0 f ) 3",
      "g <-|\n{ 0 } { 1 } $0 2 < if -> 5\n6\n1 g 3 g",
      "g <- $0 1 +\nf <- ( { $0 g } { $0 } $0 3 < if ) 2 *\n1 f 5 f",
      "f <- { 1 } { ( $0 f ) 1 + } $0 0 > if\n3 f",
      // Frames on numbers in a branch that go back to tokens: a callee whose body is not on
      // numbers, one that reads below the numbers, a run in a condition, a group in a branch,
      // and a condition of the choice that calls a helper.
      "g <- $0 1 + x\nf <- { $0 1 - f $0 g } { $0 } $0 2 < if\n5 f",
      "g <- $1 $0 +\nf <- { $0 1 - f g } { $0 } $0 2 < if\n3 4 f",
      fib + "g <-|\n3 f 2 eq -> 1\n0\n1 g",
      "f <- { $0 1 - f ( $0 2 - f ) + } { $0 } $0 2 < if\n6 f",
      "s <- $0 2 <\nf <- { $0 1 - f $0 2 - f + } { $0 } $0 s if\n6 f",
      // A function a branch calls, redefined between the calls.
      "g <- 1\nf <- { g } { $0 g + } $0 if\n0 f 2 f\ng <- 5\n0 f 2 f",
  };
  expect_reference_under_every_small_bound(texts);

  // Arguments nested one level less deep than groups may be, and as deep: only the first can
  // stand in a group, which substitution finds at the call.
  std::string deep = "0";
  for (std::size_t i = 1; i < kMaxGroupDepth; ++i) deep += " bundle";
  const std::vector<std::string> deep_texts = {
      "f <- 1 2 + { $0 } len\n" + deep + " f " + deep + " bundle f",
      "f <- 1 2 + { { $0 } } { 1 } 0 if\n" + deep + " f",
      "f <- 1 2 + { $0 } { 1 } 0 if release\n" + deep + " f",
  };
  QuietErrors errors;
  Redirect out(STDOUT_FILENO, true);
  for (const std::string& text : deep_texts) {
    const Bounds bounds{10000, kMaxListTokens};
    Outcome reference = run_with(evaluate_reference, text, bounds, out);
    Outcome fast = run_with(evaluate, text, bounds, out);
    EXPECT_EQ(reference, fast) << text.substr(0, 60) << "\nreference: " << describe(reference)
                               << "\nfast:      " << describe(fast);
  }
}

// Groups of a body whose contents run as a list of their own: their calls take no argument from
// outside, the brackets they leave or bring are matched within them alone, and what they leave
// is then the enclosing list's, brackets and all.
TEST(Differential, GroupContentsAreListsOfTheirOwnAsInTheReference) {
  const std::vector<std::string> texts = {
      // A "(" that comes last in the contents' list, and one that opens in it, while a ")"
      // stands after the group in the enclosing list.
      "h <- $0 1 +\ng <- h (\nf <- ( $0 g ) 2\n3 f ) 1",
      "h <- 7\ng <- ( h\nf <- ( $0 g ) 2\n3 f ) 1",
      // Contents that leave a group, which the enclosing list then evaluates before its call,
      // or which their own list evaluates before their next call, with groups after them.
      "g <- ( 1 )\nh <- 5\nf <- ( $0 g ) h\n3 f",
      "g <- ( 1 )\nk <- $1 $0 +\nf <- ( $0 g 5 k ) 2 *\n3 f",
      "g <- ( 1 )\nk <- $1 $0 +\nf <- ( $0 g 5 k ) ( 6 1 k ) *\n3 f",
      "g <- ( 1 )\nm <- $0 1 +\nk <- $1 $0 + m ( 2 m ) +\nf <- ( $0 g 5 k ) 2 *\n3 f",
      "g <- ( 1 )\nk <- $1 $0 +\nh <- (\nf <- ( $0 g 5 k h ) 2 len\n3 f ) 1",
      // A call in the contents that would reach the enclosing list's tokens.
      "g <- $1 $0 +\nf <- ( $0 g ) 9\n1 2 f",
      "f <-|\n$0 2 < -> $0\n( $0 1 - f ) ( $0 2 - f ) +\n6 f",
      "f <-|\n$0 1 < -> 0\n$1 ( $1 $0 1 - f ) +\n2 4 f",
  };
  expect_reference_under_every_small_bound(texts);
}

}  // namespace
}  // namespace zunta
