// The parser: a program text into the statements that run it.
//
// `parse_program` runs the lexer's passes over a copy of the text, cuts it into lines, joins the
// lines of each block into one statement text, tells definitions, block definitions and
// expressions apart, and tokenizes every piece of code with the user-function names known at
// that point. The whole text is parsed before anything runs; the table is only read.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "table.hpp"
#include "token.hpp"

namespace zunta {

// One parsed statement. `name` present: a definition (with `alternatives` for a block);
// absent: an expression whose tokens are `body`.
struct Statement {
  std::optional<std::string> name;
  std::optional<Alternatives> alternatives;
  TokenList body;
};

// Applies the text passes to a copy of `text`, splits it into statements and parses them all,
// with the table's names (read only) as the names known at the start.
std::vector<Statement> parse_program(const FunctionTable& table, std::string_view text);

}  // namespace zunta
