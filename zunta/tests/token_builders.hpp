// Short builders for the tokens that the core's tests write out by hand.
#pragma once

#include <cstdint>
#include <string>

#include "failure.hpp"
#include "token.hpp"

namespace zunta::test {

inline Token V(double n) {
  return Token::value(n);
}
inline Token A(std::string text) {
  return Token::atom(std::move(text));
}
inline Token Ch(char32_t c) {
  return Token::character(c);
}
inline Token S(char bracket) {
  return Token::special(bracket);
}
inline Token C(std::string name) {
  return Token::container(std::move(name));
}
inline Token CL(std::string name) {
  return Token::container_literal(std::move(name));
}
inline Token G(TokenList tokens) {
  return Token::group(std::move(tokens));
}
inline Token F(BuiltinFunction fn) {
  return Token::function(fn);
}
inline Token FL(BuiltinFunction fn) {
  return Token::function_literal(fn);
}
inline Token P(ParameterRange range) {
  return Token::parameter(range);
}
// $n.
inline Token P(std::uint64_t n) {
  return P(ParameterRange::full(n, n));
}
// $a..b: start b, end a.
inline Token P(std::uint64_t a, std::uint64_t b) {
  return P(ParameterRange::full(b, a));
}
// $..n and $n..
inline Token To(std::uint64_t n) {
  return P(ParameterRange::to(n));
}
inline Token From(std::uint64_t n) {
  return P(ParameterRange::from(n));
}

// The message of the Failure that `run` raises, or "no failure".
template <typename Run>
std::string failure_of(Run run) {
  try {
    run();
  } catch (const Failure& failure) {
    return failure.message();
  }
  return "no failure";
}

}  // namespace zunta::test
