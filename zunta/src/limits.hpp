// Bounds on evaluation, shared by both evaluators so that a runaway program fails the same
// way, at the same step, in either; and the sizes past which the core takes another path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zunta {

// Nested evaluations (bracket groups and user-function conditions) past this depth fail.
// Python threads may run on a 1 MiB stack. In an optimised build a level of the fast evaluator
// takes about 210 bytes of machine stack (about 570 without optimisation), so the deepest
// program stops near 220 KiB; with a 1000-deep group written into its failure message, near
// 340 KiB. Sanitizer builds take some 10 KiB a level and need a larger stack.
inline constexpr std::size_t kMaxEvaluationDepth = 1000;

// A list under evaluation may hold at most this many tokens; `expand` makes no more either.
// The fast evaluator keeps 24 bytes a token, so a runaway list fails at about 0.8 GiB (1.3 GiB
// while its stack doubles) after a few seconds, instead of taking the host's memory.
inline constexpr std::size_t kMaxListTokens = std::size_t{1} << 25;
static_assert(kMaxListTokens < (std::size_t{1} << 31),
              "the fast evaluator indexes lists with 32 bits");

// Sizes past which the core takes another path. They change only speed and memory, never
// what a program gives; builds with ZUNTA_SMALL_THRESHOLDS (the sanitizer, differential and
// fuzzing builds) make them tiny, so that those paths run on small inputs too.
#if ZUNTA_SMALL_THRESHOLDS
inline constexpr bool kSmallThresholds = true;
#else
inline constexpr bool kSmallThresholds = false;
#endif
// A stack of the fast evaluator keeps up to this much room it does not use when a nested
// evaluation starts; beyond it, spare room is given back once it is most of the stack.
inline constexpr std::size_t kSpareRoomKept = kSmallThresholds ? 0 : 4096;
// Whether the fast evaluator moves its stacks to fresh storage at every nested evaluation,
// spare room or not: a view kept across one then reads freed memory at once.
inline constexpr bool kRelocateOnNesting = kSmallThresholds;
// The worker pool classifies the words of a piece in leaves of this many words.
inline constexpr std::size_t kLeafWords = kSmallThresholds ? 3 : 64;
// A thread keeps a word list of up to this capacity between pieces; a larger one is given back.
inline constexpr std::size_t kKeptWordCapacity = kSmallThresholds ? 8 : std::size_t{1} << 16;
// Sets of names keep a bit set of this many bits (a multiple of 64) that turns most other
// words away before hashing; the smaller, the more words get past it to the exact lookup.
inline constexpr std::size_t kNameFilterBits = kSmallThresholds ? 64 : 4096;
// The fast evaluator's cache of called functions starts with this many slots (a power of two)
// and doubles when half of them are used.
inline constexpr std::size_t kFirstCallCacheSlots = kSmallThresholds ? 2 : 16;
// It grows to at most this many slots; a name not found in it is then looked up in the table.
inline constexpr std::size_t kMostCallCacheSlots = kSmallThresholds ? 4 : 4096;
// A compiled plan of a user function lists at most this many argument positions (those it
// reads, those its call removes); a part that names more takes the general path.
inline constexpr std::size_t kMostPlannedPositions = kSmallThresholds ? 2 : 64;
// A plan of at most this many steps that computes only on numbers is run on the numbers
// themselves (Plan::arithmetic); a longer one runs step by step, as every other plan does, so
// both paths are taken in every build.
inline constexpr std::size_t kMostArithmeticSteps = 16;
// A group token that holds references is a step of a compiled plan when it nests at most this
// deep; a deeper one leaves its part to the general path.
inline constexpr std::size_t kMostPlannedGroupDepth = kSmallThresholds ? 2 : 16;
// A step of the fast evaluator that copies or rewrites at least this many tokens makes the
// next step poll the interrupt check (StepCounter::hurry).
inline constexpr std::size_t kDearStepTokens = kSmallThresholds ? 2 : std::size_t{1} << 14;
// A thread keeps the fast evaluator's stacks from one evaluation for the next, each with room
// for up to this many entries; larger storage is given back when an evaluation ends.
inline constexpr std::size_t kRoomKeptBetweenRuns = kSmallThresholds ? 0 : std::size_t{1} << 18;

// Bounds on what a result expands to. Groups and texts share their payloads, so a list within
// kMaxListTokens can stand for exponentially more: `d <- $0 $0 bundle` doubles a group per call.
// Each bound is checked against a count of every occurrence of every payload, made before
// anything is written or converted, in time that follows the distinct payloads
// (ExpandedSizes, token.hpp). A build may set any of them smaller with a definition of the
// same name, so that the paths past them run on small programs (the fuzzing build does).
#ifndef ZUNTA_MAX_RESULT_OBJECTS
// Twice the list bound: a full list converts, with as much again in other lists and groups.
// A float and its slot in a list take 32 bytes, so a result stops near 2 GiB of Python objects.
#define ZUNTA_MAX_RESULT_OBJECTS (std::uint64_t{1} << 26)
#endif
#ifndef ZUNTA_MAX_OUTPUT_LINE_BYTES
// One line of OUTPUT: a full list of ordinary numbers (up to 31 bytes each) fits, while a line
// that would take the host's memory fails before a byte is written.
#define ZUNTA_MAX_OUTPUT_LINE_BYTES (std::uint64_t{1} << 30)
#endif
#ifndef ZUNTA_MAX_MESSAGE_DEBUG_BYTES
// A debug form inside a failure message; a longer one is cut to this many bytes. It holds the
// deepest chain of groups whole (about 9 KB) and still reads as one screenful or two.
#define ZUNTA_MAX_MESSAGE_DEBUG_BYTES (std::uint64_t{16} << 10)
#endif
// Items (floats, strs, lists) that one result may convert to, those of nested lists included.
inline constexpr std::uint64_t kMaxResultObjects = ZUNTA_MAX_RESULT_OBJECTS;
// Bytes of one OUTPUT line, counted before white space is trimmed from its ends.
inline constexpr std::uint64_t kMaxOutputLineBytes = ZUNTA_MAX_OUTPUT_LINE_BYTES;
// Bytes of a debug form written into a failure message, not counting the note of the cut.
inline constexpr std::uint64_t kMaxMessageDebugBytes = ZUNTA_MAX_MESSAGE_DEBUG_BYTES;

// Sizes past 64 bits stay at the largest one.
inline constexpr std::uint64_t kSaturatedSize = UINT64_MAX;
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > kSaturatedSize - b ? kSaturatedSize : a + b;
}
// `size` in decimal; a saturated one as "at least 18446744073709551615".
std::string size_decimal(std::uint64_t size);

[[noreturn]] void fail_evaluation_depth();
// `enclosing`: the tokens of the lists that a nested evaluation's list stands in.
[[noreturn]] void fail_list_size(std::size_t enclosing, std::size_t size, std::size_t allowed);
[[noreturn]] void fail_step_budget();

// Fails when `depth` is past kMaxEvaluationDepth.
inline void check_evaluation_depth(std::size_t depth) {
  if (depth > kMaxEvaluationDepth) fail_evaluation_depth();
}
// Fails when a list of `size` tokens, with the `enclosing` tokens of the lists it is nested in
// (as they stood at their last check), is past kMaxListTokens (or a StepBudget's lower bound):
// nested evaluations together hold no more than one list may.
void check_list_size(std::size_t size, std::size_t enclosing = 0);

// Counts one evaluation step against the calling thread's step budget, failing when it is spent.
// Without a StepBudget the budget is unlimited. Steps also pace the polls of the interrupt
// check (interrupt.hpp).
void count_evaluation_step();

// The calling thread's budget as plain numbers, for an evaluator that counts in a hot loop:
// take it when the evaluation starts and give back what is left when it ends.
//
// A step costs one decrement: steps are counted down to a checkpoint, where the run of steps
// since the last one is charged to the budget and the interrupt check is polled. A checkpoint
// comes at latest at the step that overspends the budget, so that step fails as it would if
// each step were charged alone.
struct StepCounter {
  bool active = false;
  std::uint64_t steps_left = 0;  // as of the last checkpoint
  std::size_t list_tokens = kMaxListTokens;
  std::uint32_t countdown = 1;  // steps to the next checkpoint, that one included
  std::uint32_t run = 1;        // the steps from the last checkpoint to the next

  void count_step() {
    if (--countdown == 0) [[unlikely]]
      checkpoint();
  }
  [[gnu::cold]] void checkpoint();
  // A step of numbers into one number: it takes a callable token away and brings none in,
  // so a run of such steps ends by itself within the list's length, and polls need not count
  // it. Only an active budget does, and then it is a step like any other.
  void count_number_step() {
    if (active) [[unlikely]]
      count_step();
  }
  void count_number_steps(std::uint32_t steps) {
    if (active) [[unlikely]]
      for (std::uint32_t i = 0; i < steps; ++i) count_step();
  }
  // For a step that did far more work than most: the next step is a checkpoint, so that a
  // run of such steps is polled at every one, not once per interval of them.
  void hurry() {
    run -= countdown - 1;
    countdown = 1;
  }
  // Charges the steps counted since the last checkpoint; the next step is one.
  void settle() {
    if (active) steps_left -= run - countdown;
    countdown = run = 1;
  }
  bool fits(std::size_t size, std::size_t enclosing) const {
    return size <= list_tokens && enclosing <= list_tokens - size;
  }
  void check_list_size(std::size_t size, std::size_t enclosing = 0) const {
    if (!fits(size, enclosing)) fail_list_size(enclosing, size, list_tokens);
  }
};
// The next step on the calling thread polls the interrupt check, and the pace of polls starts
// afresh (interrupt.hpp).
void restart_interrupt_polls();

StepCounter take_step_counter();
void give_back_step_counter(const StepCounter& counter);
// The most tokens a list may hold on the calling thread: kMaxListTokens, or a StepBudget's bound.
std::size_t list_size_bound();

// For tests and fuzzing: while alive, evaluation on this thread may take at most `steps` steps,
// and its lists may hold at most `list_tokens` tokens (at most kMaxListTokens).
class StepBudget {
 public:
  explicit StepBudget(std::uint64_t steps, std::size_t list_tokens = kMaxListTokens);
  ~StepBudget();
  StepBudget(const StepBudget&) = delete;
  StepBudget& operator=(const StepBudget&) = delete;
  // The steps still to take: what evaluation on this thread has not yet spent of `steps`.
  std::uint64_t steps_left() const;

 private:
  std::uint64_t saved_steps_;
  std::size_t saved_list_tokens_;
  bool saved_active_;
};

}  // namespace zunta
