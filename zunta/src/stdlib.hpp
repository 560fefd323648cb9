// The built-in library: 20 functions under 27 names.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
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

// std::fmod(second, top). fmod is exact, so for whole numbers below 2^53 it is the integer
// remainder (its sign that of `second`, zero included), which the processor takes far faster.
inline double remainder_of(double second, double top) {
  constexpr double kWholeBound = 0x1p53;
  if (std::fabs(second) < kWholeBound && std::fabs(top) < kWholeBound && top != 0) {
    const auto dividend = static_cast<std::int64_t>(second);
    const auto divisor = static_cast<std::int64_t>(top);
    if (static_cast<double>(dividend) == second && static_cast<double>(divisor) == top) {
      const std::int64_t remainder = dividend % divisor;
      return remainder == 0 ? std::copysign(0.0, second) : static_cast<double>(remainder);
    }
  }
  return std::fmod(second, top);
}

// The rules of the operations on two numbers, shared by the built-ins and by the evaluator, which
// applies them inline to the numbers it holds. `second` is the one written first. The one
// operation on one number, `not`'s, is apply_not: kept apart, it leaves this switch as small as
// the hot loops want it.
inline double apply_value_op(ValueOp op, double second, double top) {
  auto truth = [](bool b) { return b ? 1.0 : 0.0; };
  switch (op) {
    case ValueOp::Add:
      return (0.0 + top) + second;  // starting from +0 makes -0 + -0 come out as +0
    case ValueOp::Sub:
      return second - top;
    case ValueOp::Mul:
      return second * top;
    case ValueOp::Div:
      return second / top;
    case ValueOp::Mod:
      return remainder_of(second, top);
    case ValueOp::Eq:
      return truth(second == top);
    case ValueOp::Or:
      return truth(top != 0 || second != 0);
    case ValueOp::And:
      return truth(top != 0 && second != 0);
    case ValueOp::Greater:
      return truth(second > top);
    case ValueOp::Less:
      return truth(second < top);
    case ValueOp::Not:
    case ValueOp::None:
      break;
  }
  return 0;
}

inline double apply_not(double top) {
  return top == 0 ? 1.0 : 0.0;
}

// Applies `op` to the top of stack[0, depth), whose numbers it replaces by its one result;
// returns the new depth.
inline std::size_t apply_value_op_on(ValueOp op, double* stack, std::size_t depth) {
  if (value_op_operands(op) == 1) [[unlikely]] {
    stack[depth - 1] = apply_not(stack[depth - 1]);
    return depth;
  }
  stack[depth - 2] = apply_value_op(op, stack[depth - 2], stack[depth - 1]);
  return depth - 1;
}

// BuiltinTable: a perfect hash built at compile time; one probe, one compare, no allocation.
std::optional<BuiltinFunction> lookup_builtin(std::string_view name);
// The first name of `fn` in table order ("add" for add and +, ">" for the greater-than test).
std::string_view builtin_name(BuiltinFunction fn);

// The built-in as the language describes it: the argument list in, the list that replaces the
// arguments and the function token out.
TokenList call_builtin(BuiltinFunction fn, TokenList arguments);

}  // namespace zunta
