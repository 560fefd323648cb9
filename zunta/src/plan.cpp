// Compiling alternatives into plans, and the cache of the plans an evaluation calls.
#include "plan.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "stdlib.hpp"

namespace zunta {

bool has_callable(const TokenList& tokens) {
  return std::any_of(tokens.begin(), tokens.end(), [](const Token& t) { return t.is_callable(); });
}

namespace {

// Plans list the positions they read and remove by search, so they are kept short
// (kMostPlannedPositions); parts that name more take the general path.
constexpr std::size_t kMostListed = kMostPlannedPositions;

// The positions first..last that a reference names whatever the number of arguments, when it
// names at most kMostListed: a $n, a $a..b whose start is not above its end, or a $..n
// (positions 0 to n - 1, none for $..0). When the arguments fill them, it stands for exactly
// those arguments, in list order. Other ranges (a reversed $a..b, $n.., whose positions
// follow the number of arguments) take the general path.
struct FixedPositions {
  bool fixed = false;
  bool none = false;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

FixedPositions fixed_positions(const ParameterRange& range) {
  switch (range.kind) {
    case RangeKind::Full:
      // No argument fills position 2^64 - 1, which has no position past it to reach to.
      if (range.exhausted || range.start > range.end || range.end - range.start >= kMostListed ||
          range.end == UINT64_MAX) {
        return {};
      }
      return {true, false, range.start, range.end};
    case RangeKind::From:
      if (range.end == 0) return {true, true};
      if (range.end > kMostListed) return {};
      return {true, false, 0, range.end - 1};
    case RangeKind::To:
      break;
  }
  return {};
}

std::uint32_t slot_for(Plan& plan, std::uint64_t position) {
  auto found = std::find(plan.slots.begin(), plan.slots.end(), position);
  if (found != plan.slots.end()) return static_cast<std::uint32_t>(found - plan.slots.begin());
  plan.slots.push_back(position);
  return static_cast<std::uint32_t>(plan.slots.size() - 1);
}

// Gives every position that a reference in `group` names, at any depth, a slot of `plan`. False
// when a reference names positions the steps do not cover (fixed_positions) or too many.
bool slot_group_references(Plan& plan, const Token& group) {
  for (const Token& t : group.tokens()) {
    if (t.group_has_parameter()) {
      if (!slot_group_references(plan, t)) return false;
      continue;
    }
    if (!t.is(TokenKind::Parameter)) continue;
    FixedPositions named = fixed_positions(t.range());
    if (!named.fixed) return false;
    if (named.none) continue;
    for (std::uint64_t position = named.first;; ++position) {
      slot_for(plan, position);
      if (plan.slots.size() > kMostListed) return false;
      if (position == named.last) break;
    }
  }
  return true;
}

// When the positions a plan reads are exactly 0 to n - 1, n > 1, its slots are numbered as
// the arguments stand in the list (slot i holds position n - 1 - i), so that a call captures
// them as one run of the list's top (Plan::top_run). One argument is captured as it is.
void number_slots_in_list_order(Plan& plan) {
  const std::size_t n = plan.slots.size();
  if (n < 2 || *std::max_element(plan.slots.begin(), plan.slots.end()) != n - 1) return;
  for (Step& step : plan.steps) {
    if (step.kind == Step::Kind::Argument) {
      step.slot = static_cast<std::uint32_t>(n - 1 - plan.slots[step.slot]);
    }
  }
  for (std::size_t i = 0; i < n; ++i) plan.slots[i] = n - 1 - i;
  plan.top_run = true;
}

// A step that pushes a number operand: a Value, or an argument (which must be a number where
// the plan runs on numbers).
bool is_operand(const Step& step) {
  return step.kind == Step::Kind::Argument ||
         (step.kind == Step::Kind::Push && step.token.is(TokenKind::Value));
}

// A call of a built-in with an operation on numbers.
bool is_operation(const Step& step) {
  return step.kind == Step::Kind::CallBuiltin && step.token.builtin()->on_values != ValueOp::None;
}

// The removals of each alternative when chosen, from the references of it and those before it.
void plan_removals(std::vector<AlternativePlan>& alternatives) {
  Removal removal;
  removal.simple = true;
  for (AlternativePlan& alternative : alternatives) {
    for (const ParameterRange& range : alternative.references) {
      // Only a few positions are worth listing.
      FixedPositions named = fixed_positions(range);
      if (!named.fixed) removal.simple = false;
      if (named.none) continue;
      // A range names its positions from its first up, as the removal scan takes them.
      for (std::uint64_t position = named.first; removal.simple && position <= named.last;
           ++position) {
        if (std::find(removal.in_order.begin(), removal.in_order.end(), position) !=
            removal.in_order.end()) {
          continue;
        }
        if (removal.in_order.size() >= kMostListed) {
          removal.simple = false;
          break;
        }
        removal.in_order.push_back(position);
        removal.farthest = std::max(removal.farthest, position + 1);
      }
      if (!removal.simple) break;
    }
    removal.top_run = removal.simple && removal.farthest == removal.in_order.size();
    removal.top_only = removal.simple && (removal.top_run || removal.farthest == 0);
    alternative.removal = removal;
    const Plan& body = alternative.body;
    bool keeps = removal.top_run && body.compiled && body.size == removal.farthest;
    for (std::size_t i = 0; keeps && i < body.size; ++i) {
      const Step& step = body.steps[i];
      keeps = step.kind == Step::Kind::Argument && body.slots[step.slot] == body.size - 1 - i;
    }
    alternative.body_keeps_arguments = keeps;
  }
}

// A condition of two operands and a built-in that has an operation on two numbers: the
// machine computes it without a list when both operands are numbers.
bool is_on_values(const Plan& condition) {
  if (!condition.compiled || condition.steps.size() != 3) return false;
  const Step& call = condition.steps[2];
  if (!is_operation(call) || value_op_operands(call.token.builtin()->on_values) != 2) return false;
  for (std::size_t i = 0; i < 2; ++i) {
    const Step& operand = condition.steps[i];
    if (operand.kind == Step::Kind::Push && !operand.token.is(TokenKind::Value)) return false;
    if (operand.kind != Step::Kind::Push && operand.kind != Step::Kind::Argument) return false;
  }
  return true;
}

// Follows `steps` as number operands and operations on numbers, with `depth` numbers below
// them: false at a step of another kind or at an operation short of numbers, else `depth` is
// what they leave and `operations` counts their operations.
bool follow_number_steps(std::span<const Step> steps, std::uint32_t& depth,
                         std::uint32_t& operations) {
  operations = 0;
  for (const Step& step : steps) {
    const ValueOp op =
        step.kind == Step::Kind::CallBuiltin ? step.token.builtin()->on_values : ValueOp::None;
    if (is_operand(step)) {
      ++depth;
    } else if (op != ValueOp::None && depth >= value_op_operands(op)) {
      depth -= value_op_operands(op) - 1;
      ++operations;
    } else {
      return false;
    }
  }
  return true;
}

// Whether `plan` is arithmetic (Plan::arithmetic), and what it then leaves.
void note_arithmetic(Plan& plan) {
  if (plan.steps.size() > kMostArithmeticSteps) return;
  std::uint32_t depth = 0;
  std::uint32_t operations = 0;
  if (!follow_number_steps(plan.steps, depth, operations) || operations == 0) return;
  plan.arithmetic = true;
  plan.operations = operations;
  plan.results = depth;
  plan.one_operation = plan.steps.size() == 3 && operations == 1 && depth == 1;
}

// Whether `steps` are arithmetic on one number below them (which stays, or the result of an
// operation on it, first in their list): at most kMostArithmeticSteps numbers at a time.
// `operations` counts their operations.
bool arithmetic_on_one(std::span<const Step> steps, std::uint32_t& operations) {
  std::uint32_t depth = 1;
  return steps.size() < kMostArithmeticSteps && follow_number_steps(steps, depth, operations);
}

// How each step runs, what it reads after it, and the plan's size and reach.
void finish_steps(Plan& plan) {
  bool read = false;
  for (std::size_t i = plan.steps.size(); i-- > 0;) {
    plan.steps[i].reads_after = read;
    read = read || plan.steps[i].kind == Step::Kind::Argument ||
           plan.steps[i].kind == Step::Kind::Group;
  }
  for (std::size_t i = 0; i < plan.steps.size(); ++i) {
    Step& step = plan.steps[i];
    step.op = ValueOp::None;
    switch (step.kind) {
      case Step::Kind::Push:
        step.run = Step::Run::Push;
        break;
      case Step::Kind::Argument:
        step.run = Step::Run::Argument;
        break;
      case Step::Kind::Group:
        step.run = Step::Run::PushGroup;
        continue;
      default: {
        // A built-in with an operation on numbers runs it on the top of the left stack
        // when that holds its numbers.
        const bool on_top = is_operation(step);
        step.run = on_top ? Step::Run::CallOnTop : Step::Run::Call;
        if (on_top) step.op = step.token.builtin()->on_values;
        continue;
      }
    }
    if (i + 2 >= plan.steps.size()) continue;
    const Step& call = plan.steps[i + 2];
    if (is_operand(step) && is_operand(plan.steps[i + 1]) && is_operation(call) &&
        value_op_operands(call.token.builtin()->on_values) == 2) {
      step.run =
          step.kind == Step::Kind::Push ? Step::Run::PushStartsOp : Step::Run::ArgumentStartsOp;
      step.op = call.token.builtin()->on_values;
    }
  }
  plan.size = static_cast<std::uint32_t>(plan.steps.size());
  plan.calls = std::any_of(plan.steps.begin(), plan.steps.end(), [](const Step& step) {
    return step.kind == Step::Kind::CallBuiltin || step.kind == Step::Kind::CallUser;
  });
  for (std::uint64_t position : plan.slots) plan.reach = std::max(plan.reach, position + 1);
  plan.compiled = true;
  note_arithmetic(plan);
}

// Makes the bracket pairs at `pairs` (the steps of their "(" and ")") groups of `plan`. Returns
// false when one holds no call: the list would only drop its brackets, which the general path
// does.
bool plan_groups(Plan& plan, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs) {
  // The steps between each pair's brackets as a plan of their own, which reads the enclosing
  // plan's slots.
  std::vector<Plan> contents(pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    auto [open, close] = pairs[i];
    contents[i].steps.assign(plan.steps.begin() + open + 1, plan.steps.begin() + close);
    contents[i].slots = plan.slots;
    finish_steps(contents[i]);
    if (!contents[i].calls) return false;
    plan.steps[open].run = Step::Run::Group;
    plan.steps[open].slot = close;
  }
  plan.groups = !pairs.empty();
  // With nothing on the left to open one, a group after a call is evaluated before it: such a
  // call, and the operands of a built-in that would run with it, take the general path.
  bool group_after = false;
  for (std::size_t i = plan.steps.size(); i-- > 0;) {
    Step& step = plan.steps[i];
    if (step.run == Step::Run::Group) {
      group_after = true;
      continue;
    }
    if (!group_after) continue;
    if (step.run == Step::Run::Call || step.run == Step::Run::CallOnTop) {
      step.run = Step::Run::CallBeforeGroup;
    }
    if (step.run == Step::Run::PushStartsOp) step.run = Step::Run::Push;
    if (step.run == Step::Run::ArgumentStartsOp) step.run = Step::Run::Argument;
    step.op = ValueOp::None;
  }
  // Inside a group, the steps run as in the contents' own plan: the groups after it are not in
  // their list. Whether an argument is read after a step stays the whole plan's.
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    auto [open, close] = pairs[i];
    for (std::uint32_t at = open + 1; at < close; ++at) {
      const Step& own = contents[i].steps[at - open - 1];
      plan.steps[at].run = own.run;
      plan.steps[at].op = own.op;
    }
    plan.steps[close].run = Step::Run::EndGroup;
  }
  return true;
}

void forget_callees(const Plan& plan) {
  for (const Step& step : plan.steps) step.callee = nullptr;
  if (plan.choice == nullptr) return;
  for (const Plan& branch : plan.choice->branches) forget_callees(branch);
}

void forget_callees(FunctionPlan& function) {
  for (const AlternativePlan& alternative : function.alternatives) {
    forget_callees(alternative.condition);
    forget_callees(alternative.body);
    alternative.callees_on_numbers = -1;
  }
}

Plan compile_tokens(const TokenList& tokens, const std::vector<std::uint64_t>* shared_slots);

bool is_group_step(const Step& step) {
  return step.kind == Step::Kind::Group ||
         (step.kind == Step::Kind::Push && step.token.is(TokenKind::Group));
}

// Notes the choice that ends `plan`, when it ends in one (Plan::choice).
void plan_choice(Plan& plan) {
  const std::vector<Step>& steps = plan.steps;
  const std::size_t n = steps.size();
  if (n < 4 || steps.back().kind != Step::Kind::CallBuiltin ||
      steps.back().token.builtin() != &builtins::if_) {
    return;
  }
  // The condition: the operands and operations right before the "if".
  std::size_t first = n - 1;
  while (first > 0 && (is_operand(steps[first - 1]) || is_operation(steps[first - 1]))) --first;
  if (first < 2 || first == n - 1 || !is_group_step(steps[first - 1]) ||
      !is_group_step(steps[first - 2])) {
    return;
  }
  auto choice = std::make_unique<Choice>();
  choice->at = static_cast<std::uint32_t>(first - 2);
  Plan& condition = choice->condition;
  condition.steps.assign(steps.begin() + static_cast<std::ptrdiff_t>(first), steps.end() - 1);
  condition.slots = plan.slots;
  finish_steps(condition);
  // It leaves one number: an operand alone, or arithmetic that leaves one.
  if (condition.size == 1 ? !is_operand(condition.steps[0])
                          : !condition.arithmetic || condition.results != 1) {
    return;
  }
  for (std::size_t i = 0; i < 2; ++i) {
    const Token& group = steps[choice->at + i].token;
    if (group.group_depth() > kMostPlannedGroupDepth) return;
    choice->branches[i] = compile_tokens(group.tokens(), &plan.slots);
    if (!choice->branches[i].compiled) return;
  }
  plan.steps[choice->at].run = Step::Run::Choose;
  plan.choice = std::move(choice);
}

// The plan of `tokens`; with `shared_slots`, one that reads those slots of an enclosing plan,
// numbered as there, and no others.
Plan compile_tokens(const TokenList& tokens, const std::vector<std::uint64_t>* shared_slots) {
  Plan plan;
  if (shared_slots != nullptr) plan.slots = *shared_slots;
  // The steps of each "(" and its ")"; groups do not nest.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  bool in_group = false;
  for (const Token& t : tokens) {
    Step step;
    switch (t.kind()) {
      case TokenKind::Function:
        step.kind = Step::Kind::CallBuiltin;
        break;
      case TokenKind::Container:
        step.kind = Step::Kind::CallUser;
        break;
      case TokenKind::Parameter: {
        FixedPositions named = fixed_positions(t.range());
        if (!named.fixed) return {};
        if (named.none) continue;  // it stands for no argument
        // The arguments it stands for, in their list order: the farthest position first.
        step.kind = Step::Kind::Argument;
        for (std::uint64_t position = named.last; position > named.first; --position) {
          step.slot = slot_for(plan, position);
          if (plan.slots.size() > kMostListed) return {};
          plan.steps.push_back(step);
        }
        step.slot = slot_for(plan, named.first);
        if (plan.slots.size() > kMostListed) return {};
        break;
      }
      case TokenKind::Special: {
        // Round brackets move argument spans and groups: only whole groups, one level deep,
        // are planned.
        auto at = static_cast<std::uint32_t>(plan.steps.size());
        if (t.is_bracket('(')) {
          if (in_group) return {};
          in_group = true;
          pairs.push_back({at, 0});
        } else if (t.is_bracket(')')) {
          if (!in_group) return {};
          in_group = false;
          pairs.back().second = at;
        }
        break;
      }
      case TokenKind::Group:
        if (t.group_has_parameter()) {
          if (t.group_depth() > kMostPlannedGroupDepth || !slot_group_references(plan, t)) {
            return {};
          }
          step.kind = Step::Kind::Group;
          plan.group_references = true;
        }
        break;
      default:
        break;
    }
    if (step.kind != Step::Kind::Argument) step.token = t;
    plan.steps.push_back(std::move(step));
  }
  if (in_group) return {};
  if (shared_slots == nullptr) {
    number_slots_in_list_order(plan);
  } else if (plan.slots.size() != shared_slots->size()) {
    return {};  // it reads a position the enclosing plan has no slot for
  }
  finish_steps(plan);
  if (!plan_groups(plan, pairs)) return {};
  plan_choice(plan);
  return plan;
}

// The tokens of a group that a Group step's references stand in, substituted.
TokenList substituted(const TokenList& tokens, const Plan& plan, const Token* slots) {
  TokenList out;
  out.reserve(tokens.size());
  for (const Token& t : tokens) {
    if (t.group_has_parameter()) {
      out.push_back(Token::group(substituted(t.tokens(), plan, slots)));
      continue;
    }
    if (!t.is(TokenKind::Parameter)) {
      out.push_back(t);
      continue;
    }
    // Fixed, as the plan was compiled: its arguments in list order, the farthest first.
    FixedPositions named = fixed_positions(t.range());
    if (named.none) continue;
    for (std::uint64_t position = named.last;; --position) {
      auto slot = std::find(plan.slots.begin(), plan.slots.end(), position);
      out.push_back(slots[slot - plan.slots.begin()]);
      if (position == named.first) break;
    }
  }
  return out;
}

}  // namespace

Plan compile_part(const TokenList& tokens) {
  return compile_tokens(tokens, nullptr);
}

Token substitute_group(const Step& step, const Plan& plan, const Token* slots) {
  return Token::group(substituted(step.token.tokens(), plan, slots));
}

namespace {

// See Plan::numeric.
bool numeric_steps(const Plan& plan) {
  if (!plan.compiled || plan.groups) return false;
  for (std::size_t at = 0; at < plan.steps.size(); ++at) {
    const Step& step = plan.steps[at];
    switch (step.run) {
      case Step::Run::Push:
      case Step::Run::Argument:
        if (!is_operand(step)) return false;
        break;
      case Step::Run::PushStartsOp:
      case Step::Run::ArgumentStartsOp:
        if (!is_operand(step) || !is_operand(plan.steps[at + 1])) return false;
        at += 2;
        break;
      case Step::Run::CallOnTop:
        break;
      case Step::Run::Call:
        if (step.kind != Step::Kind::CallUser) return false;
        break;
      case Step::Run::Choose:
        // The steps from here on are the choice's, whose condition computes on numbers.
        return numeric_steps(plan.choice->branches[0]) && numeric_steps(plan.choice->branches[1]);
      default:
        return false;
    }
  }
  return true;
}

}  // namespace

AlternativePlan plan_alternative(const Alternative& alternative) {
  AlternativePlan plan;
  plan.alternative = &alternative;
  const TokenList& condition = alternative.condition;
  plan.condition = compile_part(condition);
  // Its groups would be made from the arguments when reached, after steps that substituting the
  // whole condition at once comes before, failures and all: such a condition is substituted.
  if (plan.condition.group_references) plan.condition = Plan{};
  plan.body = compile_part(alternative.body);
  plan.body_constant = plan.body.compiled && !plan.body.calls && plan.body.slots.empty();
  plan.body.numeric = numeric_steps(plan.body);
  if (plan.body.choice != nullptr && plan.body.choice->at == 0) {
    plan.placement = AlternativePlan::Placement::Choice;
  } else if (plan.body.one_operation) {
    plan.placement = AlternativePlan::Placement::Arithmetic;
  }
  const TokenList& body = alternative.body;
  if (plan.body.compiled && plan.body.steps.size() >= 2 &&
      plan.body.steps.back().kind == Step::Kind::CallUser) {
    plan.tail_prefix = compile_part(TokenList(body.begin(), body.end() - 1));
  }
  bool has_reference = detail::tokens_have_parameter(condition);
  if (!has_reference && !has_callable(condition) && !condition.empty()) {
    plan.condition_kind = AlternativePlan::Condition::Constant;
    const Token& first = condition.front();
    plan.constant_holds = !(first.is(TokenKind::Value) && first.number() == 0.0);
    plan.constant_size = condition.size();
  } else if (is_on_values(plan.condition)) {
    plan.condition_kind = AlternativePlan::Condition::OnValues;
    plan.op = plan.condition.steps[2].token.builtin()->on_values;
    for (std::size_t i = 0; i < 2; ++i) {
      const Step& step = plan.condition.steps[i];
      AlternativePlan::Operand& operand = plan.operands[i];
      operand.from_argument = step.kind == Step::Kind::Argument;
      if (operand.from_argument) {
        operand.position = plan.condition.slots[step.slot];
        plan.operands_reach = std::max(plan.operands_reach, operand.position + 1);
      } else {
        operand.number = step.token.number();
      }
    }
  } else if (plan.condition.compiled) {
    const std::vector<Step>& steps = plan.condition.steps;
    auto call = std::find_if(steps.begin(), steps.end(),
                             [](const Step& step) { return step.kind == Step::Kind::CallUser; });
    bool operands_then_call =
        !plan.condition.groups && call != steps.end() &&
        std::all_of(steps.begin(), call, [](const Step& step) {
          return step.kind == Step::Kind::Push || step.kind == Step::Kind::Argument;
        });
    std::uint32_t after_call_operations = 0;
    if (operands_then_call && call + 1 != steps.end()) {
      operands_then_call =
          arithmetic_on_one(std::span(call + 1, steps.end()), after_call_operations);
    }
    plan.condition_kind = operands_then_call ? AlternativePlan::Condition::UserCall
                                             : AlternativePlan::Condition::Compiled;
    if (operands_then_call) {
      plan.call_at = static_cast<std::uint32_t>(call - steps.begin());
      plan.after_call_operations = after_call_operations;
    }
    if (plan.condition.groups && condition.front().is_bracket('(') &&
        condition.back().is_bracket(')')) {
      // Groups do not nest in a plan: this one is the whole condition when no other bracket
      // stands between its two.
      TokenList contents(condition.begin() + 1, condition.end() - 1);
      auto round = [](const Token& t) { return t.is_bracket('(') || t.is_bracket(')'); };
      if (std::none_of(contents.begin(), contents.end(), round)) {
        plan.group_contents = compile_part(contents);
        if (plan.group_contents.arithmetic) {
          plan.condition_kind = AlternativePlan::Condition::Group;
        }
      }
    }
  }
  for (const TokenList* part : {&alternative.condition, &alternative.body}) {
    for (const Token& t : *part) {
      if (t.is(TokenKind::Parameter)) plan.references.push_back(t.range());
    }
  }
  return plan;
}

thread_local std::vector<CallCache::Slot> CallCache::spare_slots_;

CallCache::CallCache(const FunctionTable& table) : table_(table) {
  slots_.swap(spare_slots_);
  if (slots_.empty()) slots_.resize(kFirstCallCacheSlots);
}

CallCache::~CallCache() {
  if (slots_.size() != kFirstCallCacheSlots || !spare_slots_.empty()) return;
  for (std::size_t at = 0, left = used_; left > 0; ++at) {
    if (slots_[at].key == nullptr) continue;
    slots_[at] = Slot{};
    --left;
  }
  slots_.swap(spare_slots_);
}

const FunctionPlan* CallCache::lookup_new(const Token& callee) {
  const FunctionTable::Entry* entry = table_.find(callee.text());
  if (entry == nullptr) return nullptr;
  FunctionPlan* plan = entry->plan.get();
  if (plan == nullptr) {
    entry->plan = std::make_shared<FunctionPlan>();
    plan = entry->plan.get();
    for (const Alternative& alternative : entry->alternatives) {
      plan->alternatives.push_back(plan_alternative(alternative));
    }
    plan_removals(plan->alternatives);
    plan->on_numbers = std::all_of(
        plan->alternatives.begin(), plan->alternatives.end(), [](const AlternativePlan& a) {
          return (a.condition_kind == AlternativePlan::Condition::Constant ||
                  a.condition.arithmetic) &&
                 a.body.arithmetic;
        });
    plan->conditions_on_numbers = std::all_of(
        plan->alternatives.begin(), plan->alternatives.end(), [](const AlternativePlan& a) {
          return a.condition_kind == AlternativePlan::Condition::Constant || a.condition.arithmetic;
        });
    plan->conditions_on_helpers = std::all_of(
        plan->alternatives.begin(), plan->alternatives.end(), [](const AlternativePlan& a) {
          if (a.condition_kind != AlternativePlan::Condition::UserCall) {
            return a.condition_kind == AlternativePlan::Condition::Constant ||
                   a.condition.arithmetic;
          }
          return std::all_of(a.condition.steps.begin(), a.condition.steps.begin() + a.call_at,
                             is_operand);
        });
    plan->answers_on_numbers =
        plan->conditions_on_numbers &&
        std::all_of(plan->alternatives.begin(), plan->alternatives.end(),
                    [](const AlternativePlan& a) {
                      return a.body.arithmetic || (a.body.numeric && !a.body.calls);
                    });
    plan->generation = table_.generation();
  } else if (plan->generation != table_.generation()) {
    // Its steps' callees were looked up before an entry was replaced: look them up afresh.
    forget_callees(*plan);
    plan->generation = table_.generation();
  }
  if ((used_ + 1) * 2 > slots_.size()) {
    // Names spelt out many times over (each its own payload) are looked up in the table each
    // time rather than filling the cache, which then stays small enough to stay in cache.
    if (slots_.size() >= kMostCallCacheSlots) return plan;
    grow();
  }
  insert(callee, plan);
  return plan;
}

void CallCache::insert(const Token& callee, const FunctionPlan* plan) {
  std::size_t mask = slots_.size() - 1;
  const void* key = callee.payload_identity();
  std::size_t at = slot_of(key);
  while (slots_[at & mask].key != nullptr) ++at;
  slots_[at & mask] = Slot{key, plan, callee};
  ++used_;
}

void CallCache::grow() {
  std::vector<Slot> old(slots_.size() * 2);
  old.swap(slots_);
  used_ = 0;
  for (Slot& slot : old) {
    if (slot.key != nullptr) insert(slot.keeper, slot.plan);
  }
}

}  // namespace zunta
