// The machine that `evaluate` runs: one list under evaluation, kept as two stacks around its
// leftmost callable token, so that each step costs the same however long the list grows.
//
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
// A user function's body that has a plan does not go onto the right stack as tokens: a frame
// stands for the part of it not yet reached (the plan, the next step, and the arguments the
// body reads, captured when it was called), between the right entries pushed before and after
// it. A frame's part holds no round bracket but in whole groups, which hold no bracket and sum
// to 0 with no prefix below 0: the minimum bookkeeping of the entries below it holds for it too.
// Their "(" is not noted, so a frame never stays below anything while a group is ahead of it:
// it runs a group it reaches as the first one of the list (enter_group), and turns back into
// tokens at a call before a group, or at a group when the left opens one first. Whatever needs
// the right stack as tokens turns the frame on top back into them first.
//
// A group that a frame reaches is evaluated in this machine, as a level of its own: its list
// is what lies above the floors of the two stacks (left_floor_, right_floor_), whose
// bookkeeping starts afresh at the floor, with the frame's steps up to the group's ")". The
// frame runs them, and at the ")" the level ends (end_level) and the frame goes on in the level
// below. A frame turned back into tokens while it runs them (expand_group_frame) leaves those
// after the ")" below the floor, and the level ends when its list does. So such groups, nested
// however deep, take neither a machine nor machine stack of their own.
//
// Calls whose arguments and bodies are numbers alone may run without tokens (numbers.cpp): a
// loop written as tail recursion on an array of numbers, other recursion as frames of numbers
// above the left stack (numbers_, number_frames_). Each step takes the events it would take on
// tokens, and whatever needs more than numbers finds them turned back into tokens and frames
// first (leave_numbers).
//
// Every other nested evaluation (a group of tokens, a condition) takes the machine one level
// down and runs through Machine::run_nested, which may move this machine's stacks to smaller
// storage. So no frame of a machine keeps a reference, span, pointer or iterator into its own
// vectors across run_nested: it keeps indices and takes a fresh view afterwards (a user call's
// arguments are `start` and the top of left; a frame is frames_.back()). Plans and their steps
// belong to the evaluation's cache and stay where they are. Builds with ZUNTA_SMALL_THRESHOLDS
// move the stacks at every nesting, levels included, so that a sanitizer reports any view kept
// across one the first time it is read.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "limits.hpp"
#include "plan.hpp"
#include "stdlib.hpp"
#include "table.hpp"
#include "token.hpp"

namespace zunta {

class Machine;

// +1 for "(", -1 for ")", 0 for every other token.
inline int bracket_value(const Token& t) {
  if (!t.is(TokenKind::Special)) return 0;
  char32_t c = t.character();
  return c == U'(' ? 1 : c == U')' ? -1 : 0;
}

inline bool is_round_bracket(const Token& t) {
  return t.is_bracket('(') || t.is_bracket(')');
}

// What every level of one evaluation shares: the plans, the step budget, the machines.
class Context {
 public:
  explicit Context(const FunctionTable& table);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // The machine of nesting level `depth`. Machines are held by pointer, so one stays where it
  // is while deeper ones are made.
  Machine& machine(std::size_t depth) {
    if (depth >= used_) [[unlikely]]
      use_machines(depth);
    return *machines_[depth];
  }

  CallCache cache;
  StepCounter counter;

 private:
  void use_machines(std::size_t depth);

  std::vector<std::unique_ptr<Machine>> machines_;
  // The machines handed out, those of levels 0 to used_ - 1: a machine runs only nested in the
  // one a level up. The others are as empty as when the last evaluation left them, however
  // deep that one went.
  std::size_t used_ = 0;
};

class Machine {
 public:
  explicit Machine(std::size_t depth) : index_(depth), depth_(depth) {}

  // Clears what the last run left, the only thing a machine holds between runs.
  void clear_result();
  // Clears everything, also what a failed run left, keeping storage of moderate size.
  void empty();
  void load(TokenList&& tokens) {
    for (std::size_t i = tokens.size(); i-- > 0;) push_right(std::move(tokens[i]));
  }
  // Starts the evaluation of the loaded list, nested in lists of `enclosing` tokens.
  void begin(std::size_t enclosing, const StepCounter& counter) {
    enclosing_ = enclosing;
    checked_size_ = list_size();
    unchecked_ = !counter.fits(checked_size_, enclosing);
  }
  void run(Context& ctx);
  TokenList& result() { return left_; }

 private:
  struct LeftMeta {
    std::int32_t sum = 0;  // of v over left[first_open + 1 .. this]
    std::int32_t min = 0;  // of the running sum, the empty prefix included
  };
  struct RightMeta {
    std::int32_t min = 0;          // prefix minimum of the list from this entry to its end
    std::int32_t first_open = -1;  // index in `right` of the first "(" at or below this entry
  };
  // The part of a body not yet reached. It stands on the right stack above right_[0,
  // right_base) and below the entries pushed after it; frames_ holds the frames in that order,
  // so the top frame is always frames_.back().
  struct Frame {
    const Plan* plan;
    std::uint32_t next;        // the next step
    std::uint32_t slot_base;   // where its captured arguments start in slots_
    std::uint32_t right_base;  // right_'s size when it was pushed
  };

  // Left stack. Only the entries above the first "(" have bookkeeping: left_meta_[i] is that
  // of left_[first_open_ + 1 + i], and left_meta_ is empty while left holds no "(".
  //
  // Appends the bookkeeping of left_[index], the entry after the last one noted.
  void note_left(std::size_t index);
  // Inlined: it is most of what a step does.
  [[gnu::always_inline]] void push_left(const Token& t) {
    if (t.is(TokenKind::Special)) return push_left_bracket(t);
    // No bracket: the running sum and its minimum stay those below.
    if (first_open_ >= 0) left_meta_.push_back(left_top_meta());
    left_.push_back(t);
  }
  [[gnu::always_inline]] void push_left(Token&& t) {
    if (t.is(TokenKind::Special)) return push_left_bracket(t);
    if (first_open_ >= 0) left_meta_.push_back(left_top_meta());
    left_.push_back(std::move(t));
  }
  void push_left_bracket(const Token& t);
  void truncate_left(std::size_t size);
  // Keeps the bookkeeping of left_[0, size), size being above the first "(".
  void fit_left_meta(std::size_t size) {
    if (first_open_ >= 0) left_meta_.resize(size - static_cast<std::size_t>(first_open_) - 1);
  }
  // Takes the top `count` tokens off left, all above its first "(" (a call's top arguments).
  void drop_left_top(std::size_t count) {
    const std::size_t kept = left_.size() - count;
    left_.erase(left_.begin() + static_cast<std::ptrdiff_t>(kept), left_.end());
    fit_left_meta(kept);
  }
  // That of the top, while left holds a "(" (the "(" itself counting as the empty prefix).
  LeftMeta left_top_meta() const { return left_meta_.empty() ? LeftMeta{} : left_meta_.back(); }
  // Re-notes left[from..] after an in-place change; a callable among them and everything after
  // it go back to the right stack.
  void renote_left_from(std::size_t from);

  // Right stack.
  void push_right(Token&& t);
  void push_right(const Token& t);
  // Appends the bookkeeping of `t`, about to be pushed.
  [[gnu::always_inline]] void note_right(const Token& t) {
    int v = t.is(TokenKind::Special) ? bracket_value(t) : 0;
    RightMeta below = right_meta_.size() == right_floor_ ? RightMeta{} : right_meta_.back();
    right_meta_.push_back({std::min(0, v + below.min),
                           v == 1 ? static_cast<std::int32_t>(right_.size()) : below.first_open});
  }
  bool top_is_frame() const {
    return !frames_.empty() && frames_.back().right_base == right_.size();
  }
  // The next token; a frame on top is turned into its tokens first.
  Token pop_right();
  Token pop_right_token();
  bool push_frame(const Plan& plan, Token* arguments_end);
  bool push_frame_copying(const Plan& plan, const Token* arguments_end);
  void put_back_arguments(const Plan& plan, Token* arguments_end, std::size_t slot_base);
  void drop_slots_from(std::size_t base) {
    slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(base), slots_.end());
  }
  void pop_frame();
  Token step_token(const Frame& frame, const Step& step) const;
  void push_steps(const Frame& frame, std::size_t from, std::size_t to);
  void expand_top_frame();

  bool left_group_matched() const;
  bool right_group_matched() const;
  bool group_pending() const {
    return first_open_ >= 0 ? left_group_matched() : right_group_matched();
  }
  std::size_t arguments_start() const {
    return first_open_ >= 0 ? static_cast<std::size_t>(first_open_) + 1 : left_floor_;
  }
  // The tokens of every level: those of the levels it runs in stand below the floors.
  std::size_t all_tokens() const {
    return left_.size() + right_.size() + frame_tokens_ + hold_.size();
  }
  // The tokens of the list of the level it runs now.
  std::size_t list_size() const { return all_tokens() - level_base_; }
  // What a nested evaluation started now stands in: the enclosing lists and this one, each as
  // it was at its last check (the reference evaluator counts them the same way).
  std::size_t enclosing_for_nested() const { return enclosing_ + checked_size_; }
  // The check after every step.
  void end_step(Context& ctx);
  // The machine one level down, cleared for a nested evaluation.
  Machine& nested(Context& ctx);
  // Runs the list loaded into `inner` (from nested()) as a nested evaluation of this one; with
  // `first_call`, the list is inner's left stack and that user call, which is its first step.
  // Every view into this machine's vectors is void afterwards (see the top of the file).
  // Every nested evaluation enters here.
  void run_nested(Context& ctx, Machine& inner, const Step* first_call = nullptr);
  // The arguments of a user call whose span starts at `start`. Taken afresh after every
  // nested evaluation, never kept across one.
  std::span<const Token> arguments(std::size_t start) const {
    return std::span<const Token>(left_).subspan(start);
  }
  // Argument $position of the call whose arguments end (one past the top) at `end`; the
  // position is below the number of arguments.
  template <class T>
  static T& argument_at(T* end, std::uint64_t position) {
    return *(end - 1 - static_cast<std::ptrdiff_t>(position));
  }
  // Called before a nested evaluation: the tokens handed to it leave their room behind here,
  // and every level stays alive until the innermost returns, so without this a deep nest of
  // long lists would hold depth times the list's memory.
  void release_spare_capacity() {
    // Most machines never hold much: one look at every capacity is all they cost here.
    if (!kRelocateOnNesting &&
        std::max({left_.capacity(), left_meta_.capacity(), right_.capacity(),
                  right_meta_.capacity(), frames_.capacity(), slots_.capacity(),
                  scratch_.capacity(), marks_.capacity(), removed_.capacity(),
                  open_stack_.capacity()}) <= kSpareRoomKept) {
      return;
    }
    release_spare_room();
  }
  void release_spare_room();

  void run_frame(Context& ctx);
  bool choose_in_frame(Context& ctx);
  void push_group_step(const Step& step);
  // What a level sets aside of the level it is nested in, and the frame whose group's contents
  // it runs, while that frame runs them.
  struct Level {
    static constexpr std::uint32_t kNoOwner = UINT32_MAX;
    std::size_t enclosing, checked_size, base;
    std::uint32_t left_floor, right_floor;
    std::uint32_t owner;  // index in frames_, or kNoOwner
    std::uint32_t close;  // the owner's step of the group's ")"
    bool unchecked;
  };
  void end_level(Context& ctx);
  void enter_group(Context& ctx, std::uint32_t close);
  void expand_group_frame();
  void evaluate_left_group(Context& ctx);
  void evaluate_right_groups(Context& ctx);
  void remove_left_groups(Context& ctx, std::size_t open);
  void fail_if_opening_run_too_deep(Context& ctx, std::size_t open);
  void pop_group_contents(int depth, TokenList& contents);
  void call(Context& ctx);
  void call_builtin_in_place(Context& ctx, BuiltinFunction fn, std::size_t start);
  bool apply_on_top(Context& ctx, ValueOp op, std::size_t start);
  void call_user(Context& ctx, const Token& callee, std::size_t start);
  void finish_number_body(Context& ctx);
  void first_call(Context& ctx, const Step& step);
  void call_function(Context& ctx, const FunctionPlan* function, const Token& callee,
                     std::size_t start);
  bool condition_holds(Context& ctx, const Token& callee, const AlternativePlan& plan,
                       std::size_t start, std::size_t count);
  bool on_values_condition(Context& ctx, const AlternativePlan& plan, std::size_t count,
                           bool& holds);
  bool group_condition_on_values(Context& ctx, const AlternativePlan& plan, std::size_t count,
                                 bool& holds);
  bool run_tail_calls(Context& ctx, const AlternativePlan& first, std::size_t start,
                      std::size_t count);
  bool run_on_numbers(Context& ctx, const AlternativePlan& first, std::size_t count);
  bool places_on_numbers(const AlternativePlan& plan, std::size_t count) const;
  void place_on_numbers(Context& ctx, const AlternativePlan& plan, std::size_t count);
  void place_at_once(Context& ctx, const AlternativePlan& plan, std::size_t count);
  std::uint32_t capture_number_slots(const Plan& body, std::size_t count, std::size_t removed);
  void place_number_plan(Context& ctx, const Plan& body, std::uint32_t slot_base);
  void choose_in_number_frame(Context& ctx);
  // A condition "numbers, then a helper's call" that a run on numbers answered
  // (answer_helper_condition): what its nested evaluation checks and counts, kept from the
  // choice of the alternative to the events of the call's step (take_helper_answer).
  struct HelperAnswer {
    const FunctionPlan* helper;
    std::uint32_t tried;       // the helper's alternatives tried
    std::uint32_t list;        // the nested list's tokens, the call's among them
    std::uint32_t placed;      // its tokens once the helper's call has placed its body
    std::uint32_t operations;  // the body's number steps, then those after the call
  };
  static constexpr std::size_t kMostHelperAnswers = 4;
  static constexpr std::size_t kMostHelperOperands = 4;
  static HelperAnswer helper_answer(const AlternativePlan& plan, const FunctionPlan& helper,
                                    std::size_t tried, const AlternativePlan& chosen);
  bool answer_helper_condition(Context& ctx, const AlternativePlan& plan, std::size_t numbers,
                               bool& holds);
  void take_helper_answer(Context& ctx, const HelperAnswer& answer, std::size_t enclosing) const;
  void take_conditions_with_helpers(Context& ctx, const FunctionPlan& function, std::size_t tried);
  void leave_numbers();
  bool evaluate_condition(Context& ctx, const Token& callee, const AlternativePlan& plan,
                          std::size_t start);
  bool call_condition_on_values(Context& ctx, const AlternativePlan& plan, std::size_t start,
                                std::size_t count, bool& holds);
  // What a nested evaluation run on numbers counts and checks, in its order.
  struct BodyOnNumbers {
    enum Kind : std::uint8_t { kStep, kNumberStep, kCheck };
    struct Event {
      Kind kind;
      std::size_t size, enclosing;  // kCheck: the list's size and what it stands in
    };
    static constexpr std::size_t kMostEvents = 32;
    Event events[kMostEvents];
    std::size_t used = 0;
    double first = 0;  // the first number the evaluation leaves
    bool add(Kind kind, std::size_t size = 0, std::size_t enclosing = 0) {
      if (used == kMostEvents) return false;
      events[used++] = {kind, size, enclosing};
      return true;
    }
    void replay(Context& ctx) const;
  };
  bool body_on_numbers(Context& ctx, const Plan& body, const double* arguments, std::size_t count,
                       std::size_t kept, std::size_t enclosing, BodyOnNumbers& out);
  bool plan_fits(const Plan& plan, std::size_t start, std::size_t count) const;
  bool prepare_body(const AlternativePlan& plan, std::size_t start, std::size_t count);
  void place_substituted_body();
  void remove_consumed(std::span<const AlternativePlan> tried, std::size_t start,
                       std::string_view name);

  const std::size_t index_;  // in the context's machines
  // The nesting level it runs now: index_, or deeper while it runs levels of its own.
  std::size_t depth_;
  // The list of the level it runs now stands above these: left_[left_floor_..],
  // right_[right_floor_..], and level_base_ of all_tokens() belong to the levels below it.
  std::uint32_t left_floor_ = 0;
  std::uint32_t right_floor_ = 0;
  std::size_t level_base_ = 0;
  std::vector<Level> levels_;  // those it runs in, innermost last
  std::size_t enclosing_ = 0;
  std::size_t checked_size_ = 0;
  // Whether the list was already too large for its bound when its evaluation started. A number
  // step skips the check, the list it leaves being smaller than at the last one; but a group's
  // contents are not checked when their evaluation starts, only at the end of its first step.
  // So in such a list frames take no number step of their own, and the loop's number steps
  // check after all (call_builtin_in_place).
  bool unchecked_ = false;
  TokenList left_;
  std::vector<LeftMeta> left_meta_;
  std::int64_t first_open_ = -1;
  TokenList right_;
  std::vector<RightMeta> right_meta_;
  std::vector<Frame> frames_;
  TokenList slots_;
  std::size_t frame_tokens_ = 0;  // the tokens the frames stand for
  TokenList hold_;
  // A called arithmetic body, placed but not yet run: the numbers its slots held, and those it
  // leaves.
  struct NumberBody {
    const Plan* plan = nullptr;
    double arguments[kMostArithmeticSteps];
    double results[kMostArithmeticSteps];
  };
  NumberBody number_body_;
  TokenList scratch_;
  bool callable_in_scratch_ = true;  // whether a body substituted into scratch_ may call
  std::vector<std::uint32_t> marks_;
  std::vector<bool> removed_;
  std::vector<std::size_t> open_stack_;
  std::uint32_t mark_epoch_ = 0;
  // What call_condition_on_values replays of a helper's body run on numbers.
  BodyOnNumbers body_on_numbers_;
  // While frames run on numbers alone (run_on_numbers): the numbers they left above left_, and
  // the frames with their captured arguments, as frames_ and slots_ hold them otherwise. Empty
  // between such runs.
  struct NumberFrame {
    const Plan* plan;
    std::uint32_t next;
    std::uint32_t slot_base;
  };
  std::vector<double> numbers_;
  HelperAnswer helper_answers_[kMostHelperAnswers];
  std::size_t helper_answers_used_ = 0;
  // The list's tokens but the frames' and the numbers, in the run on numbers going on.
  std::size_t numbers_outside_ = 0;
  std::vector<NumberFrame> number_frames_;
  std::vector<double> number_slots_;
};

// A step that rewrote or copied this many tokens is dear: the next one polls.
inline void note_work(Context& ctx, std::size_t tokens) {
  if (tokens >= kDearStepTokens) ctx.counter.hurry();
}

inline void Machine::end_step(Context& ctx) {
  checked_size_ = list_size();
  ctx.counter.check_list_size(checked_size_, enclosing_);
}

// The level running now has ended, all of its list run: what it leaves stays on the left
// stack, as the result of its group in the level below. That level held no "(" on its left
// stack (a group runs only then), so the bookkeeping of the tokens left holds for it as it
// stands.
inline void Machine::end_level(Context& ctx) {
  const Level& outer = levels_.back();
  --depth_;
  enclosing_ = outer.enclosing;
  checked_size_ = outer.checked_size;
  level_base_ = outer.base;
  left_floor_ = outer.left_floor;
  right_floor_ = outer.right_floor;
  unchecked_ = outer.unchecked;
  levels_.pop_back();
  end_step(ctx);
}

inline bool Machine::left_group_matched() const {
  LeftMeta top = left_top_meta();
  std::int32_t right_min = right_meta_.size() == right_floor_ ? 0 : right_meta_.back().min;
  return std::min(top.min, top.sum + right_min) <= -1;
}

inline bool Machine::right_group_matched() const {
  if (right_meta_.empty()) return false;
  // Below the floor, or at it (the last token of the level's list), a "(" is not the level's
  // to match.
  std::int32_t open = right_meta_.back().first_open;
  return open > static_cast<std::int32_t>(right_floor_) &&
         right_meta_[static_cast<std::size_t>(open) - 1].min <= -1;
}

// The step of a built-in with the operation `op` called on arguments left[start..] whose top
// ones (one or two) are numbers: the one number it leaves replaces them. Counts the step and
// ends it too. Returns false, having done nothing, when they are not there or not numbers.
[[gnu::always_inline]] inline bool Machine::apply_on_top(Context& ctx, ValueOp op,
                                                         std::size_t start) {
  const std::size_t size = left_.size();
  if (value_op_operands(op) == 1) [[unlikely]] {
    if (size < start + 1 || !left_[size - 1].is(TokenKind::Value)) return false;
    ctx.counter.count_number_step();
    left_[size - 1] = Token::value(apply_not(left_[size - 1].number()));
    // A number in, a number out: the list, one token smaller than at the last check with the
    // called one, passes it again.
    checked_size_ -= 1;
    return true;
  }
  if (size < start + 2) return false;
  Token& second = left_[size - 2];
  const Token& top = left_[size - 1];
  if (!second.is(TokenKind::Value) || !top.is(TokenKind::Value)) return false;
  ctx.counter.count_number_step();
  second = Token::value(apply_value_op(op, second.number(), top.number()));
  left_.pop_back();
  // Two numbers in, one number out: no bracket moves, so the bookkeeping stands, and the
  // list, two tokens smaller than at the last check with the called one, passes it again.
  if (first_open_ >= 0) left_meta_.pop_back();
  checked_size_ -= 2;
  return true;
}

// The numbers the arguments that `plan` reads hold, by slot, into `numbers`: false when one is
// not a number. They are all there ($p is argument_at(arguments_end, p)).
[[gnu::always_inline]] inline bool numbers_in_slots(const Plan& plan, const Token* arguments_end,
                                                    double* numbers) {
  for (std::size_t i = 0; i < plan.slots.size(); ++i) {
    const Token& t = *(arguments_end - 1 - static_cast<std::ptrdiff_t>(plan.slots[i]));
    if (!t.is(TokenKind::Value)) return false;
    numbers[i] = t.number();
  }
  return true;
}

// The numbers an arithmetic plan leaves, first to last, into `results` (room for its size), its
// slots holding `arguments`. Returns the first. The most common plan, two operands and one
// operation, is computed here; the others out of line, so that the loops this is part of stay
// small.
double run_arithmetic_steps(const Plan& plan, const double* arguments, double* results);
[[gnu::always_inline]] inline double run_arithmetic(const Plan& plan, const double* arguments,
                                                    double* results) {
  if (!plan.one_operation) return run_arithmetic_steps(plan, arguments, results);
  auto operand = [&](const Step& step) {
    return step.kind == Step::Kind::Push ? step.token.number() : arguments[step.slot];
  };
  const Step* steps = plan.steps.data();
  return results[0] = apply_value_op(steps[2].op, operand(steps[0]), operand(steps[1]));
}

// The contents a choice goes on with (one of Choice::branches), by the number its condition
// leaves (arithmetic, or one operand) with its slots holding `arguments`: with the condition's
// number steps and the step of "if".
inline const Plan& take_choice(StepCounter& counter, const Choice& choice,
                               const double* arguments) {
  const Plan& condition = choice.condition;
  double results[kMostArithmeticSteps];
  const Step& operand = condition.steps[0];
  const double number = condition.arithmetic ? run_arithmetic(condition, arguments, results)
                        : operand.kind == Step::Kind::Argument ? arguments[operand.slot]
                                                               : operand.token.number();
  counter.count_number_steps(condition.operations);
  counter.count_step();
  return choice.branches[number != 0.0 ? 1 : 0];
}

inline void Machine::clear_result() {
  left_.clear();
  left_meta_.clear();
  first_open_ = -1;
}

// Whether `plan` can run as steps for a call whose arguments are left[start, start + count):
// every argument it reads is there, and none of them is a round bracket (a frame holds none).
// Otherwise the general path substitutes it, and fails where substitution fails.
inline bool Machine::plan_fits(const Plan& plan, std::size_t start, std::size_t count) const {
  if (!plan.compiled || plan.reach > count) return false;
  for (std::uint64_t position : plan.slots) {
    if (is_round_bracket(left_[start + count - 1 - position])) return false;
  }
  return true;
}

// Pushes a frame for all of `plan` (non-empty), capturing the arguments it reads (all there:
// $p is argument_at(arguments_end, p)). They are taken, not copied: the call that chose the body
// removes every argument its body names right after. Returns false, leaving everything as it
// was, when one of them is a round bracket: a frame holds none (see plan_fits).
[[gnu::always_inline]] inline bool Machine::push_frame(const Plan& plan, Token* arguments_end) {
  if (plan.group_references) [[unlikely]]
    return push_frame_copying(plan, arguments_end);
  const std::size_t slot_base = slots_.size();
  if (plan.top_run) {
    // The top plan.reach arguments, in list order: checked, then moved as one run.
    Token* first = arguments_end - plan.reach;
    for (const Token* t = first; t != arguments_end; ++t) {
      if (is_round_bracket(*t)) [[unlikely]]
        return false;
    }
    for (Token* t = first; t != arguments_end; ++t) slots_.push_back(std::move(*t));
  } else {
    for (std::uint64_t position : plan.slots) {
      Token& argument = argument_at(arguments_end, position);
      if (is_round_bracket(argument)) [[unlikely]] {
        put_back_arguments(plan, arguments_end, slot_base);
        return false;
      }
      slots_.push_back(std::move(argument));
    }
  }
  frames_.push_back(
      {&plan, 0, static_cast<std::uint32_t>(slot_base), static_cast<std::uint32_t>(right_.size())});
  frame_tokens_ += plan.size;
  return true;
}

[[gnu::always_inline]] inline void Machine::pop_frame() {
  const Frame& frame = frames_.back();
  frame_tokens_ -= frame.plan->size - frame.next;
  drop_slots_from(frame.slot_base);
  frames_.pop_back();
}

}  // namespace zunta
