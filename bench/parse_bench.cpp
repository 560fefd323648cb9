// Parsing a large generated program, beside a plain split of the same text at spaces and line
// feeds: the parse should stay linear in the text size and within a small factor of the split.
// And runs against a table that already holds many names: one run should cost what its text
// costs, however many names the table holds, so that definitions made one run at a time add up
// linearly.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "evaluator.hpp"
#include "parser.hpp"
#include "table.hpp"

namespace {

// A program of at least `bytes` bytes: definitions, blocks, expressions, string and character
// literals, brackets, braces, parameter references, quoted names and keywords.
std::string generate_program(std::size_t bytes) {
  std::string text;
  text.reserve(bytes + 256);
  for (std::size_t n = 0; text.size() < bytes; ++n) {
    const std::string i = std::to_string(n);
    switch (n % 6) {
      case 0:
        text += "sq" + i + " <- $0 $0 * $1 add\n";
        break;
      case 1:
        text += "f" + i + " <-|\n  $0 0 eq -> 1\n\n  $0 $0 1 - f" + i + " *\r\n";
        break;
      case 2:
        text += "3 sq" + std::to_string(n - 2) + " (4 5 add) mul {1 2 {3 " + i + "}} release\n";
        break;
      case 3:
        text += "\"hello, world (" + i + ") caf\u00e9\" len OUTPUT\n";
        break;
      case 4:
        text += "$2..0 $..3 $1.. 'x' '(' `add` TRUE FALSE word" + i + " 2.5e3 -7\n";
        break;
      default:
        text += "if(TRUE){" + i + "}{0} x<-(1) `sq" + std::to_string(n - 5) + "`\n";
        break;
    }
  }
  return text;
}

// The expressions of a generated program on one line: one piece of many words, which the
// pool divides among its workers.
std::string generate_line(std::size_t bytes) {
  const std::vector<std::string> words = {"3",   "sq",    "(",    "4",     "5", "add",   ")",
                                          "mul", "{",     "1",    "2",     "}", "$2..0", "'x'",
                                          "'('", "`add`", "word", "2.5e3", "-7"};
  std::string text;
  text.reserve(bytes + 16);
  for (std::size_t n = 0; text.size() < bytes; ++n) {
    if (n > 0) text += ' ';
    text += words[n % words.size()];
    if (n % 7 == 0) text += std::to_string(n);
  }
  return text;
}

const std::string& program(std::size_t bytes) {
  static std::map<std::size_t, std::string> programs;
  auto [at, fresh] = programs.try_emplace(bytes);
  if (fresh) at->second = generate_program(bytes);
  return at->second;
}

const std::string& one_line(std::size_t bytes) {
  static std::map<std::size_t, std::string> lines;
  auto [at, fresh] = lines.try_emplace(bytes);
  if (fresh) at->second = generate_line(bytes);
  return at->second;
}

std::vector<std::string_view> plain_split(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == ' ' || text[at] == '\n') {
      words.push_back(text.substr(start, at - start));
      start = at + 1;
    }
  }
  words.push_back(text.substr(start));
  return words;
}

void BM_ParseProgram(benchmark::State& state) {
  const std::string& text = program(static_cast<std::size_t>(state.range(0)));
  const zunta::FunctionTable table;
  for (auto _ : state) {
    std::vector<zunta::Statement> statements = zunta::parse_program(table, text);
    benchmark::DoNotOptimize(statements.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_PlainSplit(benchmark::State& state) {
  const std::string& text = program(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::vector<std::string_view> words = plain_split(text);
    benchmark::DoNotOptimize(words.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ParseOneLine(benchmark::State& state) {
  const std::string& text = one_line(static_cast<std::size_t>(state.range(0)));
  const zunta::FunctionTable table;
  for (auto _ : state) {
    std::vector<zunta::Statement> statements = zunta::parse_program(table, text);
    benchmark::DoNotOptimize(statements.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_PlainSplitOneLine(benchmark::State& state) {
  const std::string& text = one_line(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::vector<std::string_view> words = plain_split(text);
    benchmark::DoNotOptimize(words.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// One short run ("3 name7", a call of a one-token body) on a table of state.range(0) names.
void BM_RunOnTable(benchmark::State& state) {
  zunta::FunctionTable table;
  std::string definitions;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    definitions += "name" + std::to_string(i) + " <- " + std::to_string(i) + "\n";
  }
  zunta::run_program(table, definitions);
  for (auto _ : state) {
    zunta::ProgramResult result = zunta::run_program(table, "3 name7");
    benchmark::DoNotOptimize(result.data());
  }
}

// One short run after a run on the same thread whose conditions nested state.range(0) deep.
void BM_RunAfterDeepRun(benchmark::State& state) {
  zunta::FunctionTable table;
  zunta::run_program(table, "h <-|\n$0 0 eq -> 0\n$0 1 - h -> 1\n7");
  if (state.range(0) > 0) zunta::run_program(table, std::to_string(state.range(0)) + " h");
  for (auto _ : state) {
    zunta::ProgramResult result = zunta::run_program(table, "3 4 +");
    benchmark::DoNotOptimize(result.data());
  }
}

// state.range(0) definitions, each its own run, into a fresh table.
void BM_DefineOnePerRun(benchmark::State& state) {
  std::vector<std::string> texts;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    texts.push_back("f" + std::to_string(i) + " <- $0 " + std::to_string(i) + " +");
  }
  for (auto _ : state) {
    zunta::FunctionTable table;
    for (const std::string& text : texts) zunta::run_program(table, text);
    benchmark::DoNotOptimize(table.size());
  }
}

// The best of a benchmark's repetitions, which the figures read: noise on a shared host only
// ever slows a run down, and comes in bursts that can move a median of a few runs by half.
double best(const std::vector<double>& times) {
  return *std::min_element(times.begin(), times.end());
}

constexpr std::int64_t kMiB = 1 << 20;
BENCHMARK(BM_ParseProgram)
    ->Arg(kMiB)
    ->Arg(2 * kMiB)
    ->Arg(4 * kMiB)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", best);
BENCHMARK(BM_PlainSplit)
    ->Arg(kMiB)
    ->Arg(4 * kMiB)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", best);
BENCHMARK(BM_ParseOneLine)
    ->Arg(kMiB)
    ->Arg(4 * kMiB)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", best);
BENCHMARK(BM_PlainSplitOneLine)
    ->Arg(kMiB)
    ->Arg(4 * kMiB)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", best);
constexpr std::int64_t kLargeTable = 100000;
BENCHMARK(BM_RunOnTable)
    ->Arg(0)
    ->Arg(kLargeTable)
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", best);
BENCHMARK(BM_RunAfterDeepRun)
    ->Arg(0)
    ->Arg(999)
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", best);
BENCHMARK(BM_DefineOnePerRun)
    ->Arg(4000)
    ->Arg(8000)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", best);

// Prints the usual table, then the parse time over the split time for each size.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // One time per benchmark and size: the best when repeated, else the single run.
      const std::string key = run.run_name.function_name + "/" + run.run_name.args;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min") {
        times_[key] = run.GetAdjustedRealTime();
      } else if (run.run_type == Run::RT_Iteration) {
        times_.try_emplace(key, run.GetAdjustedRealTime());
      }
    }
  }
  void print_ratios() const {
    const std::pair<const char*, const char*> pairs[] = {
        {"BM_ParseProgram", "BM_PlainSplit"}, {"BM_ParseOneLine", "BM_PlainSplitOneLine"}};
    for (auto [parse_name, split_name] : pairs) {
      for (std::int64_t size : {kMiB, 4 * kMiB}) {
        const std::string arg = "/" + std::to_string(size);
        print_ratio(parse_name + arg, split_name + arg);
      }
    }
    print_ratio("BM_ParseProgram/" + std::to_string(2 * kMiB),
                "BM_ParseProgram/" + std::to_string(kMiB));
    print_ratio("BM_ParseProgram/" + std::to_string(4 * kMiB),
                "BM_ParseProgram/" + std::to_string(2 * kMiB));
    print_ratio("BM_RunOnTable/" + std::to_string(kLargeTable), "BM_RunOnTable/0");
    print_ratio("BM_DefineOnePerRun/8000", "BM_DefineOnePerRun/4000");
  }

 private:
  void print_ratio(const std::string& top, const std::string& bottom) const {
    auto top_time = times_.find(top);
    auto bottom_time = times_.find(bottom);
    if (top_time == times_.end() || bottom_time == times_.end() || bottom_time->second <= 0) {
      return;
    }
    std::printf("%s / %s: %.2fx\n", top.c_str(), bottom.c_str(),
                top_time->second / bottom_time->second);
  }

  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
