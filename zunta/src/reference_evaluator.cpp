// The reference evaluator: each step finds the callee and the first bracket group by scanning
// the whole list, and each call works on copies, exactly as the language describes evaluation.
#include "reference_evaluator.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

#include "failure.hpp"
#include "limits.hpp"

namespace zunta {

namespace {

// Where a list stands in a nest of evaluations: how deep, and how many tokens the lists it is
// nested in held at their last check.
struct Level {
  std::size_t depth = 0;
  std::size_t enclosing = 0;
};

TokenList evaluate_at_depth(const FunctionTable& table, TokenList tokens, Level level);

// Every nested evaluation (a bracket group's contents, a user function's condition) passes
// through here, at the `child` level of the list it came from.
TokenList evaluate_nested(const FunctionTable& table, TokenList tokens, Level child) {
  check_evaluation_depth(child.depth);
  return evaluate_at_depth(table, std::move(tokens), child);
}

// Replaces list[first..last], both included, by `replacement`.
void replace_span(TokenList& list, std::size_t first, std::size_t last, TokenList replacement) {
  auto at = list.erase(list.begin() + first, list.begin() + last + 1);
  list.insert(at, std::make_move_iterator(replacement.begin()),
              std::make_move_iterator(replacement.end()));
}

// Removes the tokens at `descending` (unique indices, highest first) from `list`.
void remove_indices(TokenList& list, const std::vector<std::size_t>& descending) {
  if (descending.empty()) return;
  std::size_t next = descending.size();  // the lowest index still to remove
  std::size_t kept = descending.back();
  for (std::size_t i = kept; i < list.size(); ++i) {
    if (next > 0 && descending[next - 1] == i) {
      --next;
    } else {
      list[kept++] = std::move(list[i]);
    }
  }
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(kept), list.end());
}

void append_copies(TokenList& to, const TokenList& from) {
  to.insert(to.end(), from.begin(), from.end());
}

// A condition holds unless its result begins with the Value 0 (or -0); NaN and every other
// first token make it hold.
bool condition_holds(const FunctionTable& table, const std::string& name,
                     const TokenList& condition, const TokenList& arguments, Level child) {
  TokenList substituted = substitute_parameters(condition, arguments);
  // A condition can hold its arguments many times over, and its own calls nest before any of
  // its steps ends: its list is bounded from the start.
  check_list_size(substituted.size(), child.enclosing);
  TokenList result = evaluate_nested(table, std::move(substituted), child);
  return condition_result_holds(result, name);
}

void apply_user_function(const FunctionTable& table, TokenList& list, const std::string& name,
                         std::size_t start, std::size_t end, const TokenList& arguments,
                         Level child) {
  const Alternatives* alternatives = table.lookup(name);
  if (alternatives == nullptr) fail_unknown_user_function(name);

  // Try the alternatives in order; every tried one lends its tokens to the removal scan.
  TokenList tried;
  const TokenList* chosen_body = nullptr;
  for (const Alternative& alternative : *alternatives) {
    append_copies(tried, alternative.condition);
    append_copies(tried, alternative.body);
    if (condition_holds(table, name, alternative.condition, arguments, child)) {
      chosen_body = &alternative.body;
      break;
    }
  }
  // Stored definitions end with a default that always holds; only a table built by hand can
  // lack one.
  if (chosen_body == nullptr) fail_no_alternative_held(name);

  const std::uint64_t count = arguments.size();
  PositionScan scan = dedup_parameter_indices(tried, count);
  std::vector<std::size_t> removals = collect_consumed_slots(scan, start);
  std::sort(removals.begin(), removals.end());
  std::reverse(removals.begin(), removals.end());

  TokenList body = substitute_parameters(*chosen_body, arguments);
  replace_span(list, end, end, std::move(body));

  if (scan.first_beyond) fail_position_beyond_arguments(*scan.first_beyond, count, name);

  // Every removal index lies below `end`, so the body spliced in above moved none of them.
  // Removing them from the highest down keeps the lower ones valid; doing it in one pass over
  // the list keeps a call that consumes many arguments linear.
  remove_indices(list, removals);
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

// `child` is where the evaluations of conditions stand.
void apply_function_at_depth(const FunctionTable& table, TokenList& list, CalleeTarget target,
                             std::size_t start, std::size_t end, TokenList arguments, Level child) {
  if (const BuiltinFunction* builtin = std::get_if<BuiltinFunction>(&target)) {
    (*builtin)->run(arguments, 0);
    replace_span(list, start, end, std::move(arguments));
    return;
  }
  apply_user_function(table, list, std::get<UserTarget>(target).name, start, end, arguments, child);
}

TokenList evaluate_at_depth(const FunctionTable& table, TokenList tokens, Level level) {
  // The list's size at its last check: what a nested evaluation counts it as.
  std::size_t checked_size = tokens.size();
  for (;;) {
    // 1. Nothing callable: done, brackets and all.
    std::optional<Callee> callee = find_callee(tokens);
    if (!callee) return tokens;
    count_evaluation_step();
    const Level child{level.depth + 1, level.enclosing + checked_size};

    // 2. The first "(" with its match is evaluated first, wherever the callee stands.
    if (std::optional<BracketSpan> group = find_bracket_group(tokens, '(', ')')) {
      TokenList inside(tokens.begin() + group->open + 1, tokens.begin() + group->close);
      replace_span(tokens, group->open, group->close,
                   evaluate_nested(table, std::move(inside), child));
    } else {
      // 3. Call the callee with a copy of its argument span.
      TokenList arguments(tokens.begin() + callee->start, tokens.begin() + callee->end);
      apply_function_at_depth(table, tokens, std::move(callee->target), callee->start, callee->end,
                              std::move(arguments), child);
    }
    check_list_size(tokens.size(), level.enclosing);
    checked_size = tokens.size();
  }
}

}  // namespace

TokenList evaluate_reference(const FunctionTable& table, TokenList tokens) {
  check_list_size(tokens.size());
  return evaluate_at_depth(table, std::move(tokens), Level{});
}

void apply_function(const FunctionTable& table, TokenList& list, CalleeTarget target,
                    std::size_t start, std::size_t end, TokenList arguments) {
  apply_function_at_depth(table, list, std::move(target), start, end, std::move(arguments),
                          Level{1, list.size()});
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

}  // namespace zunta
