// Parsing a large generated program, beside a plain split of the same text at spaces and line
// feeds: the parse should stay linear in the text size and within a small factor of the split.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

constexpr std::int64_t kMiB = 1 << 20;
BENCHMARK(BM_ParseProgram)->Arg(kMiB)->Arg(4 * kMiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSplit)->Arg(kMiB)->Arg(4 * kMiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseOneLine)->Arg(kMiB)->Arg(4 * kMiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainSplitOneLine)->Arg(kMiB)->Arg(4 * kMiB)->Unit(benchmark::kMillisecond);

// Prints the usual table, then the parse time over the split time for each size.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // One time per benchmark and size: the median when repeated, else the single run.
      const std::string key = run.run_name.function_name + "/" + run.run_name.args;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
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
        auto parse = times_.find(parse_name + arg);
        auto split = times_.find(split_name + arg);
        if (parse == times_.end() || split == times_.end() || split->second <= 0) continue;
        std::printf("%s / %s at %lld bytes: %.2fx\n", parse_name, split_name,
                    static_cast<long long>(size), parse->second / split->second);
      }
    }
  }

 private:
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
