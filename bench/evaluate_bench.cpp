// Evaluation cost against list length. Each rewrite step should cost the same however long the
// list is, so:
// - deep recursion, whose pending additions pile up in the list, scales linearly with N and
//   beats the step-by-step reference evaluator by a wide margin;
// - calls on the top of a long list cost what they cost on a short one;
// and the deep recursion's memory grows with N only by the tokens it keeps. Besides, the sizes
// checked before OUTPUT writes a line cost little beside writing it, and a chain of doubled
// groups measures by its distinct groups, not by what it expands to.
//
// After the usual table, the figures are printed as ratios, one "figure:" line each, which
// scripts/bench.sh collects into its summary.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "evaluator.hpp"
#include "parser.hpp"
#include "reference_evaluator.hpp"
#include "table.hpp"
#include "token.hpp"

namespace {

constexpr const char* kSumDefinition = "s <-|\n$0 0 eq -> 0\n$0 $0 1 - s +";
constexpr const char* kIncDefinition = "inc <- $0 1 +";
constexpr std::int64_t kShortN = 25'000;
constexpr std::int64_t kLongN = 50'000;
constexpr std::int64_t kLongList = 100'000;
constexpr std::int64_t kShortList = 10;
constexpr std::int64_t kIncCalls = 1'000;
// A second count of calls, to tell the cost per call from the one-time costs of a call on a
// fresh list.
constexpr std::int64_t kManyIncCalls = 10'000;

zunta::FunctionTable table_with(const char* definition) {
  zunta::FunctionTable table;
  zunta::run_program(table, definition);
  return table;
}

// Empty when the program left one list of the one number `expected`, else a text for
// SkipWithError.
std::string check_single_number(const zunta::ProgramResult& result, double expected) {
  if (result.size() != 1 || result[0].size() != 1 ||
      result[0][0].kind() != zunta::TokenKind::Value || result[0][0].number() != expected) {
    return "the expression did not leave " + std::to_string(expected);
  }
  return {};
}

double sum_up_to(std::int64_t n) {
  return static_cast<double>(n) * static_cast<double>(n + 1) / 2;
}

// `N s` through the system's own entry point; only the call is timed, the definition is made
// once beforehand.
void BM_DeepRecursion(benchmark::State& state) {
  zunta::FunctionTable table = table_with(kSumDefinition);
  const std::string text = std::to_string(state.range(0)) + " s";
  const std::string wrong =
      check_single_number(zunta::run_program(table, text), sum_up_to(state.range(0)));
  if (!wrong.empty()) {
    state.SkipWithError(wrong.c_str());
    return;
  }
  for (auto _ : state) {
    zunta::ProgramResult result = zunta::run_program(table, text);
    benchmark::DoNotOptimize(result.data());
  }
}

// The same expression through the reference evaluator, whose cost per step grows with the
// list: quadratic in N, so it runs a single iteration.
void BM_DeepRecursionReference(benchmark::State& state) {
  zunta::FunctionTable table = table_with(kSumDefinition);
  const std::string text = std::to_string(state.range(0)) + " s";
  zunta::ProgramResult result;
  for (auto _ : state) {
    result =
        zunta::run_statements(table, zunta::parse_program(table, text), zunta::evaluate_reference);
    benchmark::DoNotOptimize(result.data());
  }
  const std::string wrong = check_single_number(result, sum_up_to(state.range(0)));
  if (!wrong.empty()) state.SkipWithError(wrong.c_str());
}

// `{ 1 } L expand inc inc ... inc` with C incs: each inc works on the top of a list of L
// numbers. With C = 0 it times building and dropping the list alone, so that the calls' own
// cost can be told apart. The text is parsed once; each iteration evaluates a copy of it.
void BM_IncCalls(benchmark::State& state) {
  const std::int64_t length = state.range(0);
  const std::int64_t calls = state.range(1);
  zunta::FunctionTable table = table_with(kIncDefinition);
  std::string text = "{ 1 } " + std::to_string(length) + " expand";
  for (std::int64_t i = 0; i < calls; ++i) text += " inc";
  std::vector<zunta::Statement> statements = zunta::parse_program(table, text);
  const zunta::TokenList tokens = std::move(statements.at(0).body);

  const zunta::TokenList once = zunta::evaluate(table, tokens);
  if (once.size() != static_cast<std::size_t>(length) ||
      once.back().number() != static_cast<double>(1 + calls)) {
    state.SkipWithError("the incs did not leave the expected list");
    return;
  }
  for (auto _ : state) {
    zunta::TokenList result = zunta::evaluate(table, tokens);
    benchmark::DoNotOptimize(result.data());
  }
}

// What OUTPUT measures and writes: 10^6 numbers, half of them whole.
zunta::TokenList output_line_tokens() {
  zunta::TokenList tokens;
  for (int i = 0; i < 500'000; ++i) {
    tokens.push_back(zunta::Token::value(1.25));
    tokens.push_back(zunta::Token::value(i));
  }
  return tokens;
}

void BM_JoinTexts(benchmark::State& state) {
  const zunta::TokenList tokens = output_line_tokens();
  for (auto _ : state) {
    std::string line = zunta::join_token_texts(tokens);
    benchmark::DoNotOptimize(line.data());
  }
}

// The check before the line is made, as OUTPUT runs it on a line within the bound.
void BM_MeasureTexts(benchmark::State& state) {
  const zunta::TokenList tokens = output_line_tokens();
  for (auto _ : state) {
    std::uint64_t bytes =
        zunta::ExpandedSizes(zunta::ExpandedSizes::Numbers::bounded).text_bytes(tokens);
    benchmark::DoNotOptimize(bytes);
  }
}

// 1000 numbers in a group, then N groups each holding the one before twice: every size of it,
// from a fresh measure.
void BM_MeasureDoublingChain(benchmark::State& state) {
  zunta::Token chain = zunta::Token::group(zunta::TokenList(1000, zunta::Token::value(0.5)));
  for (std::int64_t i = 0; i < state.range(0); ++i) chain = zunta::Token::group({chain, chain});
  const zunta::TokenList list{chain};
  for (auto _ : state) {
    zunta::ExpandedSizes sizes;
    std::uint64_t total = sizes.tokens(list) + sizes.text_bytes(list) + sizes.debug_bytes(chain);
    benchmark::DoNotOptimize(total);
  }
}

constexpr std::int64_t kShortChain = 20;
constexpr std::int64_t kLongChain = 60;

// The fast ones repeat, and the figures use their medians: other work on the machine moves
// single runs by several per cent.
constexpr int kRepetitions = 3;
BENCHMARK(BM_DeepRecursion)
    ->Arg(kShortN)
    ->Arg(kLongN)
    ->Repetitions(kRepetitions)
    ->DisplayAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeepRecursionReference)->Arg(kShortN)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IncCalls)
    ->ArgsProduct({{kLongList, kShortList}, {0, kIncCalls, kManyIncCalls}})
    ->Repetitions(kRepetitions)
    ->DisplayAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JoinTexts)
    ->Repetitions(kRepetitions)
    ->DisplayAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeasureTexts)
    ->Repetitions(kRepetitions)
    ->DisplayAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeasureDoublingChain)
    ->Arg(kShortChain)
    ->Arg(kLongChain)
    ->Repetitions(kRepetitions)
    ->DisplayAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

long max_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;  // KiB on Linux
}

// The process's peak resident size before and after one run of `N s`. Taken before any
// benchmark runs, while the peak is still the program's start-up size, so that the growth is
// the evaluation's own.
struct PeakMemory {
  long before_kib = 0;
  long after_kib = 0;
};

PeakMemory measure_peak_memory(std::int64_t n) {
  zunta::FunctionTable table = table_with(kSumDefinition);
  const std::string text = std::to_string(n) + " s";
  PeakMemory peak;
  peak.before_kib = max_rss_kib();
  zunta::ProgramResult result = zunta::run_program(table, text);
  benchmark::DoNotOptimize(result.data());
  peak.after_kib = max_rss_kib();
  return peak;
}

// Prints the usual table and keeps one real time per benchmark run: the median when repeated,
// else the single run.
class FigureReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal.
  FigureReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string key = run.run_name.function_name + "/" + run.run_name.args;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        times_[key] = run.GetAdjustedRealTime();
      } else if (run.run_type == Run::RT_Iteration) {
        times_.try_emplace(key, run.GetAdjustedRealTime());
      }
    }
  }

  // The time of `name`/`args`, in the benchmark's unit, or a negative number when it did not
  // run (filtered out or failed).
  double time(const std::string& name, const std::string& args) const {
    auto found = times_.find(name + "/" + args);
    return found == times_.end() ? -1 : found->second;
  }

 private:
  std::map<std::string, double> times_;
};

// One "figure:" line: the ratio `top / bottom` beside its goal, or why it is missing.
void print_ratio(const char* what, double top, double bottom, const char* goal_op, double goal) {
  if (top < 0 || bottom <= 0) {
    std::printf("figure: %s: not measured\n", what);
    return;
  }
  const double ratio = top / bottom;
  const bool met = goal_op[0] == '<' ? ratio <= goal : ratio >= goal;
  std::printf("figure: %s: %.2f (goal %s %g) %s\n", what, ratio, goal_op, goal,
              met ? "met" : "NOT met");
}

// One "figure:" line for a ratio that has no goal of its own.
void print_info(const char* what, double top, double bottom) {
  if (top < 0 || bottom <= 0) {
    std::printf("figure: %s: not measured\n", what);
    return;
  }
  std::printf("figure: %s: %.2f (no goal)\n", what, top / bottom);
}

void print_figures(const FigureReporter& times, PeakMemory peak) {
  const std::string short_n = std::to_string(kShortN);
  const std::string long_n = std::to_string(kLongN);
  const double fast_short = times.time("BM_DeepRecursion", short_n);
  const double fast_long = times.time("BM_DeepRecursion", long_n);
  const double reference = times.time("BM_DeepRecursionReference", short_n);
  std::printf("\n");
  print_ratio("deep recursion, time at N=50000 / N=25000", fast_long, fast_short, "<=", 2.2);
  print_ratio("deep recursion at N=25000, reference / fast", reference, fast_short, ">=", 100);

  auto inc_time = [&](std::int64_t length, std::int64_t calls) {
    return times.time("BM_IncCalls", std::to_string(length) + "/" + std::to_string(calls));
  };
  // The time the calls add to building and dropping the list, or negative when not measured.
  auto calls_time = [&](std::int64_t length, std::int64_t calls, std::int64_t fewer) {
    const double more_time = inc_time(length, calls);
    const double fewer_time = inc_time(length, fewer);
    return more_time < 0 || fewer_time < 0 ? -1 : more_time - fewer_time;
  };
  print_ratio("1000 incs on a 100000-number list / on a 10-number list, the calls alone",
              calls_time(kLongList, kIncCalls, 0), calls_time(kShortList, kIncCalls, 0), "<=", 2);
  print_ratio("the same for the 9000 incs after the first 1000",
              calls_time(kLongList, kManyIncCalls, kIncCalls),
              calls_time(kShortList, kManyIncCalls, kIncCalls), "<=", 2);
  print_info("the same, the whole expression with building the list",
             inc_time(kLongList, kIncCalls), inc_time(kShortList, kIncCalls));
  print_ratio("size check of an OUTPUT line of 10^6 numbers / joining their texts",
              times.time("BM_MeasureTexts", ""), times.time("BM_JoinTexts", ""), "<=", 0.25);
  print_ratio("measuring a chain of 60 doubled groups / of 20",
              times.time("BM_MeasureDoublingChain", std::to_string(kLongChain)),
              times.time("BM_MeasureDoublingChain", std::to_string(kShortChain)), "<=", 2);
  std::printf(
      "figure: deep recursion at N=50000, peak memory: %.1f MiB of growth, "
      "%.1f MiB process peak (no goal)\n",
      static_cast<double>(peak.after_kib - peak.before_kib) / 1024,
      static_cast<double>(peak.after_kib) / 1024);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  PeakMemory peak;
  try {
    peak = measure_peak_memory(kLongN);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "the deep recursion failed: %s\n", failure.what());
    return 1;
  }
  FigureReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_figures(reporter, peak);
  benchmark::Shutdown();
  return 0;
}
