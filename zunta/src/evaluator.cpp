#include "evaluator.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

#include "failure.hpp"

namespace zunta {

namespace {

// Every nested evaluation (a bracket group's contents, a user function's condition) passes
// through here, so a bound on nesting depth belongs in this one place.
TokenList evaluate_nested(const FunctionTable& table, TokenList tokens) {
  return evaluate_reference(table, std::move(tokens));
}

// Replaces list[first..last], both included, by `replacement`.
void replace_span(TokenList& list, std::size_t first, std::size_t last, TokenList replacement) {
  auto at = list.erase(list.begin() + first, list.begin() + last + 1);
  list.insert(at, std::make_move_iterator(replacement.begin()),
              std::make_move_iterator(replacement.end()));
}

void append_copies(TokenList& to, const TokenList& from) {
  to.insert(to.end(), from.begin(), from.end());
}

// A condition holds unless its result begins with the Value 0 (or -0); NaN and every other
// first token make it hold.
bool condition_holds(const FunctionTable& table, const std::string& name,
                     const TokenList& condition, const TokenList& arguments) {
  TokenList result = evaluate_nested(table, substitute_parameters(condition, arguments));
  if (result.empty()) fail_index_check(0, 0, "the result of a condition of " + name);
  const Token& first = result.front();
  return !(first.is(TokenKind::Value) && first.number() == 0.0);
}

void apply_user_function(const FunctionTable& table, TokenList& list, const std::string& name,
                         std::size_t start, std::size_t end, const TokenList& arguments) {
  const Alternatives* alternatives = table.lookup(name);
  if (alternatives == nullptr) {
    fail_missing_value("no function named " + name + " in the function table");
  }

  // Try the alternatives in order; every tried one lends its tokens to the removal scan.
  TokenList tried;
  const TokenList* chosen_body = nullptr;
  for (const Alternative& alternative : *alternatives) {
    append_copies(tried, alternative.condition);
    append_copies(tried, alternative.body);
    if (condition_holds(table, name, alternative.condition, arguments)) {
      chosen_body = &alternative.body;
      break;
    }
  }
  // Stored definitions end with a default that always holds; only a table built by hand can
  // lack one.
  if (chosen_body == nullptr) fail_missing_value("an alternative of " + name + " that holds");

  const std::uint64_t count = arguments.size();
  PositionScan scan = dedup_parameter_indices(tried, count);
  std::vector<std::size_t> removals = collect_consumed_slots(scan, start);
  std::sort(removals.begin(), removals.end());
  std::reverse(removals.begin(), removals.end());

  TokenList body = substitute_parameters(*chosen_body, arguments);
  replace_span(list, end, end, std::move(body));

  if (scan.first_beyond) fail_index_check(*scan.first_beyond, count, "the arguments of " + name);

  // Every removal index lies below `end`, so the body spliced in above moved none of them, and
  // going from the highest down keeps the lower ones valid.
  for (std::size_t index : removals) list.erase(list.begin() + index);
}

// The positions a range names for removal, as the inclusive run [first, last]; none for an
// exhausted range or a Full range whose start is above its end. A From n names exactly the
// n positions it inserts; a To in a call without arguments names nothing.
struct NamedPositions {
  bool any = false;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

NamedPositions named_positions(const ParameterRange& range, std::uint64_t count) {
  switch (range.kind) {
    case RangeKind::Full:
      if (range.exhausted || range.start > range.end) return {};
      return {true, range.start, range.end};
    case RangeKind::To:
      if (range.start >= count) return {};
      return {true, range.start, count - 1};
    case RangeKind::From:
      if (range.end == 0) return {};
      return {true, 0, range.end - 1};
  }
  return {};
}

// Loads the in-range part of `range` into the scan and notes its first position beyond the
// arguments, without walking the positions out there.
void load_range(PositionScan& scan, const ParameterRange& range) {
  NamedPositions named = named_positions(range, scan.count);
  if (!named.any) return;
  if (named.last >= scan.count) {
    if (!scan.first_beyond) scan.first_beyond = std::max(named.first, scan.count);
    if (named.first >= scan.count) return;
    named.last = scan.count - 1;
  }
  scan.next = named.first;
  scan.last = named.last;
}

}  // namespace

TokenList evaluate(const FunctionTable& table, TokenList tokens) {
  return evaluate_reference(table, std::move(tokens));
}

TokenList evaluate_reference(const FunctionTable& table, TokenList tokens) {
  for (;;) {
    // 1. Nothing callable: done, brackets and all.
    std::optional<Callee> callee = find_callee(tokens);
    if (!callee) return tokens;

    // 2. The first "(" with its match is evaluated first, wherever the callee stands.
    if (std::optional<BracketSpan> group = find_bracket_group(tokens, '(', ')')) {
      TokenList inside(tokens.begin() + group->open + 1, tokens.begin() + group->close);
      replace_span(tokens, group->open, group->close, evaluate_nested(table, std::move(inside)));
      continue;
    }

    // 3. Call the callee with a copy of its argument span.
    TokenList arguments(tokens.begin() + callee->start, tokens.begin() + callee->end);
    apply_function(table, tokens, std::move(callee->target), callee->start, callee->end,
                   std::move(arguments));
  }
}

void apply_function(const FunctionTable& table, TokenList& list, CalleeTarget target,
                    std::size_t start, std::size_t end, TokenList arguments) {
  if (const BuiltinFunction* builtin = std::get_if<BuiltinFunction>(&target)) {
    (*builtin)(arguments, 0);
    replace_span(list, start, end, std::move(arguments));
    return;
  }
  apply_user_function(table, list, std::get<UserTarget>(target).name, start, end, arguments);
}

PositionScan dedup_parameter_indices(std::span<const Token> tried, std::uint64_t count) {
  PositionScan scan;
  scan.tried = tried;
  scan.count = count;
  return scan;
}

std::optional<std::uint64_t> next_consumed_index(PositionScan& scan) {
  for (;;) {
    while (scan.next <= scan.last) {
      const std::uint64_t position = scan.next++;
      if (scan.yielded.insert(position).second) return position;
    }
    // The current run is used up; load the next top-level reference.
    while (scan.cursor < scan.tried.size() && !scan.tried[scan.cursor].is(TokenKind::Parameter)) {
      ++scan.cursor;
    }
    if (scan.cursor == scan.tried.size()) return std::nullopt;
    scan.next = 1;
    scan.last = 0;
    load_range(scan, scan.tried[scan.cursor++].range());
  }
}

std::vector<std::size_t> collect_consumed_slots(PositionScan& scan, std::size_t start) {
  std::vector<std::size_t> slots;
  while (std::optional<std::uint64_t> position = next_consumed_index(scan)) {
    slots.push_back(start + static_cast<std::size_t>(scan.count - 1 - *position));
  }
  return slots;
}

Alternatives clone_alternatives(const Alternatives& alternatives) {
  Alternatives copies;
  copies.reserve(alternatives.size());
  for (const Alternative& alternative : alternatives) {
    copies.push_back({clone_tokens(alternative.condition), clone_tokens(alternative.body)});
  }
  return copies;
}

ProgramResult run_statements(FunctionTable& table, std::vector<Statement> statements) {
  ProgramResult result;
  for (Statement& statement : statements) {
    if (!statement.name) {
      result.push_back(evaluate(table, std::move(statement.body)));
      continue;
    }
    // Built whole before the entry is replaced, so a table is never left half-changed.
    Alternatives alternatives;
    if (statement.alternatives) alternatives = clone_alternatives(*statement.alternatives);
    alternatives.push_back({TokenList{Token::value(1)}, std::move(statement.body)});
    table.replace(std::move(*statement.name), std::move(alternatives));
  }
  return result;
}

ProgramResult run_program(FunctionTable& table, std::string_view text) {
  return run_statements(table, parse_program(table, text));
}

}  // namespace zunta
