// The built-in library: 20 functions under 27 names.
#pragma once

#include <optional>
#include <string_view>

#include "token.hpp"

namespace zunta {

namespace builtins {
extern const Builtin sum;
extern const Builtin add;
extern const Builtin sub;
extern const Builtin mul;
extern const Builtin div;
extern const Builtin mod;
extern const Builtin len;
extern const Builtin reverse;
extern const Builtin output;  // OUTPUT
extern const Builtin eq;
extern const Builtin or_;
extern const Builtin not_;
extern const Builtin and_;
extern const Builtin greater;  // >
extern const Builtin less;     // <
extern const Builtin if_;
extern const Builtin expand;
extern const Builtin release;
extern const Builtin axe;
extern const Builtin bundle;
}  // namespace builtins

// BuiltinTable: a perfect hash built at compile time; one probe, one compare, no allocation.
std::optional<BuiltinFunction> lookup_builtin(std::string_view name);
// The first name of `fn` in table order ("add" for add and +, ">" for the greater-than test).
std::string_view builtin_name(BuiltinFunction fn);

// The built-in as the language describes it: the argument list in, the list that replaces the
// arguments and the function token out.
TokenList call_builtin(BuiltinFunction fn, TokenList arguments);

}  // namespace zunta
