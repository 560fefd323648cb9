#include "utils.hpp"

#include <string>

#include "failure.hpp"

namespace zunta {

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

}  // namespace zunta
