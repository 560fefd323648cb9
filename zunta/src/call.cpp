// The machine's calls: built-ins on the left stack, user functions with their conditions,
// the placing of chosen bodies (as frames, as numbers, or as substituted tokens), and the
// removal of the arguments a call consumes.
#include <algorithm>
#include <string>

#include "evaluator.hpp"
#include "failure.hpp"
#include "machine.hpp"
#include "stdlib.hpp"
#include "utils.hpp"

namespace zunta {

namespace {

// condition_result_holds, with the name of the called function only for its failure.
bool result_holds(const TokenList& result, const Token& callee) {
  if (result.empty()) return condition_result_holds(result, callee.text());
  const Token& first = result.front();
  return !(first.is(TokenKind::Value) && first.number() == 0.0);
}

// A list whose one callable token is a built-in at its end, with no round bracket to bound or
// group its arguments.
bool ends_in_only_builtin_call(const TokenList& tokens) {
  if (tokens.empty() || !tokens.back().is(TokenKind::Function)) return false;
  return std::none_of(tokens.begin(), tokens.end() - 1,
                      [](const Token& t) { return t.is_callable() || is_round_bracket(t); });
}

// Values into a numeric built-in: the one number it leaves replaces them, without the argument
// list. Returns false (list untouched) when the built-in needs its general form.
bool apply_to_top_values(BuiltinFunction fn, TokenList& list, std::size_t base) {
  const ValueOp op = fn->on_values;
  if (op == ValueOp::None) return false;
  const std::size_t operands = value_op_operands(op);
  const std::size_t size = list.size();
  if (size < base + operands) return false;
  double numbers[2];
  for (std::size_t i = 0; i < operands; ++i) {
    const Token& t = list[size - operands + i];
    if (!t.is(TokenKind::Value)) return false;
    numbers[i] = t.number();
  }
  apply_value_op_on(op, numbers, operands);
  list.resize(size - operands + 1);
  list.back() = Token::value(numbers[0]);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Calls.

void Machine::call(Context& ctx) {
  Token callee = pop_right_token();
  std::size_t start = arguments_start();
  if (callee.is(TokenKind::Function)) {
    call_builtin_in_place(ctx, callee.builtin(), start);  // counts its step itself
    return;
  }
  ctx.counter.count_step();
  call_user(ctx, callee, start);
  end_step(ctx);
  if (number_body_.plan != nullptr) finish_number_body(ctx);
}

// The first step of an evaluation whose list is its left stack and the user call `step`, and
// the rest of the evaluation.
void Machine::first_call(Context& ctx, const Step& step) {
  ctx.counter.count_step();
  if (step.callee == nullptr) step.callee = ctx.cache.lookup(step.token);
  call_function(ctx, step.callee, step.token, 0);
  end_step(ctx);
  if (number_body_.plan != nullptr) finish_number_body(ctx);
  if (!right_.empty() || !frames_.empty()) run(ctx);
}

// The steps of an arithmetic body after the call that placed it, as its frame would take them:
// its number steps, one after another, unless a bracket group waits, which its tokens then wait
// behind.
void Machine::finish_number_body(Context& ctx) {
  const Plan& body = *number_body_.plan;
  number_body_.plan = nullptr;
  frame_tokens_ -= body.size;
  if (group_pending()) {
    for (std::size_t i = body.size; i-- > 0;) {
      const Step& step = body.steps[i];
      push_right(step.kind == Step::Kind::Argument ? Token::value(number_body_.arguments[step.slot])
                                                   : step.token);
    }
    return;
  }
  ctx.counter.count_number_steps(body.operations);
  for (std::uint32_t i = 0; i < body.results; ++i) {
    push_left(Token::value(number_body_.results[i]));
  }
  // Its tokens became its results since the last check, so the list passes it again.
  checked_size_ -= body.size - body.results;
}

// Counts the step and ends it too.
void Machine::call_builtin_in_place(Context& ctx, BuiltinFunction fn, std::size_t start) {
  if (fn->on_values != ValueOp::None && apply_on_top(ctx, fn->on_values, start)) {
    if (unchecked_) [[unlikely]]
      end_step(ctx);  // the check the step skips (Machine::unchecked_)
    return;
  }
  std::size_t size = left_.size();
  ctx.counter.count_step();
  fn->run(left_, start);
  std::size_t first_changed = fn->first_changed(start, size);
  note_work(ctx, std::max(size, left_.size()) - first_changed);
  renote_left_from(first_changed);
  end_step(ctx);
}

// The condition "two operands, then a built-in on two numbers" when both operands are numbers:
// its one step, as an evaluation of its own list would take it. Returns false, having done
// nothing, when an operand is missing or not a number.
[[gnu::always_inline]] inline bool Machine::on_values_condition(Context& ctx,
                                                                const AlternativePlan& plan,
                                                                std::size_t count, bool& holds) {
  if (plan.operands_reach > count) return false;
  const Token* arguments_end = std::to_address(left_.end());
  double numbers[2];
  for (std::size_t i = 0; i < 2; ++i) {
    const AlternativePlan::Operand& operand = plan.operands[i];
    if (!operand.from_argument) {
      numbers[i] = operand.number;
      continue;
    }
    const Token& t = argument_at(arguments_end, operand.position);
    if (!t.is(TokenKind::Value)) return false;
    numbers[i] = t.number();
  }
  // Its list holds three tokens at the start and one at the end: the first check bounds both.
  ctx.counter.check_list_size(3, enclosing_for_nested());
  check_evaluation_depth(depth_ + 1);
  ctx.counter.count_number_step();
  holds = apply_value_op(plan.op, numbers[0], numbers[1]) != 0.0;
  return true;
}

// A Group condition when the arguments its contents read are numbers: the one step of its
// list, the group's, as its frame in a machine of its own would take it, with the contents'
// number steps as the list of the group's level; the first number they leave answers. Returns
// false, having done nothing, when an argument is missing or not a number, or when the level's
// list would start too large (its frame then takes the contents apart).
bool Machine::group_condition_on_values(Context& ctx, const AlternativePlan& plan,
                                        std::size_t count, bool& holds) {
  const Plan& contents = plan.group_contents;
  const std::size_t enclosing = enclosing_for_nested();
  double numbers[kMostArithmeticSteps];
  if (contents.reach > count || !ctx.counter.fits(contents.size, enclosing + plan.condition.size) ||
      !numbers_in_slots(contents, std::to_address(left_.end()), numbers)) {
    return false;
  }
  // Where the contents' level fits, so do the condition's list at its start and at the end of
  // the group's step, when it holds the contents' results: their checks pass.
  check_evaluation_depth(depth_ + 1);
  ctx.counter.count_step();
  check_evaluation_depth(depth_ + 2);
  double results[kMostArithmeticSteps];
  holds = run_arithmetic(contents, numbers, results) != 0.0;
  ctx.counter.count_number_steps(contents.operations);
  return true;
}

[[gnu::always_inline]] inline bool Machine::condition_holds(Context& ctx, const Token& callee,
                                                            const AlternativePlan& plan,
                                                            std::size_t start, std::size_t count) {
  // A condition can hold its arguments many times over, and its own calls nest before any of
  // its steps ends: its list is bounded from the start.
  if (plan.condition_kind == AlternativePlan::Condition::Constant) {
    ctx.counter.check_list_size(plan.constant_size, enclosing_for_nested());
    check_evaluation_depth(depth_ + 1);
    return plan.constant_holds;
  }
  bool holds = false;
  if (plan.condition_kind == AlternativePlan::Condition::OnValues &&
      on_values_condition(ctx, plan, count, holds)) {
    return holds;
  }
  if (plan.condition_kind == AlternativePlan::Condition::Group &&
      group_condition_on_values(ctx, plan, count, holds)) {
    return holds;
  }
  return evaluate_condition(ctx, callee, plan, start);
}

// A condition evaluated as a list of its own, nested in this one.
bool Machine::evaluate_condition(Context& ctx, const Token& callee, const AlternativePlan& plan,
                                 std::size_t start) {
  const Alternative& alternative = *plan.alternative;
  const std::size_t count = left_.size() - start;
  bool holds = false;
  if (plan.condition_kind != AlternativePlan::Condition::General &&
      plan_fits(plan.condition, start, count)) {
    ctx.counter.check_list_size(plan.condition.steps.size(), enclosing_for_nested());
    check_evaluation_depth(depth_ + 1);
    if (plan.condition_kind == AlternativePlan::Condition::UserCall &&
        call_condition_on_values(ctx, plan, start, count, holds)) {
      return holds;
    }
    double numbers[kMostArithmeticSteps];
    if (plan.condition.arithmetic &&
        numbers_in_slots(plan.condition, left_.data() + start + count, numbers)) {
      // Its number steps, one after another, as its frame in a machine of its own would take
      // them; the first number it leaves answers.
      double results[kMostArithmeticSteps];
      const double first = run_arithmetic(plan.condition, numbers, results);
      ctx.counter.count_number_steps(plan.condition.operations);
      return first != 0.0;
    }
    Machine& inner = ctx.machine(depth_ + 1);  // the depth is checked above
    if (plan.condition_kind == AlternativePlan::Condition::UserCall &&
        plan.call_at + 1 == plan.condition.size) {
      // Its operands go straight to the inner left stack, which holds no bracket, and the
      // call is the inner evaluation's first step, as the loop would take it there.
      const Plan& condition = plan.condition;
      const std::size_t operands = condition.size - 1;
      for (std::size_t i = 0; i < operands; ++i) {
        const Step& step = condition.steps[i];
        inner.push_left(step.kind == Step::Kind::Argument
                            ? left_[start + count - 1 - condition.slots[step.slot]]
                            : step.token);
      }
      run_nested(ctx, inner, &condition.steps.back());
      holds = result_holds(inner.left_, callee);
      inner.clear_result();
      return holds;
    }
    if (!plan.condition.steps.empty()) {
      // The arguments are copied into the inner machine's slots: it reads them there.
      auto slot_base = static_cast<std::uint32_t>(inner.slots_.size());
      for (std::uint64_t position : plan.condition.slots) {
        inner.slots_.push_back(left_[start + count - 1 - position]);
      }
      inner.frames_.push_back({&plan.condition, 0, slot_base, 0});
      inner.frame_tokens_ += plan.condition.size;
    }
    run_nested(ctx, inner);
    holds = result_holds(inner.left_, callee);
    inner.clear_result();
    return holds;
  }
  scratch_.clear();
  append_substituted(scratch_, alternative.condition, arguments(start));
  note_work(ctx, scratch_.size());
  ctx.counter.check_list_size(scratch_.size(), enclosing_for_nested());
  check_evaluation_depth(depth_ + 1);
  if (ends_in_only_builtin_call(scratch_)) {
    // "Operands, then one built-in": call it right here. Without brackets its arguments are
    // the whole list, as in an evaluation of its own.
    ctx.counter.count_step();
    BuiltinFunction fn = scratch_.back().builtin();
    scratch_.pop_back();
    if (!apply_to_top_values(fn, scratch_, 0)) fn->run(scratch_, 0);
    ctx.counter.check_list_size(scratch_.size(), enclosing_for_nested());
  }
  if (!has_callable(scratch_)) {
    // Nothing (more) to call: the evaluation would return the list as it is.
    holds = result_holds(scratch_, callee);
    scratch_.clear();
    return holds;
  }
  Machine& inner = nested(ctx);
  inner.load(std::move(scratch_));
  scratch_.clear();
  run_nested(ctx, inner);
  holds = result_holds(inner.left_, callee);
  inner.clear_result();
  return holds;
}

// The chosen body takes the called token's place: as a frame when it has a plan that fits,
// else as its substituted tokens, which wait in scratch_ for `place_substituted_body` until the
// consumed arguments are gone. Returns whether it is a frame.
[[gnu::always_inline]] inline bool Machine::prepare_body(const AlternativePlan& plan,
                                                         std::size_t start, std::size_t count) {
  const Plan& body = plan.body;
  scratch_.clear();
  // A plan fits when the arguments it reads are there and none is a round bracket (plan_fits).
  if (body.compiled && body.reach <= count) {
    // Pushing onto scratch_ or slots_ leaves left_ where it is.
    Token* arguments_end = std::to_address(left_.end());
    auto operand = [&](const Step& step) -> const Token& {
      if (step.kind != Step::Kind::Argument) return step.token;
      return argument_at(arguments_end, body.slots[step.slot]);
    };
    if (body.arithmetic && numbers_in_slots(body, arguments_end, number_body_.arguments)) {
      // It computes on numbers alone: it waits as the numbers it leaves until the call's step
      // has ended (finish_number_body), standing for its tokens until then.
      run_arithmetic(body, number_body_.arguments, number_body_.results);
      number_body_.plan = &body;
      frame_tokens_ += body.size;
      return true;
    }
    if (body.calls) {
      if (push_frame(body, arguments_end)) return true;
    } else if (plan.body_constant) {
      return false;  // placed after the removal (call_function)
    } else if (!body.group_references && plan_fits(body, start, count)) {
      // Nothing to call: its tokens are all there is to place.
      for (const Step& step : body.steps) scratch_.push_back(operand(step));
      callable_in_scratch_ = false;
      return false;
    }
  }
  append_substituted(scratch_, plan.alternative->body, arguments(start));
  callable_in_scratch_ = true;
  return false;
}

// Those of the substituted tokens before the first callable join the left stack at once, the
// rest wait on the right.
void Machine::place_substituted_body() {
  if (!callable_in_scratch_) {
    for (Token& t : scratch_) push_left(std::move(t));
    scratch_.clear();
    return;
  }
  std::size_t callable = 0;
  while (callable < scratch_.size() && !scratch_[callable].is_callable()) ++callable;
  for (std::size_t i = scratch_.size(); i-- > callable;) push_right(std::move(scratch_[i]));
  for (std::size_t i = 0; i < callable; ++i) push_left(std::move(scratch_[i]));
  scratch_.clear();
}

void Machine::call_user(Context& ctx, const Token& callee, std::size_t start) {
  call_function(ctx, ctx.cache.lookup(callee), callee, start);
}

// A call of `callee`, whose plans (null when the table has no such function) are `function`.
void Machine::call_function(Context& ctx, const FunctionPlan* function, const Token& callee,
                            std::size_t start) {
  if (function == nullptr) fail_unknown_user_function(callee.text());
  // The arguments are left[start..] throughout, read by index: evaluating a condition may
  // move the left stack's storage, though not change its size.
  const std::size_t count = left_.size() - start;
  std::size_t tried = 0;
  const AlternativePlan* chosen = nullptr;
  for (const AlternativePlan& plan : function->alternatives) {
    ++tried;
    if (condition_holds(ctx, callee, plan, start, count)) {
      chosen = &plan;
      break;
    }
  }
  if (chosen == nullptr) fail_no_alternative_held(callee.text());
  const Removal& removal = chosen->removal;
  if (chosen->body_keeps_arguments && removal.farthest <= count) return;
  if (chosen->tail_prefix.arithmetic && run_tail_calls(ctx, *chosen, start, count)) return;
  if (chosen->body.numeric && chosen->callees_on_numbers != 0 &&
      run_on_numbers(ctx, *chosen, count)) {
    return;
  }
  bool framed = prepare_body(*chosen, start, count);
  if (removal.top_only && removal.farthest <= count) {
    // The consumed arguments are the top ones: the rest of the list stays as it is.
    drop_left_top(removal.farthest);
  } else {
    remove_consumed(std::span(function->alternatives.data(), tried), start, callee.text());
  }
  if (framed) return;
  if (chosen->body_constant) {
    // It reads and calls nothing: its tokens follow the removal as they stand.
    note_work(ctx, chosen->body.size);
    for (const Step& step : chosen->body.steps) push_left(step.token);
    return;
  }
  note_work(ctx, scratch_.size());
  place_substituted_body();
}

// Removes from left the arguments that the tried alternatives' references name (all below
// left's top, all at or above `start`), keeping the others in order. Fails, as the reference's
// position scan does, on the first named position that no argument fills.
void Machine::remove_consumed(std::span<const AlternativePlan> tried, std::size_t start,
                              std::string_view name) {
  std::size_t end = left_.size();
  std::size_t count = end - start;
  // Marks are kept by position, so they cost what the references name, not the list's length.
  if (++mark_epoch_ == 0) {
    std::fill(marks_.begin(), marks_.end(), 0);
    mark_epoch_ = 1;
  }
  std::size_t farthest = 0;  // one past the farthest position named
  for (const AlternativePlan& plan : tried) {
    for (const ParameterRange& range : plan.references) {
      NamedPositions named = named_positions(range, count);
      if (!named.any) continue;
      if (named.last >= count) {
        fail_position_beyond_arguments(std::max<std::uint64_t>(named.first, count), count, name);
      }
      auto last = static_cast<std::size_t>(named.last);
      if (marks_.size() <= last) marks_.resize(std::max(last + 1, marks_.size() * 2));
      for (std::size_t position = static_cast<std::size_t>(named.first); position <= last;
           ++position) {
        marks_[position] = mark_epoch_;
      }
      farthest = std::max(farthest, last + 1);
    }
  }
  if (farthest == 0) return;
  std::size_t lowest = end - farthest;
  std::size_t kept = lowest;
  for (std::size_t i = lowest; i < end; ++i) {
    if (marks_[end - 1 - i] != mark_epoch_) left_[kept++] = std::move(left_[i]);
  }
  left_.erase(left_.begin() + static_cast<std::ptrdiff_t>(kept), left_.end());
  renote_left_from(lowest);
}

}  // namespace zunta
