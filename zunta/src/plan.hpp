// Plans: a user function's conditions and bodies compiled once per evaluation into steps the
// machine runs without substituting them into tokens first, and the cache that finds a
// function's plan from the Container token that calls it.
//
// A plan is a sequence of steps, one per token that substituting the part would give: a token
// to push as it stands, an argument to push (a $n reference, or one of the few arguments a
// $a..b or a $n.. stands for, read from the slots the call captured), or a built-in or user
// function to call. A pair of round brackets holding a call, with no bracket between them, is a
// bracket group the frame runs as a nested evaluation of a plan of its own when it reaches it.
// Parts with forms the steps do not cover (other round brackets, reversed, long or open-ended
// ranges, groups holding references) are left uncompiled and take the general path of
// substitution.
//
// A group token that holds references is a step of its own, whose token is made from the
// captured arguments when it is pushed. When two such groups, or groups without references, end
// a plan as "{ else } { then } condition if", the condition computing on numbers, the plan has
// a choice: a frame that reaches it computes the condition and goes on with the chosen group's
// contents as a plan of their own, which reads the same captured arguments, without making
// either group.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "limits.hpp"
#include "table.hpp"
#include "token.hpp"

namespace zunta {

struct Step {
  // Group: a group token holding references, made from the plan's slots when pushed.
  enum class Kind : std::uint8_t { Push, Argument, CallBuiltin, CallUser, Group };
  Kind kind = Kind::Push;
  // How a frame runs it: as its kind says, or
  //   - PushStartsOp, ArgumentStartsOp: a Push or Argument step whose next step pushes too and
  //     whose step after that calls a built-in with an operation on two numbers (`op`): the
  //     three as one step when both operands are numbers;
  //   - CallOnTop: a call of a built-in with an operation on numbers (`op`), applied to the
  //     numbers on top of the left stack when they are its arguments;
  //   - Group: the "(" of a bracket group (`slot`: the step of its ")"), whose contents the
  //     frame then runs as a list of their own, each step as a plan of the contents alone would
  //     run it;
  //   - EndGroup: the ")" of a bracket group, where that list ends;
  //   - CallBeforeGroup: a call with a bracket group after it in the plan, which the list would
  //     evaluate first: the frame goes back to tokens there;
  //   - PushGroup: a Group step;
  //   - Choose: the first group of the plan's choice (Plan::choice).
  enum class Run : std::uint8_t {
    Push,
    Argument,
    PushStartsOp,
    ArgumentStartsOp,
    Call,
    CallOnTop,
    Group,
    CallBeforeGroup,
    EndGroup,
    PushGroup,
    Choose,
  };
  Run run = Run::Push;
  ValueOp op = ValueOp::None;
  // Whether an Argument step comes after this one.
  bool reads_after = false;
  std::uint32_t slot = 0;  // Argument: index into the plan's slots; Run::Group: see above
  Token token;             // Push, Group: the token; CallBuiltin, CallUser: the called token
  // CallUser: the callee's plans once looked up. Plans live as long as their table entries;
  // after the table changes, the callees are looked up afresh (FunctionPlan::generation).
  mutable const struct FunctionPlan* callee = nullptr;
};

struct Choice;

struct Plan {
  std::vector<Step> steps;
  // The argument positions the steps read, each once: in the order first read, or, when they
  // are 0 to n - 1 (top_run), in list order, n - 1 first.
  std::vector<std::uint64_t> slots;
  // One past the farthest of them; 0 when it reads none.
  std::uint64_t reach = 0;
  // The "{ else } { then } condition if" that ends it, when it ends so.
  std::unique_ptr<const Choice> choice;
  std::uint32_t size = 0;  // of steps, kept apart: a step is 32 bytes, a size() a shift
  // When it is arithmetic, the number steps it takes and the numbers it leaves (below).
  std::uint32_t operations = 0;
  std::uint32_t results = 0;
  bool compiled = false;
  bool top_run = false;
  // Whether a step calls anything.
  bool calls = false;
  // Whether it is arithmetic: at most kMostArithmeticSteps steps, all number operands (Values,
  // arguments) and built-ins with an operation on numbers, each of those taking numbers the
  // plan itself pushed, at least one. When the arguments it reads are numbers, it leaves
  // `results` numbers alone, after `operations` number steps (run_arithmetic).
  bool arithmetic = false;
  // Whether it is the most common arithmetic: two operands, one operation on them.
  bool one_operation = false;
  // Whether it holds a bracket group.
  bool groups = false;
  // Whether it holds a Group step: its slots then name arguments the call does not remove.
  bool group_references = false;
  // Whether a frame of it runs on numbers alone when its arguments are numbers
  // (Machine::run_on_numbers): its steps push numbers and arguments, apply built-ins with an
  // operation on numbers, and call user functions, and so do its choice's branches.
  bool numeric = false;
};

// A plan's last steps "{ else } { then } condition if": the groups at steps `at` and `at` + 1,
// then a condition of operands and operations on numbers that leaves one number. Each group's
// contents are a plan that reads the enclosing plan's slots.
struct Choice {
  std::uint32_t at = 0;
  Plan condition;    // its steps, with the enclosing plan's slots
  Plan branches[2];  // the else-branch's contents, then the then-branch's
};

// The group token of a Group step, its references replaced by the arguments `slots` holds for
// the positions `plan` lists, as substitution would replace them.
Token substitute_group(const Step& step, const Plan& plan, const Token* slots);

// The arguments that the references of the alternatives tried up to one of them consume,
// when every reference names a few fixed positions: known without looking at the references.
struct Removal {
  bool simple = false;
  std::uint64_t farthest = 0;  // one past the farthest position named; 0 for none
  // The positions in the order first named, for the failure when one names no argument.
  std::vector<std::uint64_t> in_order;
  // Whether the positions are exactly 0 .. farthest - 1: the top of the list.
  bool top_run = false;
  // Whether it is simple and removes only from the top of the list: a top run, or nothing.
  bool top_only = false;
};

// What a call needs to know of an alternative. A call reads several alternatives in turn, each
// at fields far apart: each starts on a cache line of its own, so that which lines a call
// touches does not shift with the size of the fields before them (a few bytes more or less in
// a Plan once cost the plain recursions a tenth of their time).
struct alignas(64) AlternativePlan {
  enum class Condition {
    Constant,  // no reference and nothing callable: it evaluates to itself
    OnValues,  // two operands, then a built-in with an operation on two numbers
    UserCall,  // operands, then one user call (call_at) that starts the nested evaluation,
               // and arithmetic on the one number it leaves, when anything follows it
    Group,     // one bracket group around arithmetic (group_contents)
    Compiled,  // steps of its own
    General,
  };
  const Alternative* alternative = nullptr;
  Condition condition_kind = Condition::General;
  bool constant_holds = false;
  Plan condition;
  Plan body;
  // A Group condition's contents, as a plan of their own.
  Plan group_contents;
  // When the body is arithmetic and then one user call, the arithmetic as a plan of its own;
  // else not arithmetic.
  Plan tail_prefix;
  // An OnValues condition's two operands, second then top: an argument position, or a number.
  struct Operand {
    bool from_argument = false;
    std::uint64_t position = 0;
    double number = 0;
  };
  Operand operands[2];
  ValueOp op = ValueOp::None;  // an OnValues condition's operation
  // The tokens of a Constant condition.
  std::size_t constant_size = 0;
  // The largest argument position an OnValues condition reads, plus one; 0 when it reads none.
  std::uint64_t operands_reach = 0;
  // The references standing at the top level of its condition, then of its body.
  std::vector<ParameterRange> references;
  // What a call that chooses it (having tried every alternative before it) removes.
  Removal removal;
  // Whether its body reads and calls nothing: a compiled plan without calls or slots.
  bool body_constant = false;
  // Whether every function its body calls chooses on numbers (FunctionPlan::
  // conditions_on_numbers): -1 until known, again after the table changes (forget_callees).
  mutable std::int8_t callees_on_numbers = -1;
  // Whether its body puts back, in their order, exactly the top arguments the call removes
  // ($2 $1 $0 when $0 to $2 are consumed): such a call leaves the list as it was.
  bool body_keeps_arguments = false;
  // How a run on numbers places its body (Machine::place_on_numbers): as its steps, or at once
  // when it is a choice and nothing else ("{ else } { then } condition if") or two operands and
  // one operation (longer arithmetic runs faster as a frame's steps).
  enum class Placement : std::uint8_t { Steps, Choice, Arithmetic };
  Placement placement = Placement::Steps;
  // A UserCall condition's call step, and the number steps of the arithmetic after it.
  std::uint32_t call_at = 0;
  std::uint32_t after_call_operations = 0;
};

struct FunctionPlan {
  std::vector<AlternativePlan> alternatives;
  // Whether every alternative's condition is constant or arithmetic and its body arithmetic:
  // on numbers, a call answers without evaluating anything.
  bool on_numbers = false;
  // Whether every alternative's condition is constant or arithmetic: on numbers, a call chooses
  // its body without evaluating anything.
  bool conditions_on_numbers = false;
  // Whether every alternative's condition is constant, arithmetic, or numbers and one call of a
  // helper (Condition::UserCall): in a run on numbers, a call chooses its body without a nested
  // evaluation when each helper answers on numbers (below).
  bool conditions_on_helpers = false;
  // Whether every alternative's condition is constant or arithmetic and its body arithmetic or
  // numbers alone: as a condition's helper in a run on numbers, it answers on numbers
  // (Machine::answer_helper_condition).
  bool answers_on_numbers = false;
  // The table's generation in which the callees of its steps were looked up.
  std::uint64_t generation = 0;
};

// Whether `tokens` holds a Function or Container token at its top level.
bool has_callable(const TokenList& tokens);

Plan compile_part(const TokenList& tokens);
AlternativePlan plan_alternative(const Alternative& alternative);

// Functions looked up by the identity of a Container's shared name: the table does not
// change while an expression runs, and the keys keep their names alive. The plans themselves
// are compiled once per definition and kept with the table's entry.
class CallCache {
 public:
  explicit CallCache(const FunctionTable& table);
  ~CallCache();
  CallCache(const CallCache&) = delete;
  CallCache& operator=(const CallCache&) = delete;

  const FunctionPlan* lookup(const Token& callee) {
    const void* key = callee.payload_identity();
    std::size_t mask = slots_.size() - 1;
    for (std::size_t at = slot_of(key);; ++at) {
      Slot& slot = slots_[at & mask];
      if (slot.key == key) return slot.plan;
      if (slot.key == nullptr) break;
    }
    return lookup_new(callee);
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
  const FunctionPlan* lookup_new(const Token& callee);
  void insert(const Token& callee, const FunctionPlan* plan);
  void grow();

  const FunctionTable& table_;
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
  // The first-size slots of the thread's last cache, emptied, for its next one: most
  // evaluations are short, and fresh slots would cost them more than their calls.
  static thread_local std::vector<Slot> spare_slots_;
};

}  // namespace zunta
