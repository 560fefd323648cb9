// The machine's calls answered or run on numbers alone, with the events the general path would
// take, in its order: a condition's helper that computes on numbers, loops written as tail
// recursion, and recursion whose frames hold numbers only.
#include <algorithm>
#include <cstdint>
#include <iterator>

#include "machine.hpp"
#include "stdlib.hpp"

namespace zunta {

double run_arithmetic_steps(const Plan& plan, const double* arguments, double* results) {
  auto operand = [&](const Step& step) {
    return step.kind == Step::Kind::Push ? step.token.number() : arguments[step.slot];
  };
  // In the order of Step::Run. Two operands and their operation are one step, as the frames
  // take them. An arithmetic plan holds no other kinds of steps than these (note_arithmetic).
  static constexpr void* kRun[] = {
      &&push,  &&argument,    &&push_starts_op, &&argument_starts_op,
      &&other, &&call_on_top, &&other,          &&other,
      &&other, &&other,       &&other,
  };
  static_assert(std::size(kRun) == static_cast<std::size_t>(Step::Run::Choose) + 1);
  const Step* step = plan.steps.data();
  const Step* const end = step + plan.size;
  double* top = results;
#define NEXT_STEP()                                  \
  do {                                               \
    if (step == end) return results[0];              \
    goto* kRun[static_cast<std::size_t>(step->run)]; \
  } while (false)
  NEXT_STEP();
push:
  *top++ = step->token.number();
  ++step;
  NEXT_STEP();
argument:
  *top++ = arguments[step->slot];
  ++step;
  NEXT_STEP();
push_starts_op:
  *top++ = apply_value_op(step->op, step->token.number(), operand(step[1]));
  step += 3;
  NEXT_STEP();
argument_starts_op:
  *top++ = apply_value_op(step->op, arguments[step->slot], operand(step[1]));
  step += 3;
  NEXT_STEP();
call_on_top:
  top = results + apply_value_op_on(step->op, results, static_cast<std::size_t>(top - results));
  ++step;
  NEXT_STEP();
other:
  return results[0];
#undef NEXT_STEP
}

namespace {

// The numbers in the slots of `plan`, read through number_at(position, number): false when one
// is not there or not a number.
template <class NumberAt>
bool numbers_of(const Plan& plan, NumberAt number_at, double* numbers) {
  for (std::size_t i = 0; i < plan.slots.size(); ++i) {
    if (!number_at(plan.slots[i], numbers[i])) return false;
  }
  return true;
}

// The alternative of `function` that a call chooses when its arguments are numbers, read
// through number_at as numbers_of reads them; `tried` counts the alternatives tried, that one
// included. A condition that is not arithmetic is answered by other(plan, holds), when it can
// answer it. Null when a condition before it needs more than that, or none holds.
template <class NumberAt, class Other>
const AlternativePlan* choose_on_numbers(const FunctionPlan& function, NumberAt number_at,
                                         std::size_t& tried, Other other) {
  double numbers[kMostArithmeticSteps];
  double results[kMostArithmeticSteps];
  tried = 0;
  for (const AlternativePlan& plan : function.alternatives) {
    ++tried;
    bool holds = plan.constant_holds;
    if (plan.condition_kind != AlternativePlan::Condition::Constant) {
      if (!plan.condition.arithmetic) {
        if (!other(plan, holds)) return nullptr;
      } else if (!numbers_of(plan.condition, number_at, numbers)) {
        return nullptr;
      } else {
        holds = run_arithmetic(plan.condition, numbers, results) != 0.0;
      }
    }
    if (holds) return &plan;
  }
  return nullptr;
}

template <class NumberAt>
const AlternativePlan* choose_on_numbers(const FunctionPlan& function, NumberAt number_at,
                                         std::size_t& tried) {
  return choose_on_numbers(function, number_at, tried,
                           [](const AlternativePlan&, bool&) { return false; });
}

// Whether `function` chooses on numbers in a run on numbers: by conditions on numbers, or by
// helpers that answer on numbers (FunctionPlan::conditions_on_helpers).
bool chooses_on_numbers(Context& ctx, const FunctionPlan& function) {
  if (function.conditions_on_numbers) return true;
  if (!function.conditions_on_helpers) return false;
  for (const AlternativePlan& plan : function.alternatives) {
    if (plan.condition_kind != AlternativePlan::Condition::UserCall) continue;
    const Step& call = plan.condition.steps[plan.call_at];
    if (call.callee == nullptr) call.callee = ctx.cache.lookup(call.token);
    if (call.callee == nullptr || !call.callee->answers_on_numbers) return false;
  }
  return true;
}

// Whether every user function that `plan`'s steps call, and its choice's branches', chooses on
// numbers (chooses_on_numbers).
bool calls_choose_on_numbers(Context& ctx, const Plan& plan) {
  for (const Step& step : plan.steps) {
    if (step.kind != Step::Kind::CallUser) continue;
    if (step.callee == nullptr) step.callee = ctx.cache.lookup(step.token);
    if (step.callee == nullptr || !chooses_on_numbers(ctx, *step.callee)) return false;
  }
  return plan.choice == nullptr || (calls_choose_on_numbers(ctx, plan.choice->branches[0]) &&
                                    calls_choose_on_numbers(ctx, plan.choice->branches[1]));
}

// The tokens a tried condition's list starts with, which its first check counts.
std::size_t condition_list_size(const AlternativePlan& plan) {
  return plan.condition_kind == AlternativePlan::Condition::Constant ? plan.constant_size
                                                                     : plan.condition.steps.size();
}

// Whether a call that chose `plan`, its top `count` arguments numbers, can go on as a tail call
// (Machine::run_tail_calls): its body computes on those numbers and then calls a user function,
// and the call consumes them all.
bool continues_tail_calls(const AlternativePlan& plan, std::size_t count) {
  return plan.tail_prefix.arithmetic && !plan.body_keeps_arguments && plan.removal.top_only &&
         plan.removal.farthest == count && plan.tail_prefix.reach <= count;
}

// The events of the conditions that a call on numbers tried (choose_on_numbers), as
// condition_holds takes them, in lists nested in `enclosing` tokens: each one's check and its
// number steps. Their depth is that of the run's first call, which passed it.
[[gnu::always_inline]] inline void take_conditions_on_numbers(Context& ctx,
                                                              const FunctionPlan& function,
                                                              std::size_t tried,
                                                              std::size_t enclosing) {
  for (std::size_t i = 0; i < tried; ++i) {
    const AlternativePlan& plan = function.alternatives[i];
    ctx.counter.check_list_size(condition_list_size(plan), enclosing);
    ctx.counter.count_number_steps(plan.condition.operations);
  }
}

// The alternative that the helper of a condition "operands, then a user call" chooses on the
// nested list's `operands` numbers (read through number_at), when it takes only top ones and does
// not leave them as they were: null otherwise.
template <class NumberAt>
const AlternativePlan* choose_helper_body(const FunctionPlan& helper, NumberAt number_at,
                                          std::size_t operands, std::size_t& tried) {
  const AlternativePlan* chosen = choose_on_numbers(helper, number_at, tried);
  if (chosen == nullptr || chosen->body_keeps_arguments || !chosen->removal.top_only ||
      chosen->removal.farthest > operands) {
    return nullptr;
  }
  return chosen;
}

}  // namespace

inline Machine::HelperAnswer Machine::helper_answer(const AlternativePlan& plan,
                                                    const FunctionPlan& helper, std::size_t tried,
                                                    const AlternativePlan& chosen) {
  const std::uint32_t list = plan.condition.size;
  return {&helper, static_cast<std::uint32_t>(tried), list,
          static_cast<std::uint32_t>(list - 1 - chosen.removal.farthest + chosen.body.size),
          chosen.body.operations + plan.after_call_operations};
}

// What a helper's answer stands for, as evaluate_condition and call_condition_on_values take it
// from tokens, after the condition's own check: its list's one step, the helper's call, with
// its conditions' checks and number steps, and the check and number steps of its body, then
// the number steps of the arithmetic after the call, whose tokens wait in the list meanwhile.
// The depth of the condition's list is that of the run's first call's conditions, which passed
// its check; that of the helper's conditions, one more, is checked.
[[gnu::always_inline]] inline void Machine::take_helper_answer(Context& ctx,
                                                               const HelperAnswer& answer,
                                                               std::size_t enclosing) const {
  ctx.counter.count_step();
  for (std::size_t i = 0; i < answer.tried; ++i) {
    const AlternativePlan& plan = answer.helper->alternatives[i];
    ctx.counter.check_list_size(condition_list_size(plan), enclosing + answer.list);
    check_evaluation_depth(depth_ + 2);
    ctx.counter.count_number_steps(plan.condition.operations);
  }
  ctx.counter.check_list_size(answer.placed, enclosing);
  ctx.counter.count_number_steps(answer.operations);
}

namespace {

// The number that a UserCall condition's arithmetic after its call leaves, on the one number
// `result` the helper left, its arguments read through argument(position, number): false when
// one is not a number.
template <class Argument>
bool number_after_call(const AlternativePlan& plan, double result, Argument argument,
                       double& number) {
  const Plan& condition = plan.condition;
  double stack[kMostArithmeticSteps];  // arithmetic_on_one bounds the depth
  std::size_t depth = 0;
  stack[depth++] = result;
  for (std::uint32_t at = plan.call_at + 1; at < condition.size; ++at) {
    const Step& step = condition.steps[at];
    if (step.kind == Step::Kind::Argument) {
      if (!argument(condition.slots[step.slot], stack[depth])) return false;
      ++depth;
    } else if (step.kind == Step::Kind::Push) {
      stack[depth++] = step.token.number();
    } else {
      depth = apply_value_op_on(step.token.builtin()->on_values, stack, depth);
    }
  }
  number = stack[0];
  return true;
}

}  // namespace

// A condition "operands, then a user call" (all there, none a round bracket) whose callee needs
// nothing evaluated to answer: the alternatives it tries up to the one that holds have
// conditions that are constant or arithmetic on the operands, and that one's body, taking only
// top operands, is arithmetic on them, calls nothing, or computes on numbers with calls of such
// helpers of its own (body_on_numbers). The nested evaluation would take the call's step, those
// of the conditions and those of the body; they are taken here in the same order and with the
// same checks (those of first_call, call_function, run_frame and finish_number_body one level
// down), from the operands where they stand. Arithmetic after the call takes the one number
// that the helper leaves of the list: the body computes it or only pushes it. Returns false,
// having done nothing, for any other callee.
bool Machine::call_condition_on_values(Context& ctx, const AlternativePlan& plan, std::size_t start,
                                       std::size_t count, bool& holds) {
  constexpr std::size_t kMostOperands = 4;
  const Plan& condition = plan.condition;
  const std::size_t operands = plan.call_at;
  if (operands > kMostOperands) return false;
  const Step& call = condition.steps[operands];
  if (call.callee == nullptr) call.callee = ctx.cache.lookup(call.token);
  if (call.callee == nullptr) return false;
  // The nested list's tokens before the call, in list order.
  const Token* list[kMostOperands];
  const Token* arguments_end = left_.data() + start + count;
  for (std::size_t i = 0; i < operands; ++i) {
    const Step& step = condition.steps[i];
    list[i] = step.kind == Step::Kind::Argument
                  ? &argument_at(arguments_end, condition.slots[step.slot])
                  : &step.token;
  }
  // $position of the call in the nested list, when it is a number.
  auto number_at = [&](std::uint64_t position, double& number) {
    if (position >= operands) return false;
    const Token& t = *list[operands - 1 - position];
    if (!t.is(TokenKind::Value)) return false;
    number = t.number();
    return true;
  };
  std::size_t tried = 0;
  const AlternativePlan* chosen = choose_helper_body(*call.callee, number_at, operands, tried);
  if (chosen == nullptr) return false;
  const Plan& body = chosen->body;
  const std::size_t kept = operands - chosen->removal.farthest;
  // The first token the nested evaluation leaves.
  const Token* first = kept > 0 ? list[0] : nullptr;
  double first_number = 0;
  const std::size_t enclosing = enclosing_for_nested();
  BodyOnNumbers& framed = body_on_numbers_;
  framed.used = 0;
  if (body.arithmetic) {
    double numbers[kMostArithmeticSteps];
    double results[kMostArithmeticSteps];
    if (!numbers_of(body, number_at, numbers)) return false;
    first_number = run_arithmetic(body, numbers, results);
  } else if (body.calls) {
    // A body that calls helpers of its own, run as its frame would run it.
    double arguments[kMostOperands];  // in list order
    for (std::size_t i = 0; i < operands; ++i) {
      if (!number_at(operands - 1 - i, arguments[i])) return false;
    }
    if (!ctx.counter.fits(operands, enclosing) ||
        !body_on_numbers(ctx, body, arguments, operands, kept, enclosing, framed)) {
      return false;
    }
    first = nullptr;
    first_number = framed.first;
  } else if (!body.compiled || body.reach > operands || (first == nullptr && body.size == 0)) {
    return false;
  } else if (first == nullptr) {
    const Step& step = body.steps[0];
    first = step.kind == Step::Kind::Argument ? list[operands - 1 - body.slots[step.slot]]
                                              : &step.token;
  }
  if (operands + 1 < condition.size) {
    // Arithmetic after the call, on the helper's one number.
    if (kept > 0 ||
        (body.arithmetic ? body.results != 1
                         : body.calls || body.size != 1 || !first->is(TokenKind::Value))) {
      return false;
    }
    const double result = body.arithmetic ? first_number : first->number();
    auto argument = [&](std::uint64_t position, double& number) {
      const Token& t = argument_at(arguments_end, position);
      if (!t.is(TokenKind::Value)) return false;
      number = t.number();
      return true;
    };
    if (!number_after_call(plan, result, argument, first_number)) return false;
    first = nullptr;
  }
  // What the nested evaluation would check and count.
  take_helper_answer(ctx, helper_answer(plan, *call.callee, tried, *chosen), enclosing);
  framed.replay(ctx);
  holds = first == nullptr ? first_number != 0.0
                           : !(first->is(TokenKind::Value) && first->number() == 0.0);
  return true;
}

// Runs a called body `body` that calls helpers, on the numbers of a nested evaluation's list
// (`arguments`, in list order, `count` of them), of which the first `kept` stay below it: as its
// frame would run it, one level down in lists of `enclosing` tokens. Its steps push numbers,
// apply built-ins with an operation on numbers, and call helpers that answer by
// arithmetic conditions and an arithmetic body (as call_condition_on_values asks of its
// callee). What the nested evaluation would count and check goes into `out` in its order,
// to be replayed once the whole body is known to run so; the depth checks of the helpers'
// conditions are those the body's own call passed. Returns false for any other body.
bool Machine::body_on_numbers(Context& ctx, const Plan& body, const double* arguments,
                              std::size_t count, std::size_t kept, std::size_t enclosing,
                              BodyOnNumbers& out) {
  if (!body.compiled || body.reach > count || body.groups) return false;
  // The list's numbers, in list order.
  double stack[kMostArithmeticSteps];
  std::size_t depth = 0;
  for (; depth < kept; ++depth) stack[depth] = arguments[depth];
  std::size_t checked = kept + body.size;  // as its call's step left it
  std::size_t remaining = body.size;       // the frame's tokens
  auto push = [&](double number) {
    if (depth == kMostArithmeticSteps) return false;
    stack[depth++] = number;
    return true;
  };
  auto operand = [&](const Step& step, double& number) {
    if (step.kind == Step::Kind::Argument) {
      number = arguments[count - 1 - body.slots[step.slot]];
      return true;
    }
    if (step.kind != Step::Kind::Push || !step.token.is(TokenKind::Value)) return false;
    number = step.token.number();
    return true;
  };
  for (std::uint32_t at = 0; at < body.size; ++at) {
    const Step& step = body.steps[at];
    double number = 0;
    switch (step.run) {
      case Step::Run::Push:
      case Step::Run::Argument:
        if (!operand(step, number) || !push(number)) return false;
        --remaining;
        continue;
      case Step::Run::PushStartsOp:
      case Step::Run::ArgumentStartsOp: {
        double second = 0;
        if (!operand(step, number) || !operand(body.steps[at + 1], second)) return false;
        if (!out.add(BodyOnNumbers::kNumberStep) ||
            !push(apply_value_op(step.op, number, second))) {
          return false;
        }
        at += 2;
        remaining -= 3;
        checked -= 2;
        continue;
      }
      case Step::Run::CallOnTop:
        if (depth < value_op_operands(step.op) || !out.add(BodyOnNumbers::kNumberStep)) {
          return false;
        }
        depth = apply_value_op_on(step.op, stack, depth);
        --remaining;
        checked -= value_op_operands(step.op);
        continue;
      case Step::Run::Call:
        if (step.kind != Step::Kind::CallUser) return false;
        break;
      default:
        return false;
    }
    // A helper's call: its step, its conditions, its arithmetic body.
    --remaining;
    if (!out.add(BodyOnNumbers::kStep)) return false;
    if (step.callee == nullptr) step.callee = ctx.cache.lookup(step.token);
    if (step.callee == nullptr || !step.callee->on_numbers) return false;
    // $position of the helper's call: the numbers on top of the list.
    auto number_at = [&](std::uint64_t position, double& number) {
      if (position >= depth) return false;
      number = stack[depth - 1 - position];
      return true;
    };
    std::size_t tried = 0;
    const AlternativePlan* chosen = choose_on_numbers(*step.callee, number_at, tried);
    double numbers[kMostArithmeticSteps];
    double results[kMostArithmeticSteps];
    if (chosen == nullptr || chosen->body_keeps_arguments || !chosen->removal.top_only ||
        chosen->removal.farthest > depth || !chosen->body.arithmetic ||
        !numbers_of(chosen->body, number_at, numbers)) {
      return false;
    }
    for (std::size_t i = 0; i < tried; ++i) {
      const AlternativePlan& plan = step.callee->alternatives[i];
      if (!out.add(BodyOnNumbers::kCheck, condition_list_size(plan), enclosing + checked)) {
        return false;
      }
      for (std::uint32_t k = 0; k < plan.condition.operations; ++k) {
        if (!out.add(BodyOnNumbers::kNumberStep)) return false;
      }
    }
    const Plan& called = chosen->body;
    run_arithmetic(called, numbers, results);
    depth -= chosen->removal.farthest;
    checked = depth + remaining + called.size;
    if (!out.add(BodyOnNumbers::kCheck, checked, enclosing)) return false;
    for (std::uint32_t k = 0; k < called.operations; ++k) {
      if (!out.add(BodyOnNumbers::kNumberStep)) return false;
    }
    for (std::uint32_t k = 0; k < called.results; ++k) {
      if (!push(results[k])) return false;
    }
    checked -= called.size - called.results;
  }
  // An empty result fails the condition: the nested evaluation says how.
  if (depth == 0) return false;
  out.first = stack[0];
  return true;
}

void Machine::BodyOnNumbers::replay(Context& ctx) const {
  for (std::size_t i = 0; i < used; ++i) {
    const Event& event = events[i];
    switch (event.kind) {
      case kStep:
        ctx.counter.count_step();
        break;
      case kNumberStep:
        ctx.counter.count_number_step();
        break;
      case kCheck:
        ctx.counter.check_list_size(event.size, event.enclosing);
        break;
    }
  }
}

// A call, arguments left[start..] of which it consumes the top ones, that chose `first`, a body
// computing on numbers and then calling a user function: a loop written as tail recursion.
// The calls run one after another on the numbers for as long as each chooses such a body from
// its numbers alone, with each call's removal, the check at the end of its step, its body's
// number steps, the step of its last call and that call's conditions as the frames would take
// them, and no token made. The first call that chooses otherwise gets its arguments as tokens
// and runs as any call, and its step's end is the caller's. Returns false, having done
// nothing, unless the consumed arguments are numbers, the arithmetic reads no others, and
// nothing would stop the frames from taking number steps.
bool Machine::run_tail_calls(Context& ctx, const AlternativePlan& first, std::size_t start,
                             std::size_t count) {
  std::size_t n = first.removal.farthest;
  if (n > count || n > kMostArithmeticSteps || !continues_tail_calls(first, n) || unchecked_ ||
      group_pending()) {
    return false;
  }
  double arguments[kMostArithmeticSteps];  // in list order
  const Token* top = std::to_address(left_.end());
  for (std::size_t i = 0; i < n; ++i) {
    const Token& t = top[static_cast<std::ptrdiff_t>(i) - static_cast<std::ptrdiff_t>(n)];
    if (!t.is(TokenKind::Value)) return false;
    arguments[i] = t.number();
  }
  // The list's tokens but the arguments, which stay as they are throughout.
  const std::size_t below = list_size() - n;
  drop_left_top(n);
  auto number_at = [&](std::uint64_t position, double& number) {
    if (position >= n) return false;
    number = arguments[n - 1 - position];
    return true;
  };
  const AlternativePlan* plan = &first;
  for (;;) {
    const Plan& prefix = plan->tail_prefix;
    double numbers[kMostArithmeticSteps];
    numbers_of(prefix, number_at, numbers);  // it reads none past n
    run_arithmetic(prefix, numbers, arguments);
    n = prefix.results;
    // The call's step ends with its body where its arguments were; the body's number steps
    // leave its results and its call.
    checked_size_ = below + plan->body.size;
    ctx.counter.check_list_size(checked_size_, enclosing_);
    ctx.counter.count_number_steps(prefix.operations);
    checked_size_ -= prefix.size - prefix.results;
    const Step& call = plan->body.steps.back();
    ctx.counter.count_step();
    if (call.callee == nullptr) call.callee = ctx.cache.lookup(call.token);
    std::size_t tried = 0;
    const AlternativePlan* next =
        call.callee == nullptr ? nullptr : choose_on_numbers(*call.callee, number_at, tried);
    if (next == nullptr || !continues_tail_calls(*next, n)) {
      for (std::size_t i = 0; i < n; ++i) push_left(Token::value(arguments[i]));
      call_function(ctx, call.callee, call.token, start);
      return true;
    }
    take_conditions_on_numbers(ctx, *call.callee, tried, enclosing_for_nested());
    plan = next;
  }
}

// Whether a call that chose `plan`, with `count` numbers on top of the list as the arguments it
// may read or consume, places its body on numbers alone (place_on_numbers).
bool Machine::places_on_numbers(const AlternativePlan& plan, std::size_t count) const {
  const Removal& removal = plan.removal;
  if (!removal.top_only || removal.farthest > count) return false;
  return plan.body_keeps_arguments || (plan.body.numeric && plan.body.reach <= count);
}

// Captures the arguments `body` reads from the top `count` numbers, which then lose the
// `removed` top ones the call consumes. Returns where the captured ones start in number_slots_.
[[gnu::always_inline]] inline std::uint32_t Machine::capture_number_slots(const Plan& body,
                                                                          std::size_t count,
                                                                          std::size_t removed) {
  const auto slot_base = static_cast<std::uint32_t>(number_slots_.size());
  if (body.top_run) {
    // The top body.reach numbers, in list order.
    number_slots_.insert(number_slots_.end(),
                         numbers_.end() - static_cast<std::ptrdiff_t>(body.reach), numbers_.end());
  } else {
    for (std::uint64_t position : body.slots) {
      number_slots_.push_back(numbers_[count - 1 - position]);
    }
  }
  numbers_.resize(count - removed);
  return slot_base;
}

// Places `body`, whose arguments are captured from `slot_base` on: as a frame on numbers, or,
// when it only pushes numbers, as those numbers, which take its tokens' place at once (no step
// counts them; it would be placed as its tokens, copied as work of their number).
[[gnu::always_inline]] inline void Machine::place_number_plan(Context& ctx, const Plan& body,
                                                              std::uint32_t slot_base) {
  if (!body.calls) {
    note_work(ctx, body.size);
    const double* slots = number_slots_.data() + slot_base;
    for (const Step& step : body.steps) {
      numbers_.push_back(step.kind == Step::Kind::Argument ? slots[step.slot]
                                                           : step.token.number());
    }
    number_slots_.resize(slot_base);
    return;
  }
  number_frames_.push_back({&body, 0, slot_base});
  frame_tokens_ += body.size;
}

// The body of such a call, in place of its `count` top numbers: as a frame on numbers, whose
// steps run as its frame's, its number body's or its tokens' would, or at once
// (place_at_once).
void Machine::place_on_numbers(Context& ctx, const AlternativePlan& plan, std::size_t count) {
  if (plan.body_keeps_arguments) return;  // the list stays as it was (call_function)
  if (plan.placement != AlternativePlan::Placement::Steps) [[unlikely]]
    return place_at_once(ctx, plan, count);
  place_number_plan(ctx, plan.body, capture_number_slots(plan.body, count, plan.removal.farthest));
}

// A body placed at once: the check at the end of the call's step, then what its frame would
// take at once. For a choice, "{ else } { then } condition if", and nothing else, that is the
// condition's number steps and the step of "if" (choose_in_number_frame), and the chosen group's
// contents take its place; arithmetic takes its number steps and leaves its results. The
// caller's check that follows passes again, on a list no larger.
[[gnu::noinline]] void Machine::place_at_once(Context& ctx, const AlternativePlan& plan,
                                              std::size_t count) {
  const Plan& body = plan.body;
  auto check = [&] {
    checked_size_ = numbers_outside_ + frame_tokens_ + numbers_.size() + body.size;
    ctx.counter.check_list_size(checked_size_, enclosing_);
  };
  if (plan.placement == AlternativePlan::Placement::Choice) {
    const std::uint32_t slot_base = capture_number_slots(body, count, plan.removal.farthest);
    check();
    const double* slots = number_slots_.data() + slot_base;
    place_number_plan(ctx, take_choice(ctx.counter, *body.choice, slots), slot_base);
    return;
  }
  double arguments[kMostArithmeticSteps];  // an arithmetic plan reads no more
  for (std::size_t i = 0; i < body.slots.size(); ++i) {
    arguments[i] = numbers_[count - 1 - body.slots[i]];
  }
  numbers_.resize(count - plan.removal.farthest);
  check();
  double results[kMostArithmeticSteps];
  run_arithmetic(body, arguments, results);
  ctx.counter.count_number_steps(body.operations);
  numbers_.insert(numbers_.end(), results, results + body.results);
}

// A call, its `count` arguments on top of the left stack, that chose `first`, a body whose steps
// push numbers, apply operations on numbers and call user functions: run on numbers alone,
// frames and all, for as long as every call it makes chooses such a body from the numbers
// above the list's tokens. Each step takes the events its frame would take: the number steps,
// each call's step and conditions, and the check at the end of each call's step. Whatever
// calls otherwise turns the numbers and frames back into tokens and frames at that step
// (leave_numbers), for the machine to run on. Either way the end of the step of the call is
// then the caller's, which finds a list no larger than at the last check. Returns false,
// having done nothing, unless the arguments the body reads are numbers, the call consumes top
// ones, and nothing would stop frames from taking number steps.
bool Machine::run_on_numbers(Context& ctx, const AlternativePlan& first, std::size_t count) {
  const Plan& body = first.body;
  const Removal& removal = first.removal;
  if (body.arithmetic || !body.calls || first.body_keeps_arguments || !removal.top_only ||
      removal.farthest > count || body.reach > count || unchecked_ || group_pending()) {
    return false;
  }
  // Not worth it when the body's own calls cannot choose on numbers.
  if (first.callees_on_numbers < 0) first.callees_on_numbers = calls_choose_on_numbers(ctx, body);
  if (first.callees_on_numbers == 0) return false;
  const Token* arguments_end = std::to_address(left_.end());
  for (std::uint64_t position : body.slots) {
    if (!argument_at(arguments_end, position).is(TokenKind::Value)) return false;
  }
  for (std::uint64_t position : body.slots) {
    number_slots_.push_back(argument_at(arguments_end, position).number());
  }
  drop_left_top(removal.farthest);
  number_frames_.push_back({&body, 0, 0});
  frame_tokens_ += body.size;
  end_step(ctx);
  // The list's tokens but the frames' and the numbers, which alone change in the run.
  const std::size_t outside = list_size() - frame_tokens_;
  numbers_outside_ = outside;  // for the steps taken out of line
  // Each kind of step ends in a dispatch of its own, as in run_frame. In the order of
  // Step::Run; a plan on numbers holds no group.
  static constexpr void* kRun[] = {
      &&push,  &&argument,    &&push_starts_op, &&argument_starts_op,
      &&call,  &&call_on_top, &&other,          &&other,
      &&other, &&other,       &&choose,
  };
  static_assert(std::size(kRun) == static_cast<std::size_t>(Step::Run::Choose) + 1);
  NumberFrame* frame = nullptr;
  const Step* steps = nullptr;
  const double* slots = nullptr;
  const Step* step = nullptr;
  std::uint32_t at = 0;
  std::uint32_t end = 0;
  auto operand = [&](const Step& s) {
    return s.kind == Step::Kind::Argument ? slots[s.slot] : s.token.number();
  };
  // The top frame's steps in locals; what they push stood for their tokens in the frame, which
  // reach() brings up to date before anything counts the list.
  auto load = [&] {
    frame = &number_frames_.back();
    steps = frame->plan->steps.data();
    slots = number_slots_.data() + frame->slot_base;
    at = frame->next;
    end = frame->plan->size;
  };
  auto reach = [&] {
    frame_tokens_ -= at - frame->next;
    frame->next = at;
  };
#define NEXT_STEP()                                  \
  do {                                               \
    if (at == end) goto finished;                    \
    step = &steps[at];                               \
    goto* kRun[static_cast<std::size_t>(step->run)]; \
  } while (false)

  load();
  NEXT_STEP();

push:
  numbers_.push_back(step->token.number());
  ++at;
  NEXT_STEP();

argument:
  numbers_.push_back(slots[step->slot]);
  ++at;
  NEXT_STEP();

push_starts_op:
  ctx.counter.count_number_step();
  numbers_.push_back(apply_value_op(step->op, step->token.number(), operand(steps[at + 1])));
  at += 3;
  checked_size_ -= 2;
  NEXT_STEP();

argument_starts_op:
  ctx.counter.count_number_step();
  numbers_.push_back(apply_value_op(step->op, slots[step->slot], operand(steps[at + 1])));
  at += 3;
  checked_size_ -= 2;
  NEXT_STEP();

call_on_top : {
  // With fewer numbers, the built-in's arguments reach the tokens below them.
  if (value_op_operands(step->op) == 1) [[unlikely]] {
    if (numbers_.empty()) goto other;
    ctx.counter.count_number_step();
    numbers_.back() = apply_not(numbers_.back());
    ++at;
    checked_size_ -= 1;
    NEXT_STEP();
  }
  if (numbers_.size() < 2) goto other;
  ctx.counter.count_number_step();
  const double top = numbers_.back();
  numbers_.pop_back();
  numbers_.back() = apply_value_op(step->op, numbers_.back(), top);
  ++at;
  checked_size_ -= 2;
  NEXT_STEP();
}

choose:
  reach();
  choose_in_number_frame(ctx);
  load();
  NEXT_STEP();

finished:
  reach();
  number_slots_.resize(frame->slot_base);
  number_frames_.pop_back();
  if (number_frames_.empty()) goto done;
  load();
  NEXT_STEP();

call : {  // of a user function (a plan on numbers calls no other kind)
  reach();
  if (step->kind != Step::Kind::CallUser) goto other;
  const std::size_t numbers = numbers_.size();
  if (step->callee == nullptr) step->callee = ctx.cache.lookup(step->token);
  auto number_at = [&](std::uint64_t position, double& number) {
    if (position >= numbers) return false;
    number = numbers_[numbers - 1 - position];
    return true;
  };
  std::size_t tried = 0;
  // A condition that calls a helper is answered on the numbers when the helper can answer so.
  helper_answers_used_ = 0;
  auto helper = [&](const AlternativePlan& plan, bool& holds) {
    return plan.condition_kind == AlternativePlan::Condition::UserCall &&
           answer_helper_condition(ctx, plan, numbers, holds);
  };
  const AlternativePlan* chosen = step->callee == nullptr
                                      ? nullptr
                                      : choose_on_numbers(*step->callee, number_at, tried, helper);
  if (chosen == nullptr || !places_on_numbers(*chosen, numbers)) goto other;
  ++frame->next;
  --frame_tokens_;
  ctx.counter.count_step();
  // As run_frame does: a frame whose last step this is goes, and one that reads no more
  // arguments lets its captured ones go.
  if (frame->next == end) {
    number_slots_.resize(frame->slot_base);
    number_frames_.pop_back();
  } else if (!step->reads_after) {
    number_slots_.resize(frame->slot_base);
  }
  if (helper_answers_used_ == 0) {
    take_conditions_on_numbers(ctx, *step->callee, tried, enclosing_for_nested());
  } else {
    take_conditions_with_helpers(ctx, *step->callee, tried);
  }
  place_on_numbers(ctx, *chosen, numbers);
  checked_size_ = outside + frame_tokens_ + numbers_.size();
  ctx.counter.check_list_size(checked_size_, enclosing_);
  // A body that keeps its arguments, only pushes numbers or computes one operation places no
  // frame.
  if (number_frames_.empty()) goto done;
  load();
  NEXT_STEP();
}

done:
  for (double number : numbers_) push_left(Token::value(number));
  numbers_.clear();
  return true;

other:
  // A step that needs more than numbers: the machine takes it from here.
  reach();
  leave_numbers();
  return true;
#undef NEXT_STEP
}

// The top frame on numbers has reached its plan's choice, "{ else } { then } condition if": the
// condition's number steps, then the step of "if", whose chosen group's contents the frame goes
// on with, as run_frame does. Out of line, as the loop's registers are best kept for its common
// steps.
[[gnu::noinline]] void Machine::choose_in_number_frame(Context& ctx) {
  NumberFrame& frame = number_frames_.back();
  const Plan& chosen =
      take_choice(ctx.counter, *frame.plan->choice, number_slots_.data() + frame.slot_base);
  frame_tokens_ = frame_tokens_ - (frame.plan->size - frame.next) + chosen.size;
  frame.plan = &chosen;
  frame.next = 0;
  checked_size_ = numbers_outside_ + frame_tokens_ + numbers_.size();
  ctx.counter.check_list_size(checked_size_, enclosing_);
}

// A condition "numbers, then a helper's call" of a callee in a run on numbers, whose numbers are
// the top `numbers` of numbers_: answered as call_condition_on_values answers it from tokens,
// when the helper chooses on the nested list's numbers a body that computes on them alone or
// only pushes numbers, taking only top ones (and, with arithmetic after the call, leaving one
// number). What its nested evaluation would check and count is kept for
// take_conditions_with_helpers. Returns false, having done nothing, otherwise. Out of line, as
// choose_in_number_frame is.
[[gnu::noinline]] bool Machine::answer_helper_condition(Context& ctx, const AlternativePlan& plan,
                                                        std::size_t numbers, bool& holds) {
  const Plan& condition = plan.condition;
  const std::size_t operands = plan.call_at;
  if (helper_answers_used_ == kMostHelperAnswers || operands > kMostHelperOperands) return false;
  // The nested list's numbers before the call, in list order.
  double list[kMostHelperOperands];
  for (std::size_t i = 0; i < operands; ++i) {
    const Step& step = condition.steps[i];
    if (step.kind != Step::Kind::Argument) {
      list[i] = step.token.number();  // a number: conditions_on_helpers
      continue;
    }
    const std::uint64_t position = condition.slots[step.slot];
    if (position >= numbers) return false;
    list[i] = numbers_[numbers - 1 - position];
  }
  const Step& call = condition.steps[operands];
  if (call.callee == nullptr) call.callee = ctx.cache.lookup(call.token);
  if (call.callee == nullptr) return false;
  auto number_at = [&](std::uint64_t position, double& number) {
    if (position >= operands) return false;
    number = list[operands - 1 - position];
    return true;
  };
  std::size_t tried = 0;
  const AlternativePlan* chosen = choose_helper_body(*call.callee, number_at, operands, tried);
  if (chosen == nullptr) return false;
  const Plan& body = chosen->body;
  const std::size_t kept = operands - chosen->removal.farthest;
  // The first number the nested evaluation leaves.
  double first = kept > 0 ? list[0] : 0;
  if (body.arithmetic) {
    double arguments[kMostArithmeticSteps];
    double results[kMostArithmeticSteps];
    if (!numbers_of(body, number_at, arguments)) return false;
    const double result = run_arithmetic(body, arguments, results);
    if (kept == 0) first = result;
  } else if (body.calls || !body.numeric || body.reach > operands) {
    return false;
  } else if (kept == 0) {
    // An empty result fails the condition: the nested evaluation says how.
    if (body.size == 0) return false;
    const Step& step = body.steps[0];
    first = step.kind == Step::Kind::Argument ? list[operands - 1 - body.slots[step.slot]]
                                              : step.token.number();
  }
  if (operands + 1 < condition.size) {
    // Arithmetic after the call, on the helper's one number.
    if (kept > 0 || (body.arithmetic ? body.results : body.size) != 1) return false;
    auto argument = [&](std::uint64_t position, double& number) {
      if (position >= numbers) return false;
      number = numbers_[numbers - 1 - position];
      return true;
    };
    if (!number_after_call(plan, first, argument, first)) return false;
  }
  helper_answers_[helper_answers_used_++] = helper_answer(plan, *call.callee, tried, *chosen);
  holds = first != 0.0;
  return true;
}

// take_conditions_on_numbers for a call some of whose conditions helpers answered.
[[gnu::noinline]] void Machine::take_conditions_with_helpers(Context& ctx,
                                                             const FunctionPlan& function,
                                                             std::size_t tried) {
  const std::size_t enclosing = enclosing_for_nested();
  const HelperAnswer* answer = helper_answers_;
  for (std::size_t i = 0; i < tried; ++i) {
    const AlternativePlan& plan = function.alternatives[i];
    ctx.counter.check_list_size(condition_list_size(plan), enclosing);
    if (plan.condition_kind == AlternativePlan::Condition::UserCall) {
      take_helper_answer(ctx, *answer++, enclosing);
    } else {
      ctx.counter.count_number_steps(plan.condition.operations);
    }
  }
}

// The numbers as tokens on the left stack, and the frames on numbers as frames, with their
// captured arguments as tokens: as the machine would hold them at the same step.
void Machine::leave_numbers() {
  for (double number : numbers_) push_left(Token::value(number));
  numbers_.clear();
  for (std::size_t i = 0; i < number_frames_.size(); ++i) {
    const NumberFrame& frame = number_frames_[i];
    const std::size_t end =
        i + 1 < number_frames_.size() ? number_frames_[i + 1].slot_base : number_slots_.size();
    const auto slot_base = static_cast<std::uint32_t>(slots_.size());
    for (std::size_t k = frame.slot_base; k < end; ++k) {
      slots_.push_back(Token::value(number_slots_[k]));
    }
    frames_.push_back(
        {frame.plan, frame.next, slot_base, static_cast<std::uint32_t>(right_.size())});
  }
  number_frames_.clear();
  number_slots_.clear();
}

}  // namespace zunta
