// Evaluation as the system runs it (the machine of machine.hpp), the helpers both evaluators
// share so that their user calls fail alike, and the program run.
#include "evaluator.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "failure.hpp"
#include "interrupt.hpp"
#include "limits.hpp"
#include "machine.hpp"

namespace zunta {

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

// A condition holds unless its result begins with the Value 0 (or -0); NaN and every other
// first token make it hold.
bool condition_result_holds(const TokenList& result, std::string_view name) {
  if (result.empty()) fail_index_check(0, 0, "the result of a condition of " + std::string(name));
  const Token& first = result.front();
  return !(first.is(TokenKind::Value) && first.number() == 0.0);
}

void fail_unknown_user_function(std::string_view name) {
  fail_missing_value("no function named " + std::string(name) + " in the function table");
}

void fail_no_alternative_held(std::string_view name) {
  fail_missing_value("an alternative of " + std::string(name) + " that holds");
}

void fail_position_beyond_arguments(std::uint64_t position, std::uint64_t count,
                                    std::string_view name) {
  fail_index_check(position, count, "the arguments of " + std::string(name));
}

TokenList evaluate(const FunctionTable& table, TokenList tokens) {
  // Also keeps every index of the stacks within their 32-bit bookkeeping.
  check_list_size(tokens.size());
  Context ctx(table);
  Machine& machine = ctx.machine(0);
  machine.load(std::move(tokens));
  machine.begin(0, ctx.counter);
  machine.run(ctx);
  TokenList& result = machine.result();
  // A result that fills most of its storage takes it along; a short one is copied, so that the
  // storage stays with the thread's machines for its next evaluation.
  if (result.size() * 2 >= result.capacity()) return std::move(result);
  return TokenList(result.begin(), result.end());
}

ProgramResult run_statements(FunctionTable& table, std::vector<Statement> statements,
                             Evaluator evaluator) {
  ProgramResult result;
  for (Statement& statement : statements) {
    check_interrupt();
    if (!statement.name) {
      result.push_back(evaluator(table, std::move(statement.body)));
      continue;
    }
    // Built whole before the entry is replaced, so a table is never left half-changed.
    Alternatives alternatives;
    if (statement.alternatives) alternatives = std::move(*statement.alternatives);
    alternatives.push_back({TokenList{Token::value(1)}, std::move(statement.body)});
    table.replace(std::move(*statement.name), std::move(alternatives));
  }
  return result;
}

ProgramResult run_program(FunctionTable& table, std::string_view text) {
  restart_interrupt_polls();
  return run_statements(table, parse_program(table, text));
}

}  // namespace zunta
