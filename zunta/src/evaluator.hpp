// Evaluation: rewriting a token list until nothing callable is left, user-function calls,
// and the program run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "parser.hpp"
#include "table.hpp"
#include "token.hpp"
#include "utils.hpp"

namespace zunta {

using ProgramResult = std::vector<TokenList>;

// Rewrites `tokens` until nothing callable is left. It keeps the list as two stacks around the
// leftmost callable token, so each step costs the same however long the list is, and it must
// match `evaluate_reference` (reference_evaluator.hpp) exactly: results, OUTPUT lines,
// failures and their order, and the bounds of limits.hpp (steps, nesting depth, list size),
// which both count at the same points.
TokenList evaluate(const FunctionTable& table, TokenList tokens);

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
