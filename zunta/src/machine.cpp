// The machine's loop: its machines and stacks, moving tokens across the boundary, and bracket
// groups. Frames of planned bodies run in frame.cpp, the calls themselves in call.cpp.
#include "machine.hpp"

#include <algorithm>
#include <iterator>
#include <string>

#include "evaluator.hpp"
#include "failure.hpp"
#include "stdlib.hpp"
#include "utils.hpp"

namespace zunta {

namespace {

template <class T>
[[gnu::always_inline]] inline void release_spare(std::vector<T>& items) {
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

// Working room of a single step, which holds nothing between steps: once large, it goes whole,
// so that a nest of levels that each named far arguments keeps no such room per level.
// Growing it again costs what the step that needs it costs anyway.
template <class T>
void drop_step_room(std::vector<T>& items) {
  if (kRelocateOnNesting || items.capacity() > kSpareRoomKept) std::vector<T>().swap(items);
}

}  // namespace

namespace {
// The machines of the thread's last evaluation, emptied, for its next one: a deep evaluation's
// stacks are then not fresh memory, with its page faults, every time. Empty while an
// evaluation has them.
thread_local std::vector<std::unique_ptr<Machine>> spare_machines;
}  // namespace

Context::Context(const FunctionTable& table) : cache(table), counter(take_step_counter()) {
  machines_.swap(spare_machines);
}

Context::~Context() {
  give_back_step_counter(counter);
  for (std::size_t depth = 0; depth < used_; ++depth) machines_[depth]->empty();
  if (spare_machines.empty()) machines_.swap(spare_machines);
}

void Context::use_machines(std::size_t depth) {
  while (machines_.size() <= depth) {
    machines_.push_back(std::make_unique<Machine>(machines_.size()));
  }
  used_ = depth + 1;
}

// A machine that is not running is empty but for the result of its last run, which its user
// takes and clears (clear_result): a run ends only once the right stack, the frames and their
// slots are used up.
Machine& Machine::nested(Context& ctx) {
  check_evaluation_depth(depth_ + 1);
  return ctx.machine(depth_ + 1);
}

template <class T>
void empty_keeping_room(std::vector<T>& items) {
  items.clear();
  if (items.capacity() > kRoomKeptBetweenRuns) std::vector<T>().swap(items);
}

void Machine::empty() {
  empty_keeping_room(left_);
  empty_keeping_room(left_meta_);
  first_open_ = -1;
  empty_keeping_room(right_);
  empty_keeping_room(right_meta_);
  empty_keeping_room(frames_);
  empty_keeping_room(slots_);
  frame_tokens_ = 0;
  number_body_ = {};
  empty_keeping_room(hold_);
  empty_keeping_room(scratch_);
  empty_keeping_room(marks_);
  empty_keeping_room(removed_);
  empty_keeping_room(open_stack_);
  depth_ = index_;
  left_floor_ = right_floor_ = 0;
  level_base_ = 0;
  empty_keeping_room(levels_);
  empty_keeping_room(numbers_);
  empty_keeping_room(number_frames_);
  empty_keeping_room(number_slots_);
  enclosing_ = 0;
  checked_size_ = 0;
  unchecked_ = false;
}

void Machine::run_nested(Context& ctx, Machine& inner, const Step* first_call) {
  inner.begin(enclosing_for_nested(), ctx.counter);
  release_spare_capacity();
  if (first_call == nullptr) {
    inner.run(ctx);
    return;
  }
  ++inner.checked_size_;  // the called token stands in its list too
  inner.first_call(ctx, *first_call);
}

void Machine::release_spare_room() {
  release_spare(left_);
  release_spare(left_meta_);
  release_spare(right_);
  release_spare(right_meta_);
  release_spare(frames_);
  release_spare(slots_);
  release_spare(scratch_);
  drop_step_room(marks_);
  drop_step_room(removed_);
  drop_step_room(open_stack_);
}

// ---------------------------------------------------------------------------------------------
// The two stacks.

void Machine::note_left(std::size_t index) {
  int v = bracket_value(left_[index]);
  if (first_open_ < 0) {
    if (v == 1) {
      first_open_ = static_cast<std::int64_t>(index);
      left_meta_.clear();
    }
    return;
  }
  LeftMeta below = left_meta_.empty() ? LeftMeta{} : left_meta_.back();
  std::int32_t sum = below.sum + v;
  left_meta_.push_back({sum, std::min(below.min, sum)});
}

void Machine::push_left_bracket(const Token& t) {
  left_.push_back(t);
  note_left(left_.size() - 1);
}

void Machine::truncate_left(std::size_t size) {
  if (first_open_ >= 0 && static_cast<std::size_t>(first_open_) >= size) {
    first_open_ = -1;
    left_meta_.clear();
  } else {
    fit_left_meta(size);
  }
  left_.erase(left_.begin() + static_cast<std::ptrdiff_t>(size), left_.end());
}

void Machine::renote_left_from(std::size_t from) {
  fit_left_meta(from);
  std::size_t i = from;
  for (; i < left_.size() && !left_[i].is_callable(); ++i) note_left(i);
  if (i == left_.size()) return;
  for (std::size_t k = left_.size(); k-- > i;) push_right(std::move(left_[k]));
  left_.erase(left_.begin() + static_cast<std::ptrdiff_t>(i), left_.end());
  fit_left_meta(i);
}

void Machine::push_right(Token&& t) {
  note_right(t);
  right_.push_back(std::move(t));
}

void Machine::push_right(const Token& t) {
  note_right(t);
  right_.push_back(t);
}

Token Machine::pop_right_token() {
  Token t = std::move(right_.back());
  right_.pop_back();
  right_meta_.pop_back();
  return t;
}

Token Machine::pop_right() {
  while (top_is_frame()) expand_top_frame();
  return pop_right_token();
}

// ---------------------------------------------------------------------------------------------
// The evaluation loop.

void Machine::run(Context& ctx) {
  for (;;) {
    for (;;) {
      if (top_is_frame()) {
        run_frame(ctx);
      } else if (right_.size() > right_floor_ && !right_.back().is_callable()) {
        push_left(pop_right_token());
      } else {
        break;
      }
    }
    if (right_.size() == right_floor_) {
      if (levels_.empty()) return;
      end_level(ctx);
      continue;
    }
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
  Machine& inner = nested(ctx);
  scratch_.clear();
  pop_group_contents(1 + top.sum, scratch_);
  for (std::size_t i = scratch_.size(); i-- > 0;) inner.push_right(std::move(scratch_[i]));
  for (std::size_t i = left_.size(); i-- > open + 1;) inner.push_right(std::move(left_[i]));
  scratch_.clear();
  truncate_left(open);
  run_nested(ctx, inner);
  for (Token& t : inner.left_) push_left(std::move(t));
  inner.clear_result();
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
    auto open = static_cast<std::size_t>(right_meta_.back().first_open);
    for (;;) {
      while (top_is_frame()) expand_top_frame();
      if (right_.size() - 1 == open) break;
      hold_.push_back(pop_right_token());
    }
    pop_right_token();
    Machine& inner = nested(ctx);
    scratch_.clear();
    pop_group_contents(1, scratch_);
    inner.load(std::move(scratch_));
    scratch_.clear();
    run_nested(ctx, inner);
    TokenList& value = inner.left_;
    for (std::size_t i = value.size(); i-- > 0;) push_right(std::move(value[i]));
    inner.clear_result();
    end_step(ctx);
  } while (right_group_matched());
  while (!hold_.empty()) {
    push_right(std::move(hold_.back()));
    hold_.pop_back();
  }
}

}  // namespace zunta
