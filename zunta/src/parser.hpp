// Statement splitting, statement parsing, word classification and tokenizing.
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
