// Evaluation as the system runs it, the helpers both evaluators share, and the program run.
//
// `evaluate` does the same rewriting as the reference evaluator with constant work per step,
// however long the list grows.
//
// The list under evaluation is kept as two stacks around the leftmost callable token:
//   left   the tokens left of it, which never hold a callable, in list order;
//   right  the rest of the list, reversed, so that right.back() is the next token.
// Each step works at the boundary. Bracket bookkeeping answers the evaluator's two questions
// without a scan: "does the first ( of the list have a matching )?" and "where does the
// argument span start?". With v = +1 for "(", -1 for ")" and 0 otherwise:
//   - left remembers its first "(" (first_open) and, for every token above it, the running
//     sum of v from just after it and the minimum of that sum (the empty prefix counting 0);
//   - every right entry remembers the minimum prefix sum of the list from it to the end, and
//     where the first "(" at or below it stands.
// The first "(" is matched exactly when some prefix of what follows it sums to -1.
// When a call happens, the first "(" of the list (if any) is unmatched, so the argument span
// starts just after the first "(" of left, or at 0.
//
// Every nested evaluation (a bracket group, a condition) runs through Machine::run_nested,
// which may move this machine's stacks to smaller storage. So no frame of a machine keeps a
// reference, span, pointer or iterator into its own vectors across run_nested: it keeps
// indices and takes a fresh view afterwards (a user call's arguments are `start` and the top
// of left). Builds with ZUNTA_SMALL_THRESHOLDS move the stacks at every nesting, so that a
// sanitizer reports any view kept across one the first time it is read.
#include "evaluator.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "failure.hpp"
#include "interrupt.hpp"
#include "limits.hpp"
#include "stdlib.hpp"

namespace zunta {

NamedPositions named_positions(const ParameterRange& range, std::uint64_t count) {
  switch (range.kind) {
    case RangeKind::Full:
      if (range.exhausted || range.start > range.end) return {};
      return {true, range.start, range.end};
    case RangeKind::To:
      if (range.start >= count) return {};
      return {true, range.start, count - 1};
    case RangeKind::From:
      if (range.end == 0) return {};
      return {true, 0, range.end - 1};
  }
  return {};
}

// A condition holds unless its result begins with the Value 0 (or -0); NaN and every other
// first token make it hold.
bool condition_result_holds(const TokenList& result, std::string_view name) {
  if (result.empty()) fail_index_check(0, 0, "the result of a condition of " + std::string(name));
  const Token& first = result.front();
  return !(first.is(TokenKind::Value) && first.number() == 0.0);
}

void fail_unknown_user_function(std::string_view name) {
  fail_missing_value("no function named " + std::string(name) + " in the function table");
}

void fail_no_alternative_held(std::string_view name) {
  fail_missing_value("an alternative of " + std::string(name) + " that holds");
}

void fail_position_beyond_arguments(std::uint64_t position, std::uint64_t count,
                                    std::string_view name) {
  fail_index_check(position, count, "the arguments of " + std::string(name));
}

namespace {

int bracket_value(const Token& t) {
  if (!t.is(TokenKind::Special)) return 0;
  char32_t c = t.character();
  return c == U'(' ? 1 : c == U')' ? -1 : 0;
}

struct LeftMeta {
  std::int32_t sum = 0;  // of v over left[first_open + 1 .. this]
  std::int32_t min = 0;  // of the running sum, the empty prefix included
};

struct RightMeta {
  std::int32_t min = 0;          // prefix minimum of the list from this entry to its end
  std::int32_t first_open = -1;  // index in `right` of the first "(" at or below this entry
};

class Context;
struct AlternativePlan;

class Machine {
 public:
  explicit Machine(std::size_t depth) : depth_(depth) {}

  void clear() {
    left_.clear();
    left_meta_.clear();
    first_open_ = -1;
    right_.clear();
    right_meta_.clear();
    hold_.clear();
  }
  void load(TokenList&& tokens) {
    for (std::size_t i = tokens.size(); i-- > 0;) push_right(std::move(tokens[i]));
  }
  void run(Context& ctx);
  TokenList& result() { return left_; }
  // Starts the evaluation of the loaded list, nested in lists of `enclosing` tokens.
  void begin(std::size_t enclosing) {
    enclosing_ = enclosing;
    checked_size_ = list_size();
  }

 private:
  // Left stack.
  void note_left(std::size_t index);  // computes left_meta_[index] from the entries below
  void push_left(Token t) {
    left_.push_back(std::move(t));
    left_meta_.emplace_back();
    note_left(left_.size() - 1);
  }
  void truncate_left(std::size_t size) {
    if (first_open_ >= 0 && static_cast<std::size_t>(first_open_) >= size) first_open_ = -1;
    left_.erase(left_.begin() + static_cast<std::ptrdiff_t>(size), left_.end());
    left_meta_.resize(size);
  }
  LeftMeta left_top_meta() const {
    if (static_cast<std::size_t>(first_open_) + 1 == left_.size()) return {};
    return left_meta_.back();
  }
  // Re-notes left[from..] after an in-place change; a callable among them and everything after
  // it go back to the right stack.
  void renote_left_from(std::size_t from);

  // Right stack.
  void push_right(Token t) {
    int v = bracket_value(t);
    RightMeta below = right_meta_.empty() ? RightMeta{} : right_meta_.back();
    RightMeta meta{std::min(0, v + below.min),
                   v == 1 ? static_cast<std::int32_t>(right_.size()) : below.first_open};
    right_.push_back(std::move(t));
    right_meta_.push_back(meta);
  }
  Token pop_right() {
    Token t = std::move(right_.back());
    right_.pop_back();
    right_meta_.pop_back();
    return t;
  }

  bool left_group_matched() const {
    LeftMeta top = left_top_meta();
    std::int32_t right_min = right_meta_.empty() ? 0 : right_meta_.back().min;
    return std::min(top.min, top.sum + right_min) <= -1;
  }
  bool right_group_matched() const {
    if (right_meta_.empty()) return false;
    std::int32_t open = right_meta_.back().first_open;
    return open > 0 && right_meta_[static_cast<std::size_t>(open) - 1].min <= -1;
  }
  std::size_t list_size() const { return left_.size() + right_.size() + hold_.size(); }
  // What a nested evaluation started now stands in: the enclosing lists and this one, each as
  // it was at its last check (the reference evaluator counts them the same way).
  std::size_t enclosing_for_nested() const { return enclosing_ + checked_size_; }
  // The check after every step.
  void end_step(Context& ctx);
  // Runs `inner`, loaded and begun, as an evaluation nested in this one. Every view into this
  // machine's vectors is void afterwards (see the top of the file).
  void run_nested(Context& ctx, Machine& inner);
  // Called before a nested evaluation: the tokens handed to it leave their room behind here,
  // and every level stays alive until the innermost returns, so without this a deep nest of
  // long lists would hold depth times the list's memory.
  void release_spare_capacity();
  // The arguments of a user call whose span starts at `start`. Taken afresh after every
  // nested evaluation, never kept across one.
  std::span<const Token> arguments(std::size_t start) const {
    return std::span<const Token>(left_).subspan(start);
  }

  void evaluate_left_group(Context& ctx);
  void evaluate_right_groups(Context& ctx);
  void remove_left_groups(Context& ctx, std::size_t open);
  void fail_if_opening_run_too_deep(Context& ctx, std::size_t open);
  void pop_group_contents(int depth, TokenList& contents);
  void call(Context& ctx);
  void call_builtin_in_place(BuiltinFunction fn, std::size_t start);
  void call_user(Context& ctx, const Token& callee, std::size_t start);
  bool condition_holds(Context& ctx, std::string_view name, const AlternativePlan& plan,
                       std::size_t start);
  void remove_consumed(std::span<const AlternativePlan> tried, std::size_t start,
                       std::string_view name);

  std::size_t depth_;
  std::size_t enclosing_ = 0;
  std::size_t checked_size_ = 0;
  TokenList left_;
  std::vector<LeftMeta> left_meta_;
  std::int64_t first_open_ = -1;
  TokenList right_;
  std::vector<RightMeta> right_meta_;
  TokenList hold_;
  TokenList scratch_;
  std::vector<std::uint32_t> marks_;
  std::vector<bool> removed_;
  std::vector<std::size_t> open_stack_;
  std::uint32_t mark_epoch_ = 0;
};

bool has_callable(const TokenList& tokens) {
  return std::any_of(tokens.begin(), tokens.end(), [](const Token& t) { return t.is_callable(); });
}

// A list whose one callable token is a built-in at its end, with no round bracket to bound or
// group its arguments.
bool ends_in_only_builtin_call(const TokenList& tokens) {
  if (tokens.empty() || !tokens.back().is(TokenKind::Function)) return false;
  return std::none_of(tokens.begin(), tokens.end() - 1, [](const Token& t) {
    return t.is_callable() || t.is_bracket('(') || t.is_bracket(')');
  });
}

// What a call needs to know of an alternative, worked out once per function and evaluation.
struct AlternativePlan {
  enum class Condition {
    Constant,    // no reference and nothing callable: it evaluates to itself
    OneBuiltin,  // operands, then one built-in
    General,
  };
  const Alternative* alternative = nullptr;
  Condition condition = Condition::General;
  bool constant_holds = false;
  // The references standing at the top level of its condition, then of its body.
  std::vector<ParameterRange> references;
};

struct FunctionPlan {
  std::vector<AlternativePlan> alternatives;
};

AlternativePlan plan_alternative(const Alternative& alternative) {
  AlternativePlan plan;
  plan.alternative = &alternative;
  const TokenList& condition = alternative.condition;
  bool has_reference = detail::tokens_have_parameter(condition);
  if (!has_reference && !has_callable(condition) && !condition.empty()) {
    plan.condition = AlternativePlan::Condition::Constant;
    const Token& first = condition.front();
    plan.constant_holds = !(first.is(TokenKind::Value) && first.number() == 0.0);
  } else if (ends_in_only_builtin_call(condition)) {
    plan.condition = AlternativePlan::Condition::OneBuiltin;
  }
  for (const TokenList* part : {&alternative.condition, &alternative.body}) {
    for (const Token& t : *part) {
      if (t.is(TokenKind::Parameter)) plan.references.push_back(t.range());
    }
  }
  return plan;
}

// Functions looked up by the identity of a Container's shared name: the table does not
// change while an expression runs, and the keys keep their names alive.
class CallCache {
 public:
  explicit CallCache(const FunctionTable& table) : table_(table) {}

  const FunctionPlan* lookup(const Token& callee) {
    const void* key = callee.payload_identity();
    std::size_t mask = slots_.size() - 1;
    for (std::size_t at = slot_of(key);; ++at) {
      Slot& slot = slots_[at & mask];
      if (slot.key == key) return slot.plan;
      if (slot.key == nullptr) break;
    }
    const Alternatives* found = table_.lookup(callee.text());
    if (found == nullptr) return nullptr;
    std::unique_ptr<FunctionPlan>& plan = plans_[found];
    if (!plan) {
      plan = std::make_unique<FunctionPlan>();
      for (const Alternative& alternative : *found) {
        plan->alternatives.push_back(plan_alternative(alternative));
      }
    }
    if ((used_ + 1) * 2 > slots_.size()) grow();
    insert(callee, plan.get());
    return plan.get();
  }

 private:
  struct Slot {
    const void* key = nullptr;
    const FunctionPlan* plan = nullptr;
    Token keeper;
  };
  static std::size_t slot_of(const void* key) {
    return (reinterpret_cast<std::uintptr_t>(key) >> 4) * 0x9E3779B97F4A7C15ull >> 40;
  }
  void insert(const Token& callee, const FunctionPlan* plan) {
    std::size_t mask = slots_.size() - 1;
    const void* key = callee.payload_identity();
    std::size_t at = slot_of(key);
    while (slots_[at & mask].key != nullptr) ++at;
    slots_[at & mask] = Slot{key, plan, callee};
    ++used_;
  }
  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    used_ = 0;
    for (Slot& slot : old) {
      if (slot.key != nullptr) insert(slot.keeper, slot.plan);
    }
  }

  const FunctionTable& table_;
  std::vector<Slot> slots_ = std::vector<Slot>(kFirstCallCacheSlots);
  std::size_t used_ = 0;
  std::unordered_map<const Alternatives*, std::unique_ptr<FunctionPlan>> plans_;
};

class Context {
 public:
  explicit Context(const FunctionTable& table) : cache(table), counter(take_step_counter()) {}
  ~Context() { give_back_step_counter(counter); }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Each machine has a heap block of its own, so a Machine& stays valid while deeper levels
  // are added.
  Machine& machine(std::size_t depth) {
    while (machines_.size() <= depth) {
      machines_.push_back(std::make_unique<Machine>(machines_.size()));
    }
    return *machines_[depth];
  }

  CallCache cache;
  StepCounter counter;

 private:
  std::vector<std::unique_ptr<Machine>> machines_;
};

void Machine::end_step(Context& ctx) {
  checked_size_ = list_size();
  ctx.counter.check_list_size(checked_size_, enclosing_);
}

void Machine::note_left(std::size_t index) {
  const Token& t = left_[index];
  int v = bracket_value(t);
  if (first_open_ < 0) {
    left_meta_[index] = {};
    if (v == 1) first_open_ = static_cast<std::int64_t>(index);
    return;
  }
  LeftMeta below =
      index == static_cast<std::size_t>(first_open_) + 1 ? LeftMeta{} : left_meta_[index - 1];
  std::int32_t sum = below.sum + v;
  left_meta_[index] = {sum, std::min(below.min, sum)};
}

template <class T>
void release_spare(std::vector<T>& items) {
  if constexpr (kRelocateOnNesting) {
    std::vector<T>(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()))
        .swap(items);
    return;
  }
  // Shrinking only when most of the room is spare keeps the copies amortised: each one costs
  // no more than the removals that made the room.
  if (items.capacity() > kSpareRoomKept && items.capacity() / 4 > items.size()) {
    items.shrink_to_fit();
  }
}

void Machine::release_spare_capacity() {
  release_spare(left_);
  release_spare(left_meta_);
  release_spare(right_);
  release_spare(right_meta_);
  release_spare(scratch_);
}

void Machine::run_nested(Context& ctx, Machine& inner) {
  release_spare_capacity();
  inner.run(ctx);
}

void Machine::renote_left_from(std::size_t from) {
  left_meta_.resize(left_.size());
  std::size_t i = from;
  for (; i < left_.size() && !left_[i].is_callable(); ++i) note_left(i);
  if (i == left_.size()) return;
  for (std::size_t k = left_.size(); k-- > i;) push_right(std::move(left_[k]));
  left_.erase(left_.begin() + static_cast<std::ptrdiff_t>(i), left_.end());
  left_meta_.resize(i);
}

void Machine::run(Context& ctx) {
  for (;;) {
    while (!right_.empty() && !right_.back().is_callable()) push_left(pop_right());
    if (right_.empty()) return;
    if (first_open_ >= 0) {
      if (left_group_matched()) {
        evaluate_left_group(ctx);
        continue;
      }
    } else if (right_group_matched()) {
      evaluate_right_groups(ctx);
      continue;
    }
    call(ctx);
  }
}

// Pops tokens off the right stack up to the ")" that brings `depth` to 0; the tokens before it
// are appended to `contents` in list order and the ")" is dropped.
void Machine::pop_group_contents(int depth, TokenList& contents) {
  for (;;) {
    Token t = pop_right();
    depth += bracket_value(t);
    if (depth == 0) return;
    contents.push_back(std::move(t));
  }
}

void Machine::evaluate_left_group(Context& ctx) {
  ctx.counter.count_step();
  check_evaluation_depth(depth_ + 1);
  std::size_t open = static_cast<std::size_t>(first_open_);
  LeftMeta top = left_top_meta();
  if (top.min <= -1) {
    remove_left_groups(ctx, open);
    return;
  }
  fail_if_opening_run_too_deep(ctx, open);
  Machine& inner = ctx.machine(depth_ + 1);
  inner.clear();
  scratch_.clear();
  pop_group_contents(1 + top.sum, scratch_);
  for (std::size_t i = scratch_.size(); i-- > 0;) inner.push_right(std::move(scratch_[i]));
  for (std::size_t i = left_.size(); i-- > open + 1;) inner.push_right(std::move(left_[i]));
  inner.begin(enclosing_for_nested());
  scratch_.clear();
  truncate_left(open);
  run_nested(ctx, inner);
  for (Token& t : inner.left_) push_left(std::move(t));
  inner.clear();
  end_step(ctx);
}

// The group at `open` reaches past the callable. A run of "(" starting there whose brackets
// all close past the callable too opens one nested evaluation inside the next, with nothing in
// between. When the run is deeper than the nesting left, fail as its deepest level would, after
// the steps of the levels before it, without handing the list down level by level.
void Machine::fail_if_opening_run_too_deep(Context& ctx, std::size_t open) {
  const std::size_t levels_left = kMaxEvaluationDepth - depth_;  // this group's level included
  const std::size_t failing = open + levels_left;  // the "(" whose level is one too deep
  if (failing >= left_.size()) return;
  for (std::size_t i = open + 1; i <= failing; ++i) {
    if (!left_[i].is_bracket('(')) return;
  }
  int sum = 0;
  for (std::size_t i = failing + 1; i < left_.size(); ++i) {
    sum += bracket_value(left_[i]);
    if (sum == -1) return;  // it closes on the left: its group holds no callable
  }
  for (std::size_t level = 1; level < levels_left + 1; ++level) ctx.counter.count_step();
  fail_evaluation_depth();
}

// The group at `open` lies wholly on the left, so it holds no callable and its evaluation
// leaves its contents as they are: only its two brackets go. So it is for every group after
// it whose "(" is then the first of the list, up to the first "(" that does not close on the
// left: one step each, all before anything else happens. They go in one pass over the left
// stack, so that a long run of such groups costs its length once, not once per group.
// (Removing a matched pair leaves the matching of the other brackets as it was.)
void Machine::remove_left_groups(Context& ctx, std::size_t open) {
  const std::size_t end = left_.size();
  removed_.assign(end - open, false);
  open_stack_.clear();
  for (std::size_t i = open; i < end; ++i) {
    int v = bracket_value(left_[i]);
    if (v == 1) {
      open_stack_.push_back(i);
    } else if (v == -1 && !open_stack_.empty()) {
      removed_[open_stack_.back() - open] = removed_[i - open] = true;
      open_stack_.pop_back();
    }
  }
  // A group that opens after the first unclosed "(" is never the first of the list: it stays.
  // Every group before that "(" also closes before it.
  const std::size_t stop = open_stack_.empty() ? end : open_stack_.front();
  std::size_t brackets = 0;
  for (std::size_t i = open; i < end; ++i) {
    if (i >= stop) removed_[i - open] = false;
    if (removed_[i - open]) ++brackets;
  }
  // The first group's step was counted by the caller.
  for (std::size_t group = 1; group < brackets / 2; ++group) {
    ctx.counter.count_step();
    check_evaluation_depth(depth_ + 1);
  }
  scratch_.clear();
  for (std::size_t i = open; i < end; ++i) {
    if (!removed_[i - open]) scratch_.push_back(std::move(left_[i]));
  }
  truncate_left(open);
  for (Token& t : scratch_) push_left(std::move(t));
  scratch_.clear();
  end_step(ctx);
}

void Machine::evaluate_right_groups(Context& ctx) {
  // The groups stand right of the callable: set the tokens before each one aside (they hold
  // no "("), evaluate it, and put them back once the first "(" has no match.
  hold_.clear();
  do {
    ctx.counter.count_step();
    check_evaluation_depth(depth_ + 1);
    auto open = static_cast<std::size_t>(right_meta_.back().first_open);
    while (right_.size() - 1 > open) hold_.push_back(pop_right());
    pop_right();
    Machine& inner = ctx.machine(depth_ + 1);
    inner.clear();
    scratch_.clear();
    pop_group_contents(1, scratch_);
    inner.load(std::move(scratch_));
    inner.begin(enclosing_for_nested());
    scratch_.clear();
    run_nested(ctx, inner);
    TokenList& value = inner.left_;
    for (std::size_t i = value.size(); i-- > 0;) push_right(std::move(value[i]));
    inner.clear();
    end_step(ctx);
  } while (right_group_matched());
  while (!hold_.empty()) {
    push_right(std::move(hold_.back()));
    hold_.pop_back();
  }
}

void Machine::call(Context& ctx) {
  ctx.counter.count_step();
  Token callee = pop_right();
  std::size_t start = first_open_ >= 0 ? static_cast<std::size_t>(first_open_) + 1 : 0;
  if (callee.is(TokenKind::Function)) {
    call_builtin_in_place(callee.builtin(), start);
  } else {
    call_user(ctx, callee, start);
  }
  end_step(ctx);
}

// Two Values into a numeric built-in: the one number it leaves replaces them, without the
// argument list. Returns false (list untouched) when the built-in needs its general form.
bool apply_to_top_values(BuiltinFunction fn, TokenList& list, std::size_t base) {
  std::size_t size = list.size();
  if (size < base + 2 || !list[size - 1].is(TokenKind::Value) ||
      !list[size - 2].is(TokenKind::Value)) {
    return false;
  }
  std::optional<double> value =
      apply_to_values(fn, list[size - 2].number(), list[size - 1].number());
  if (!value) return false;
  list.pop_back();
  list.back() = Token::value(*value);
  return true;
}

void Machine::call_builtin_in_place(BuiltinFunction fn, std::size_t start) {
  std::size_t size = left_.size();
  if (apply_to_top_values(fn, left_, start)) {
    // Two numbers in, one number out: no bracket moves, so the bookkeeping stands.
    left_meta_.pop_back();
    return;
  }
  fn->run(left_, start);
  renote_left_from(fn->first_changed(start, size));
}

bool Machine::condition_holds(Context& ctx, std::string_view name, const AlternativePlan& plan,
                              std::size_t start) {
  // A condition can hold its arguments many times over, and its own calls nest before any of
  // its steps ends: its list is bounded from the start.
  if (plan.condition == AlternativePlan::Condition::Constant) {
    ctx.counter.check_list_size(plan.alternative->condition.size(), enclosing_for_nested());
    check_evaluation_depth(depth_ + 1);
    return plan.constant_holds;
  }
  scratch_.clear();
  append_substituted(scratch_, plan.alternative->condition, arguments(start));
  ctx.counter.check_list_size(scratch_.size(), enclosing_for_nested());
  check_evaluation_depth(depth_ + 1);
  if (plan.condition == AlternativePlan::Condition::OneBuiltin &&
      ends_in_only_builtin_call(scratch_)) {
    // The common condition "operands, then one built-in": call it right here. Without brackets
    // its arguments are the whole list, as in an evaluation of its own.
    ctx.counter.count_step();
    BuiltinFunction fn = scratch_.back().builtin();
    scratch_.pop_back();
    if (!apply_to_top_values(fn, scratch_, 0)) fn->run(scratch_, 0);
    ctx.counter.check_list_size(scratch_.size(), enclosing_for_nested());
  }
  if (!has_callable(scratch_)) {
    // Nothing (more) to call: the evaluation would return the list as it is.
    bool holds = condition_result_holds(scratch_, name);
    scratch_.clear();
    return holds;
  }
  Machine& inner = ctx.machine(depth_ + 1);
  inner.clear();
  inner.load(std::move(scratch_));
  inner.begin(enclosing_for_nested());
  scratch_.clear();
  run_nested(ctx, inner);
  bool holds = condition_result_holds(inner.left_, name);
  inner.clear();
  return holds;
}

void Machine::call_user(Context& ctx, const Token& callee, std::size_t start) {
  const FunctionPlan* function = ctx.cache.lookup(callee);
  if (function == nullptr) fail_unknown_user_function(callee.text());
  std::size_t tried = 0;
  const Alternative* chosen = nullptr;
  for (const AlternativePlan& plan : function->alternatives) {
    ++tried;
    if (condition_holds(ctx, callee.text(), plan, start)) {
      chosen = plan.alternative;
      break;
    }
  }
  if (chosen == nullptr) fail_no_alternative_held(callee.text());
  scratch_.clear();
  append_substituted(scratch_, chosen->body, arguments(start));
  remove_consumed(std::span(function->alternatives.data(), tried), start, callee.text());
  // The body takes the called token's place: what comes before its first callable joins the
  // left stack at once, the rest waits on the right.
  std::size_t callable = 0;
  while (callable < scratch_.size() && !scratch_[callable].is_callable()) ++callable;
  for (std::size_t i = scratch_.size(); i-- > callable;) push_right(std::move(scratch_[i]));
  for (std::size_t i = 0; i < callable; ++i) push_left(std::move(scratch_[i]));
  scratch_.clear();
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
  left_meta_.resize(lowest);
  renote_left_from(lowest);
}

}  // namespace

TokenList evaluate(const FunctionTable& table, TokenList tokens) {
  // Also keeps every index of the stacks within their 32-bit bookkeeping.
  check_list_size(tokens.size());
  Context ctx(table);
  Machine& machine = ctx.machine(0);
  machine.load(std::move(tokens));
  machine.begin(0);
  machine.run(ctx);
  return std::move(machine.result());
}

ProgramResult run_statements(FunctionTable& table, std::vector<Statement> statements,
                             Evaluator evaluator) {
  ProgramResult result;
  for (Statement& statement : statements) {
    check_interrupt();
    if (!statement.name) {
      result.push_back(evaluator(table, std::move(statement.body)));
      continue;
    }
    // Built whole before the entry is replaced, so a table is never left half-changed.
    Alternatives alternatives;
    if (statement.alternatives) alternatives = std::move(*statement.alternatives);
    alternatives.push_back({TokenList{Token::value(1)}, std::move(statement.body)});
    table.replace(std::move(*statement.name), std::move(alternatives));
  }
  return result;
}

ProgramResult run_program(FunctionTable& table, std::string_view text) {
  restart_interrupt_polls();
  return run_statements(table, parse_program(table, text));
}

}  // namespace zunta
