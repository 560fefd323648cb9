// Evaluation: rewriting a token list until nothing callable is left, user-function calls,
// and the program run.
#pragma once

#include <string_view>
#include <vector>

#include "parser.hpp"
#include "table.hpp"
#include "token.hpp"
#include "utils.hpp"

namespace zunta {

using ProgramResult = std::vector<TokenList>;

// Evaluates `tokens` against `table` until no callable token is left.
TokenList evaluate(const FunctionTable& table, TokenList tokens);

// Carries out one call: the callee's arguments are list[start, end), the called token list[end].
void apply_function(const FunctionTable& table, TokenList& list, CalleeTarget target,
                    std::size_t start, std::size_t end, TokenList arguments);

Alternatives clone_alternatives(const Alternatives& alternatives);
ProgramResult run_statements(FunctionTable& table, std::vector<Statement> statements);
// The core's entry point: parses the whole text, then runs its statements in order.
ProgramResult run_program(FunctionTable& table, std::string_view text);

}  // namespace zunta
