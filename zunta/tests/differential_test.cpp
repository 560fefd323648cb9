// Holds `evaluate` against `evaluate_reference` on generated programs: results, OUTPUT lines
// and failure messages must be the same. ZUNTA_DIFF_PROGRAMS sets how many programs run
// (default 100000), ZUNTA_DIFF_SEED the seed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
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

 private:
  int fd_;
  int saved_;
  int target_;
};

// Small enough that the reference, which costs the list's length at every step, stays quick.
constexpr std::uint64_t kStepBudget = 400;
constexpr std::size_t kListTokens = 5000;

Outcome run_with(Evaluator evaluator, std::string_view text, Redirect& out) {
  Outcome outcome;
  FunctionTable table;
  try {
    StepBudget budget(kStepBudget, kListTokens);
    for (const TokenList& result : run_statements(table, parse_program(table, text), evaluator)) {
      outcome.results.push_back(list_debug(result));
    }
  } catch (const Failure& failure) {
    outcome.failure = failure.message();
  }
  outcome.output = out.take();
  return outcome;
}

// Words of every kind the language knows, written so that the text passes and the
// classification see them all, drawn by kind with the weights below.
const std::vector<std::vector<std::string>> kWordKinds = {
    {"0", "1", "2", "3", "-1", "0.5", "nan", "inf", "-0", "1e300"},
    {"$0", "$1", "$2", "$0", "$1", "$0..1", "$1..0", "$..0", "$..1", "$1..", "$2..", "$0..2", "$5",
     "$0..18446744073709551615"},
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

  std::string program() {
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

 private:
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
    std::string text = number();
    for (int n = pick(0, 3); n > 0; --n) text += " " + number();
    return text;
  }
  std::string condition() {
    const std::vector<std::string> shapes = {"$0 N <", "$0 0 eq", "$0 F", "$1 $0 <", "$0 N > not",
                                             "$1 F",   "$0 $1 F", "N",    "$2 N eq"};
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
                                             "$0 $0 F F"};
    return fill(shapes[static_cast<std::size_t>(pick(0, static_cast<int>(shapes.size()) - 1))]) +
           maybe_words();
  }
  // Puts a function name in for each F and a number for each N.
  std::string fill(const std::string& shape) {
    std::string text;
    for (char c : shape) {
      if (c == 'F') {
        text += name();
      } else if (c == 'N') {
        text += std::to_string(pick(0, 3));
      } else {
        text += c;
      }
    }
    return text;
  }
};

bool differs(std::string_view text, Redirect& out) {
  return run_with(evaluate_reference, text, out) != run_with(evaluate, text, out);
}

// Drops lines, then words, while the two evaluators still disagree.
std::string shrink(std::string text, Redirect& out) {
  for (bool smaller = true; smaller;) {
    smaller = false;
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find_first_of(" \n", at);
      if (end == std::string::npos) end = text.size();
      std::string candidate = text.substr(0, at) + text.substr(std::min(end + 1, text.size()));
      if (candidate != text && differs(candidate, out)) {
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
  std::string text = "output: \"" + o.output + "\" failure: \"" + o.failure + "\" results:";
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
    Redirect errors(STDERR_FILENO, false);
    Redirect out(STDOUT_FILENO, true);
    for (std::uint64_t i = 0; i < programs && mismatches.size() < 5; ++i) {
      std::string text = generator.program();
      if (run_with(evaluate_reference, text, out) == run_with(evaluate, text, out)) continue;
      std::string smallest = shrink(text, out);
      mismatches.push_back("program " + std::to_string(i) + " (seed " + std::to_string(seed) +
                           ") differs; smallest form:\n" + smallest +
                           "\nreference: " + describe(run_with(evaluate_reference, smallest, out)) +
                           "\nfast:      " + describe(run_with(evaluate, smallest, out)));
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
    Redirect errors(STDERR_FILENO, false);
    Redirect out(STDOUT_FILENO, true);
    for (std::uint64_t i = 0; i < programs && mismatches.size() < 5; ++i) {
      std::string text = generator.recursive_program();
      Outcome reference = run_with(evaluate_reference, text, out);
      Outcome fast = run_with(evaluate, text, out);
      if (reference == fast) continue;
      mismatches.push_back("recursive program " + std::to_string(i) + " (seed " +
                           std::to_string(seed) + ") differs:\n" + text + "\nreference: " +
                           describe(reference) + "\nfast:      " + describe(fast));
    }
  }
  for (const std::string& mismatch : mismatches) ADD_FAILURE() << mismatch;
}

}  // namespace
}  // namespace zunta
