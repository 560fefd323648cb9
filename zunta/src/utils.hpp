// Helpers shared by the stages: spans of calls and brackets, parameter substitution, argument
// taking, brace folding.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "token.hpp"

namespace zunta {

struct UserTarget {
  std::string name;
};
using CalleeTarget = std::variant<UserTarget, BuiltinFunction>;

// The next call in a list: arguments are [start, end), the called token is at end.
struct Callee {
  std::size_t start = 0;
  std::size_t end = 0;
  CalleeTarget target;
};

struct BracketSpan {
  std::size_t open = 0;
  std::size_t close = 0;
};

// The leftmost Function or Container token and the start of its argument span.
std::optional<Callee> find_callee(std::span<const Token> tokens);
// The first `open` bracket of the list and its matching `close` bracket, if it has one.
std::optional<BracketSpan> find_bracket_group(std::span<const Token> tokens, char open, char close);

// `tokens` with every Parameter replaced by the arguments it selects, inside groups too.
TokenList substitute_parameters(std::span<const Token> tokens, std::span<const Token> arguments);
// The same substitution, appended to `out`.
void append_substituted(TokenList& out, std::span<const Token> tokens,
                        std::span<const Token> arguments);

// Up to three operands taken off the top of an argument list, top first. No heap allocation.
class TakenArguments {
 public:
  std::size_t size() const { return count_; }
  const Token& operator[](std::size_t i) const { return tokens_[i]; }
  Token& operator[](std::size_t i) { return tokens_[i]; }
  void push(Token t) { tokens_[count_++] = std::move(t); }

 private:
  std::array<Token, 3> tokens_;
  std::size_t count_ = 0;
};

// Removes `count` (at most 3) tokens from the end of list[base..] and returns them, top first.
// Fails with "Too few arguments in [] where <count> arguments were expected!" when the
// arguments run out.
TakenArguments take_arguments(TokenList& list, std::size_t base, std::size_t count);

// A Value gives its number, any other token 1.0.
std::vector<double> tokens_to_numbers(std::span<const Token> tokens);
TokenList numbers_to_tokens(std::vector<double> numbers);

// Folds brace tokens into Group tokens: the first "{" and its matching "}" become one group
// (folded the same way inside), repeatedly, until no "{" is left or the first one left has no
// matching "}".
TokenList group_braces(TokenList tokens);

}  // namespace zunta
