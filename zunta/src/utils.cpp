// Helpers shared by the stages: the next callee of a list and its argument span, bracket
// groups, parameter substitution, argument taking for built-ins, and brace folding.
#include "utils.hpp"

#include <string>

#include "failure.hpp"

namespace zunta {

std::optional<Callee> find_callee(std::span<const Token> tokens) {
  std::size_t end = 0;
  while (end < tokens.size() && !tokens[end].is_callable()) ++end;
  if (end == tokens.size()) return std::nullopt;

  const Token& called = tokens[end];
  Callee callee;
  callee.end = end;
  if (called.is(TokenKind::Function)) {
    callee.target = called.builtin();
  } else {
    callee.target = UserTarget{std::string(called.text())};
  }

  // Walk leftwards; `depth` goes below 0 inside closed pairs, so only a "(" met at depth 0 is
  // unclosed before the called token. The farthest such bracket wins.
  std::ptrdiff_t depth = 0;
  for (std::size_t i = end; i-- > 0;) {
    const Token& t = tokens[i];
    if (depth == 0) {
      if (t.is_bracket('(')) {
        callee.start = i + 1;
      } else if (t.is_bracket(')')) {
        depth = -1;
      }
    } else if (t.is_bracket('(')) {
      ++depth;
    } else if (t.is_bracket(')')) {
      --depth;
    }
  }
  return callee;
}

std::optional<BracketSpan> find_bracket_group(std::span<const Token> tokens, char open,
                                              char close) {
  std::size_t first = 0;
  while (first < tokens.size() && !tokens[first].is_bracket(open)) ++first;
  if (first == tokens.size()) return std::nullopt;

  std::size_t depth = 1;
  for (std::size_t i = first + 1; i < tokens.size(); ++i) {
    if (tokens[i].is_bracket(open)) {
      ++depth;
    } else if (tokens[i].is_bracket(close) && --depth == 0) {
      return BracketSpan{first, i};
    }
  }
  return std::nullopt;
}

namespace {

constexpr std::string_view kSubstitution = "parameter substitution";

// Appends the arguments at positions `last` down to `first` (both below the argument count),
// that is, in list order. Position p is arguments[count - 1 - p]; reading the run straight from
// the arguments gives what selecting it from the reversed arguments and reversing it back gives,
// without building the reversed list for every substitution.
void append_positions(std::span<const Token> arguments, std::uint64_t first, std::uint64_t last,
                      TokenList& out) {
  const std::uint64_t count = arguments.size();
  for (std::uint64_t i = count - 1 - last; i <= count - 1 - first; ++i) {
    out.push_back(arguments[i]);
  }
}

// The range checks are phrased over the reversed arguments, where a reference selects a
// half-open run [from, to): Full a..=b is [a, b + 1), To n is [n, count), From n is [0, n).
void substitute_range(const ParameterRange& range, std::span<const Token> arguments,
                      TokenList& out) {
  const std::uint64_t count = arguments.size();
  switch (range.kind) {
    case RangeKind::Full: {
      // A start above end + 1 is a reversed run; end + 1 cannot overflow here, since start is
      // above end. An exhausted range starts at end + 1 whatever its start says.
      if (!range.exhausted && range.start > range.end && range.start - range.end > 1) {
        fail_range_check(range.start, range.end + 1, count, kSubstitution);
      }
      // Tested as an index, so an end of 2^64 - 1 needs no one-past-the-end.
      if (range.end >= count) fail_index_check(range.end, count, kSubstitution);
      if (range.exhausted || range.start > range.end) return;
      append_positions(arguments, range.start, range.end, out);
      return;
    }
    case RangeKind::To:
      if (range.start > count) fail_range_check(range.start, count, count, kSubstitution);
      if (range.start < count) append_positions(arguments, range.start, count - 1, out);
      return;
    case RangeKind::From:
      if (range.end > count) fail_range_check(0, range.end, count, kSubstitution);
      if (range.end > 0) append_positions(arguments, 0, range.end - 1, out);
      return;
  }
}

}  // namespace

void append_substituted(TokenList& out, std::span<const Token> tokens,
                        std::span<const Token> arguments) {
  const std::uint64_t count = arguments.size();
  for (const Token& t : tokens) {
    if (t.is(TokenKind::Parameter)) {
      // The common $n that an argument fills, without the general checks.
      const ParameterRange& range = t.range();
      if (range.kind == RangeKind::Full && range.start == range.end && !range.exhausted &&
          range.end < count) {
        out.push_back(arguments[count - 1 - range.end]);
        continue;
      }
      substitute_range(range, arguments, out);
    } else if (t.group_has_parameter()) {
      // Groups nest at most kMaxGroupDepth deep, which bounds this recursion.
      TokenList inner;
      inner.reserve(t.tokens().size());
      append_substituted(inner, t.tokens(), arguments);
      out.push_back(Token::group(std::move(inner)));
    } else {
      // Includes groups without a reference: substituting them would give an equal copy.
      out.push_back(t);
    }
  }
}

TokenList substitute_parameters(std::span<const Token> tokens, std::span<const Token> arguments) {
  TokenList out;
  out.reserve(tokens.size());
  append_substituted(out, tokens, arguments);
  return out;
}

TakenArguments take_arguments(TokenList& list, std::size_t base, std::size_t count) {
  TakenArguments taken;
  for (std::size_t i = 0; i < count; ++i) {
    if (list.size() <= base) {
      // The arguments have just run out, so their debug form is always the empty list.
      fail("Too few arguments in [] where " + std::to_string(count) + " arguments were expected!");
    }
    taken.push(std::move(list.back()));
    list.pop_back();
  }
  return taken;
}

std::vector<double> tokens_to_numbers(std::span<const Token> tokens) {
  std::vector<double> numbers;
  numbers.reserve(tokens.size());
  for (const Token& t : tokens) numbers.push_back(t.is(TokenKind::Value) ? t.number() : 1.0);
  return numbers;
}

TokenList numbers_to_tokens(std::vector<double> numbers) {
  TokenList tokens;
  tokens.reserve(numbers.size());
  for (double n : numbers) tokens.push_back(Token::value(n));
  return tokens;
}

namespace {

// Where folding must stop: the first top-level "{" that never gets its match. When the list
// ends inside a brace, that is the "{" that last took the depth from 0 to 1, since every
// earlier top-level "{" was closed before it. A "}" at top level closes nothing.
std::size_t brace_fold_cutoff(const TokenList& tokens) {
  std::size_t depth = 0;
  std::size_t last_opening = tokens.size();
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].is_bracket('{')) {
      if (depth++ == 0) last_opening = i;
    } else if (tokens[i].is_bracket('}') && depth > 0) {
      --depth;
    }
  }
  return depth == 0 ? tokens.size() : last_opening;
}

// One list of the fold: how many elements it will hold, and the list around it.
struct FoldedList {
  std::size_t size = 0;
  std::size_t outer = 0;
};

// The lists of the fold, so that each is allocated once, at its final size: [0] is the top
// level, then one entry per "{" before the cutoff, in order.
std::vector<FoldedList> folded_lists(const TokenList& tokens, std::size_t cutoff) {
  std::vector<FoldedList> lists(1, FoldedList{tokens.size() - cutoff, 0});
  std::size_t current = 0;  // the innermost list still open
  for (std::size_t i = 0; i < cutoff; ++i) {
    if (tokens[i].is_bracket('{')) {
      lists.push_back(FoldedList{0, current});
      current = lists.size() - 1;
    } else if (tokens[i].is_bracket('}') && current != 0) {
      current = lists[current].outer;
      ++lists[current].size;  // the closed group, in the list around it
    } else {
      ++lists[current].size;
    }
  }
  return lists;
}

}  // namespace

// The repeated "fold the first pair, then look again" gives, before the cutoff, exactly an
// ordinary stack fold: the contents of a matched pair are balanced, so folding them again and
// again folds every inner pair. From the cutoff on nothing is folded. One pass, no recursion,
// so 100,000 nested braces cost no stack (Token::group stops them at its nesting bound).
TokenList group_braces(TokenList tokens) {
  const std::size_t cutoff = brace_fold_cutoff(tokens);
  if (cutoff == 0) return tokens;

  const std::vector<FoldedList> lists = folded_lists(tokens, cutoff);
  std::size_t next_list = 1;
  std::vector<TokenList> open_groups(1);  // [0] is the top level
  open_groups[0].reserve(lists[0].size);
  for (std::size_t i = 0; i < cutoff; ++i) {
    Token& t = tokens[i];
    if (t.is_bracket('{')) {
      open_groups.emplace_back().reserve(lists[next_list++].size);
    } else if (t.is_bracket('}') && open_groups.size() > 1) {
      Token group = Token::group(std::move(open_groups.back()));
      open_groups.pop_back();
      open_groups.back().push_back(std::move(group));
    } else {
      open_groups.back().push_back(std::move(t));
    }
  }
  TokenList& folded = open_groups[0];
  for (std::size_t i = cutoff; i < tokens.size(); ++i) folded.push_back(std::move(tokens[i]));
  return std::move(folded);
}

}  // namespace zunta
