// Frames: the planned bodies waiting on the right stack, which the machine runs step by step
// without turning them into tokens, and turns back into tokens where the general path must
// take over.
#include <iterator>

#include "machine.hpp"

namespace zunta {

// Pushes the group of `step`, a Group step of the top frame or a Push of a group: out of line, as
// choose_in_frame is.
[[gnu::noinline]] void Machine::push_group_step(const Step& step) {
  push_left(step_token(frames_.back(), step));
}

// The top frame has reached its plan's choice, "{ else } { then } condition if", and a number
// step would be taken here: when the condition computes on numbers, its number steps, then the
// step of "if", which leaves the chosen group's contents in place of the groups, the condition
// and itself; the frame goes on with them. A frame runs a level of a group only up to its ")",
// which comes before these steps: it runs none now. Returns false, having done nothing, when
// the condition is not on numbers. Out of line, as the loop's registers are best kept for its
// common steps.
[[gnu::noinline]] bool Machine::choose_in_frame(Context& ctx) {
  Frame& frame = frames_.back();
  const Choice& choice = *frame.plan->choice;
  // The numbers of the arguments the condition reads, by slot.
  const Token* slots = slots_.data() + frame.slot_base;
  double numbers[kMostPlannedPositions];
  for (const Step& step : choice.condition.steps) {
    if (step.kind != Step::Kind::Argument) continue;
    const Token& argument = slots[step.slot];
    if (!argument.is(TokenKind::Value)) return false;
    numbers[step.slot] = argument.number();
  }
  const Plan& chosen = take_choice(ctx.counter, choice, numbers);
  frame_tokens_ = frame_tokens_ - (frame.plan->size - frame.next) + chosen.size;
  frame.plan = &chosen;
  frame.next = 0;
  end_step(ctx);
  return true;
}

// Undoes a push_frame that met a round bracket among the arguments after taking those at
// slots_[slot_base..].
void Machine::put_back_arguments(const Plan& plan, Token* arguments_end, std::size_t slot_base) {
  for (std::size_t i = slot_base; i < slots_.size(); ++i) {
    argument_at(arguments_end, plan.slots[i - slot_base]) = std::move(slots_[i]);
  }
  drop_slots_from(slot_base);
}

// push_frame for a plan with Group steps, whose references the call does not remove: the
// arguments are copied. Their groups are made from them when reached, not when the call
// substitutes the body, so an argument that could make one nest too deep (which substitution
// fails on at once) leaves the body to substitution too: returns false then.
bool Machine::push_frame_copying(const Plan& plan, const Token* arguments_end) {
  constexpr std::size_t kDeepest = kMaxGroupDepth - kMostPlannedGroupDepth;
  for (std::uint64_t position : plan.slots) {
    const Token& argument = argument_at(arguments_end, position);
    if (is_round_bracket(argument) || argument.group_depth() > kDeepest) return false;
  }
  const std::size_t slot_base = slots_.size();
  for (std::uint64_t position : plan.slots) slots_.push_back(argument_at(arguments_end, position));
  frames_.push_back(
      {&plan, 0, static_cast<std::uint32_t>(slot_base), static_cast<std::uint32_t>(right_.size())});
  frame_tokens_ += plan.size;
  return true;
}

// The token step `step` of `frame` pushes.
Token Machine::step_token(const Frame& frame, const Step& step) const {
  switch (step.kind) {
    case Step::Kind::Argument:
      return slots_[frame.slot_base + step.slot];
    case Step::Kind::Group:
      return substitute_group(step, *frame.plan, slots_.data() + frame.slot_base);
    default:
      return step.token;
  }
}

// Pushes the tokens of steps [from, to) of `frame` onto the right stack, the last one first.
void Machine::push_steps(const Frame& frame, std::size_t from, std::size_t to) {
  const std::vector<Step>& steps = frame.plan->steps;
  for (std::size_t i = to; i-- > from;) push_right(step_token(frame, steps[i]));
}

// Puts the tokens of the top frame's part not yet reached onto the right stack in its place.
// Out of line: the frames leave through it, and copies of it would crowd their running steps.
[[gnu::noinline]] void Machine::expand_top_frame() {
  if (!levels_.empty() && levels_.back().owner == frames_.size() - 1) [[unlikely]] {
    return expand_group_frame();
  }
  const Frame frame = frames_.back();
  frame_tokens_ -= frame.plan->size - frame.next;
  frames_.pop_back();
  push_steps(frame, frame.next, frame.plan->size);
  drop_slots_from(frame.slot_base);
}

// The top frame's next step is the "(" of one of its groups, whose ")" is step `close`, and
// nothing on the left opens a group: this one is the list's first, and it is matched. Its
// contents are evaluated as a list of their own, as evaluate_left_group does with their tokens,
// but in this machine: as a level above the floors of its stacks, which starts with the
// frame's steps up to its ")" and ends there (end_group in run_frame). The frame has reached
// past the "(".
[[gnu::always_inline]] inline void Machine::enter_group(Context& ctx, std::uint32_t close) {
  ctx.counter.count_step();
  check_evaluation_depth(depth_ + 1);
  const auto owner = static_cast<std::uint32_t>(frames_.size() - 1);
  const std::size_t contents = close - frames_.back().next;
  levels_.push_back({enclosing_, checked_size_, level_base_, left_floor_, right_floor_, owner,
                     close, unchecked_});
  // A machine of its own would hand back what it leaves only at its end: views kept across a
  // level are found as across any nested evaluation.
  if constexpr (kRelocateOnNesting) release_spare_room();
  ++depth_;
  enclosing_ = enclosing_for_nested();
  // The frame's steps from the ")" on stay in the enclosing list.
  level_base_ = all_tokens() - contents;
  left_floor_ = static_cast<std::uint32_t>(left_.size());
  right_floor_ = static_cast<std::uint32_t>(right_.size());
  checked_size_ = contents;
  unchecked_ = !ctx.counter.fits(checked_size_, enclosing_);
}

// Runs the top frame's steps up to its next call, and that call. Pushing steps are what the
// main loop does with plain tokens; a call is the same step as in `call`.
//
// The loop keeps the frame's steps and captured arguments in locals: pushing onto the left
// stack moves neither, and both are taken afresh after every call. So is whether a bracket
// group waits: the tokens a frame pushes hold no round bracket (those of its groups go to
// enter_group, and plan_fits keeps bracket arguments out), so pushing them leaves the answer as
// it was.
//
// Every kind of step ends in a dispatch of its own (NEXT_STEP) rather than in one shared
// switch: each jump then has a pattern the processor's branch predictor can learn, as a
// bytecode interpreter's threaded dispatch does.
void Machine::run_frame(Context& ctx) {
  // In the order of Step::Run.
  static constexpr void* kRun[] = {
      &&push,  &&argument,          &&push_starts_op, &&push_starts_op, &&call,   &&call_on_top,
      &&group, &&call_before_group, &&end_group,      &&push_group,     &&choose,
  };
  static_assert(std::size(kRun) == static_cast<std::size_t>(Step::Run::Choose) + 1);
  // While a bracket group waits, or in a list that started too large (unchecked_), the frame
  // takes no number step of its own and goes back to tokens at its next call.
  bool pending = unchecked_ || group_pending();
  Frame* frame = &frames_.back();
  const Step* steps = frame->plan->steps.data();
  const Token* slots = slots_.data() + frame->slot_base;
  std::size_t end = frame->plan->size;
  std::size_t at = frame->next;
  const Step* step = nullptr;
  // Brings the frame's bookkeeping up to `next`, the next step.
  auto reach = [&](std::size_t next) {
    frame_tokens_ -= next - frame->next;
    frame->next = static_cast<std::uint32_t>(next);
  };
#define NEXT_STEP()                                  \
  do {                                               \
    if (at == end) goto finished;                    \
    step = &steps[at];                               \
    goto* kRun[static_cast<std::size_t>(step->run)]; \
  } while (false)

  NEXT_STEP();

push:
  push_left(step->token);
  ++at;
  NEXT_STEP();

argument:
  push_left(slots[step->slot]);
  ++at;
  NEXT_STEP();

push_starts_op : {  // and ArgumentStartsOp
  const Token& pushed = step->run == Step::Run::ArgumentStartsOp ? slots[step->slot] : step->token;
  const Step& next = steps[at + 1];
  const Token& top = next.kind == Step::Kind::Argument ? slots[next.slot] : next.token;
  if (pushed.is(TokenKind::Value) && top.is(TokenKind::Value) && !pending) {
    // Pushing two numbers moves no bracket, so the built-in finds the list as it is now.
    ctx.counter.count_number_step();
    push_left(Token::value(apply_value_op(step->op, pushed.number(), top.number())));
    at += 3;
    // The end of the step: three tokens became one since the last check, so the list passes
    // it again, two tokens smaller.
    checked_size_ -= 2;
    NEXT_STEP();
  }
  push_left(pushed);
  ++at;
  NEXT_STEP();
}

push_group:
  push_group_step(*step);
  ++at;
  NEXT_STEP();

choose:
  reach(at);
  if (pending || !choose_in_frame(ctx)) {
    // The tokens take the choice's steps as they come, the first group first.
    push_group_step(*step);
    ++at;
    NEXT_STEP();
  }
  steps = frame->plan->steps.data();
  end = frame->plan->size;
  at = 0;
  NEXT_STEP();

group:
  if (first_open_ >= 0) {
    reach(at);
    expand_top_frame();
    return;
  }
  // Its contents run on here, as the list of a level of their own, which holds nothing else
  // so far: no group waits in it.
  reach(at + 1);
  enter_group(ctx, step->slot);
  if constexpr (kRelocateOnNesting) {  // the stacks have moved
    frame = &frames_.back();
    slots = slots_.data() + frame->slot_base;
  }
  pending = unchecked_;
  ++at;
  NEXT_STEP();

end_group:
  // The contents have run, and with them the level's list (the frame is on top): what it
  // leaves on the left stack is the group's result where the group stood.
  reach(at + 1);
  end_level(ctx);
  pending = group_pending();
  ++at;
  NEXT_STEP();

call_before_group:
  reach(at);
  expand_top_frame();
  return;

call_on_top:
  if (!pending && apply_on_top(ctx, step->op, arguments_start())) {
    ++at;
    NEXT_STEP();
  }
  goto call;

finished:
  reach(at);
  pop_frame();
  goto next;

call:
  if (pending) {
    reach(at);
    expand_top_frame();
    return;
  }
  {
    reach(at + 1);
    const bool last = at + 1 == end;
    const std::size_t right_size = right_.size();
    const std::size_t start = arguments_start();
    if (step->kind == Step::Kind::CallBuiltin) {  // counts its step itself
      if (last) pop_frame();
      call_builtin_in_place(ctx, step->token.builtin(), start);
      // Go on with the frame unless the call put tokens in front of it.
      if (last || right_.size() != right_size) return;
      pending = group_pending();
      frame = &frames_.back();
      slots = slots_.data() + frame->slot_base;
      ++at;
      NEXT_STEP();
    }
    // A user call. Its body goes in front of the frame's rest; when the rest reads no more
    // arguments, the frame lets its captured ones go (they are the top of slots_), so that a
    // frame waiting on a deep recursion holds no more than the tokens it stands for would.
    ctx.counter.count_step();
    if (last) {
      pop_frame();
    } else if (!step->reads_after) {
      drop_slots_from(frame->slot_base);
    }
    if (step->callee == nullptr) step->callee = ctx.cache.lookup(step->token);
    call_function(ctx, step->callee, step->token, start);
    end_step(ctx);
    if (number_body_.plan != nullptr) finish_number_body(ctx);
    goto next;
  }

next:
  // What the loop would do next, when it is to run a frame: a body that became the top frame,
  // or the frame below one that finished, runs on here.
  if (!top_is_frame()) return;
  pending = group_pending();
  frame = &frames_.back();
  steps = frame->plan->steps.data();
  slots = slots_.data() + frame->slot_base;
  end = frame->plan->size;
  at = frame->next;
  NEXT_STEP();
#undef NEXT_STEP
}

// The top frame runs the contents of a group as the list of the level running now, and goes
// back to tokens: the steps after the group's ")" go below the level's floor, as tokens of the
// level below, and the rest of the contents above it. The ")" goes, as the group's brackets go
// when it is evaluated; the level ends when its list does.
void Machine::expand_group_frame() {
  Level& level = levels_.back();
  const Frame frame = frames_.back();
  frame_tokens_ -= frame.plan->size - frame.next;
  frames_.pop_back();
  right_floor_ = level.right_floor;
  push_steps(frame, level.close + 1, frame.plan->size);
  right_floor_ = static_cast<std::uint32_t>(right_.size());
  push_steps(frame, frame.next, level.close);
  drop_slots_from(frame.slot_base);
  --level_base_;
  level.owner = Level::kNoOwner;
}

}  // namespace zunta
