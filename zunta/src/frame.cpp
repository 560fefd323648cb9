// Frames: the planned bodies waiting on the right stack, which the machine runs step by step
// without turning them into tokens, and turns back into tokens where the general path must
// take over.
#include <iterator>

#include "machine.hpp"

namespace zunta {

// Undoes a push_frame that met a round bracket among the arguments after taking those at
// slots_[slot_base..].
void Machine::put_back_arguments(const Plan& plan, Token* arguments_end, std::size_t slot_base) {
  for (std::size_t i = slot_base; i < slots_.size(); ++i) {
    argument_at(arguments_end, plan.slots[i - slot_base]) = std::move(slots_[i]);
  }
  drop_slots_from(slot_base);
}

// Puts the tokens of the top frame's part not yet reached onto the right stack in its place.
void Machine::expand_top_frame() {
  Frame frame = frames_.back();
  const std::vector<Step>& steps = frame.plan->steps;
  frame_tokens_ -= frame.plan->size - frame.next;
  frames_.pop_back();
  for (std::size_t i = frame.plan->size; i-- > frame.next;) {
    const Step& step = steps[i];
    push_right(step.kind == Step::Kind::Argument ? slots_[frame.slot_base + step.slot]
                                                 : step.token);
  }
  drop_slots_from(frame.slot_base);
}

// Runs the top frame's steps up to its next call, and that call. Pushing steps are what the
// main loop does with plain tokens; a call is the same step as in `call`.
//
// The loop keeps the frame's steps and captured arguments in locals: pushing onto the left
// stack moves neither, and both are taken afresh after every call. So is whether a bracket
// group waits: the tokens a frame pushes hold no round bracket (those of its groups go to
// run_group, and plan_fits keeps bracket arguments out), so pushing them leaves the answer as
// it was.
//
// Every kind of step ends in a dispatch of its own (NEXT_STEP) rather than in one shared
// switch: each jump then has a pattern the processor's branch predictor can learn, as a
// bytecode interpreter's threaded dispatch does.
void Machine::run_frame(Context& ctx) {
  // In the order of Step::Run.
  static constexpr void* kRun[] = {
      &&push, &&argument,    &&push_starts_op, &&push_starts_op,
      &&call, &&call_on_top, &&group,          &&call_before_group,
  };
  static_assert(std::size(kRun) == static_cast<std::size_t>(Step::Run::CallBeforeGroup) + 1);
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

group:
  reach(at);
  if (first_open_ >= 0) {
    expand_top_frame();
    return;
  }
  run_group(ctx, frame->plan->groups[step->slot]);
  pending = group_pending();
  frame = &frames_.back();
  slots = slots_.data() + frame->slot_base;
  at = frame->next;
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
  return;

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
    // A body that became the top frame runs on here, as the loop would go on with it.
    if (!top_is_frame()) return;
    pending = group_pending();
    frame = &frames_.back();
    steps = frame->plan->steps.data();
    slots = slots_.data() + frame->slot_base;
    end = frame->plan->size;
    at = frame->next;
    NEXT_STEP();
  }
#undef NEXT_STEP
}

// The top frame's next step is the "(" of one of its groups, and nothing on the left opens a
// group: this one is the list's first, and it is matched. The first call inside it evaluates
// its contents as a list of their own, as evaluate_left_group does with their tokens, and the
// frame goes on after its ")".
void Machine::run_group(Context& ctx, const GroupPlan& group) {
  ctx.counter.count_step();
  Machine& inner = nested(ctx);
  Frame& frame = frames_.back();
  // The contents read this frame's captured arguments, copied to the inner machine's slots.
  auto slot_base = static_cast<std::uint32_t>(inner.slots_.size());
  const std::size_t slots_end = slots_.size();
  for (std::size_t i = frame.slot_base; i < slots_end; ++i) inner.slots_.push_back(slots_[i]);
  inner.frames_.push_back({&group.contents, 0, slot_base, 0});
  inner.frame_tokens_ += group.contents.size;
  // The group's tokens leave this list for the inner one.
  frame_tokens_ -= group.close + 1 - frame.next;
  frame.next = group.close + 1;
  run_nested(ctx, inner);
  for (Token& t : inner.left_) push_left(std::move(t));
  inner.clear_result();
  end_step(ctx);
}

}  // namespace zunta
