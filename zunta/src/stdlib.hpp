// The built-in library: 20 functions under 27 names.
#pragma once

#include <optional>
#include <string_view>

#include "token.hpp"

namespace zunta {

namespace builtins {
void sum(TokenList& list, std::size_t base);
void add(TokenList& list, std::size_t base);
void sub(TokenList& list, std::size_t base);
void mul(TokenList& list, std::size_t base);
void div(TokenList& list, std::size_t base);
void mod(TokenList& list, std::size_t base);
void len(TokenList& list, std::size_t base);
void reverse(TokenList& list, std::size_t base);
void output(TokenList& list, std::size_t base);  // OUTPUT
void eq(TokenList& list, std::size_t base);
void or_(TokenList& list, std::size_t base);
void not_(TokenList& list, std::size_t base);
void and_(TokenList& list, std::size_t base);
void greater(TokenList& list, std::size_t base);  // >
void less(TokenList& list, std::size_t base);     // <
void if_(TokenList& list, std::size_t base);
void expand(TokenList& list, std::size_t base);
void release(TokenList& list, std::size_t base);
void axe(TokenList& list, std::size_t base);
void bundle(TokenList& list, std::size_t base);
}  // namespace builtins

// BuiltinTable: a perfect hash built at compile time; one probe, one compare, no allocation.
std::optional<BuiltinFunction> lookup_builtin(std::string_view name);
// The first name of `fn` in table order ("add" for add and +, ">" for the greater-than test).
std::string_view builtin_name(BuiltinFunction fn);

// What a two-operand built-in leaves when both operands are Values (`second` written first):
// the one number it appends, or none for a built-in that is not of that kind. An evaluator may
// use it to skip the argument list; the built-ins compute their results with it too.
std::optional<double> apply_to_values(BuiltinFunction fn, double second, double top);

// The built-in as the language describes it: the argument list in, the list that replaces the
// arguments and the function token out.
TokenList call_builtin(BuiltinFunction fn, TokenList arguments);

}  // namespace zunta
