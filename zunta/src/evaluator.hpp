// Evaluation: rewriting a token list until nothing callable is left, user-function calls,
// and the program run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "parser.hpp"
#include "table.hpp"
#include "token.hpp"
#include "utils.hpp"

namespace zunta {

using ProgramResult = std::vector<TokenList>;

// Two evaluators with one meaning.
//
// `evaluate` is the one the system uses: it keeps the list as two stacks around the leftmost
// callable token, so each step costs the same however long the list is.
//
// `evaluate_reference` is the language's evaluation steps written out one for one, rescanning
// the whole list at every step and copying every argument span. It is slow by design and is
// the oracle that `evaluate` must match exactly: results, OUTPUT lines, failures and their
// order, and the bounds of limits.hpp (steps, nesting depth, list size), which both count at
// the same points.
TokenList evaluate(const FunctionTable& table, TokenList tokens);
TokenList evaluate_reference(const FunctionTable& table, TokenList tokens);

// Carries out one call the way the reference evaluator does: the callee's arguments are
// list[start, end), the called token list[end], and `arguments` is a copy of those tokens.
// Conditions of user functions are evaluated with `evaluate_reference`.
void apply_function(const FunctionTable& table, TokenList& list, CalleeTarget target,
                    std::size_t start, std::size_t end, TokenList arguments);

// The scan of a user call's tried tokens for the argument positions its references consume:
// only Parameter tokens standing at the top level count, and each position is yielded once.
struct PositionScan {
  std::span<const Token> tried;
  std::size_t cursor = 0;   // next tried token to look at
  std::uint64_t count = 0;  // number of arguments
  // Positions of the reference being read that are still to come, [next, last], all below
  // `count`; empty when next > last.
  std::uint64_t next = 1;
  std::uint64_t last = 0;
  // The first named position at or beyond `count`, the one a call fails on. Such positions are
  // noted, never enumerated, so a range reaching 2^64 - 1 costs no more than its in-range part.
  std::optional<std::uint64_t> first_beyond;
  // Keyed afresh for every scan, like every hashed set of the core.
  std::unordered_set<std::uint64_t, KeyedIndexHash> yielded{0, KeyedIndexHash{next_hash_keys()}};
};

// A fresh scan of `tried` for a call with `count` arguments, with nothing yielded yet.
PositionScan dedup_parameter_indices(std::span<const Token> tried, std::uint64_t count);
// The next position below the argument count that the scan has not yielded before, or none
// when the tried tokens are used up.
std::optional<std::uint64_t> next_consumed_index(PositionScan& scan);
// Runs the scan to its end and gives the list index, start + (count - 1 - position), of each
// position yielded, in the order yielded.
std::vector<std::size_t> collect_consumed_slots(PositionScan& scan, std::size_t start);

// Shared by both evaluators, so that their user calls fail alike.

// The positions a range names for removal, as the inclusive run [first, last]; none for an
// exhausted range or a Full range whose start is above its end. A From n names exactly the
// n positions it inserts; a To in a call without arguments names nothing.
struct NamedPositions {
  bool any = false;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};
NamedPositions named_positions(const ParameterRange& range, std::uint64_t count);

// Whether a condition's evaluated result lets its alternative hold; fails on an empty result.
bool condition_result_holds(const TokenList& result, std::string_view name);
[[noreturn]] void fail_unknown_user_function(std::string_view name);
[[noreturn]] void fail_no_alternative_held(std::string_view name);
[[noreturn]] void fail_position_beyond_arguments(std::uint64_t position, std::uint64_t count,
                                                 std::string_view name);

// Runs parsed statements in order: definitions replace table entries, expressions are
// evaluated and their remaining tokens collected, one list per expression.
// `evaluator` is `evaluate` everywhere but in the tests that hold it against the reference.
using Evaluator = TokenList (*)(const FunctionTable& table, TokenList tokens);
ProgramResult run_statements(FunctionTable& table, std::vector<Statement> statements,
                             Evaluator evaluator = evaluate);
// The core's entry point: parses the whole text, then runs its statements in order.
ProgramResult run_program(FunctionTable& table, std::string_view text);

}  // namespace zunta
