// The built-in library.
//
// Every built-in works in place on the tail of the list under evaluation: its arguments are
// list[base..], top last. Operands come off the end with `take_arguments` and results go back
// onto the end, so the tokens below the operands are never copied or moved, and the
// two-operand built-ins (which pop two and push one) never allocate.
#include "stdlib.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>

#include "failure.hpp"
#include "interrupt.hpp"
#include "limits.hpp"
#include "utils.hpp"

namespace zunta {

namespace {

// ---------------------------------------------------------------------------------------------
// Operand adapters. They hand a built-in copies of exactly the operands it popped, top first.
// After `take_arguments` they always yield; the checks below guard the invariant anyway.

struct ArgumentCursor {
  const TakenArguments& list;
  std::size_t at = 0;
};

std::optional<Token> next_token(ArgumentCursor& cursor) {
  if (cursor.at >= cursor.list.size()) return std::nullopt;
  return cursor.list[cursor.at++];
}

struct ThreeTokens {
  Token first, second, third;
};

// The next three tokens at the cursor; the cursor stays past whatever was taken, even when
// fewer than three were left.
std::optional<ThreeTokens> next_three_tokens(ArgumentCursor& cursor) {
  std::optional<Token> first = next_token(cursor);
  if (!first) return std::nullopt;
  std::optional<Token> second = next_token(cursor);
  if (!second) return std::nullopt;
  std::optional<Token> third = next_token(cursor);
  if (!third) return std::nullopt;
  return ThreeTokens{std::move(*first), std::move(*second), std::move(*third)};
}

std::optional<std::pair<Token, Token>> take_exactly_two(const TakenArguments& list) {
  if (list.size() != 2) return std::nullopt;
  return std::pair{list[0], list[1]};
}

std::optional<ThreeTokens> take_exactly_three(const TakenArguments& list) {
  ArgumentCursor cursor{list};
  std::optional<ThreeTokens> three = next_three_tokens(cursor);
  if (!three || cursor.at != list.size()) return std::nullopt;
  return three;
}

// Pops the two operands of `builtin`: (top, second).
std::pair<Token, Token> pop_two(TokenList& list, std::size_t base, std::string_view builtin) {
  auto pair = take_exactly_two(take_arguments(list, base, 2));
  if (!pair) fail_missing_value("two operands of " + std::string(builtin));
  return std::move(*pair);
}

// Pops the one operand of `builtin`.
Token pop_one(TokenList& list, std::size_t base, std::string_view builtin) {
  TakenArguments taken = take_arguments(list, base, 1);
  if (taken.size() < 1) fail_index_check(0, taken.size(), builtin);
  return std::move(taken[0]);
}

[[noreturn]] void fail_type(const Token& found, std::string_view expected,
                            std::source_location where = std::source_location::current()) {
  // A group may stand for far more than memory holds; its form is cut past a bound.
  fail("Incorrect type found. Found " + bounded_token_debug(found, kMaxMessageDebugBytes) +
           " but expected " + std::string(expected),
       where);
}

// ---------------------------------------------------------------------------------------------
// Numeric operand checks of the arithmetic built-ins: (top, second) as numbers, the top tested
// first. Each built-in has its own, so that a report names the built-in's own check.

struct Operands {
  double top, second;
};

Operands extract_sub_operands(const TakenArguments& taken) {
  if (!taken[0].is(TokenKind::Value)) fail_type(taken[0], "Value");
  if (!taken[1].is(TokenKind::Value)) fail_type(taken[1], "Value");
  return {taken[0].number(), taken[1].number()};
}

Operands extract_mul_operands(const TakenArguments& taken) {
  if (!taken[0].is(TokenKind::Value)) fail_type(taken[0], "Value");
  if (!taken[1].is(TokenKind::Value)) fail_type(taken[1], "Value");
  return {taken[0].number(), taken[1].number()};
}

Operands extract_div_operands(const TakenArguments& taken) {
  if (!taken[0].is(TokenKind::Value)) fail_type(taken[0], "Value");
  if (!taken[1].is(TokenKind::Value)) fail_type(taken[1], "Value");
  return {taken[0].number(), taken[1].number()};
}

Operands extract_mod_operands(const TakenArguments& taken) {
  if (!taken[0].is(TokenKind::Value)) fail_type(taken[0], "Value");
  if (!taken[1].is(TokenKind::Value)) fail_type(taken[1], "Value");
  return {taken[0].number(), taken[1].number()};
}

// ---------------------------------------------------------------------------------------------
// Helpers of the group built-ins.

void append_tokens(TokenList& list, const TokenList& tokens) {
  list.insert(list.end(), tokens.begin(), tokens.end());
}

// "if" makes a chosen quoted name callable and spreads a chosen group.
void append_converted(TokenList& list, const Token& chosen) {
  switch (chosen.kind()) {
    case TokenKind::FunctionLiteral:
      list.push_back(chosen.with_kind(TokenKind::Function));
      break;
    case TokenKind::ContainerLiteral:
      list.push_back(chosen.with_kind(TokenKind::Container));
      break;
    case TokenKind::Group:
      append_tokens(list, chosen.tokens());
      break;
    default:
      list.push_back(chosen);
      break;
  }
}

// NaN and every negative number give 0; 2^64 and above saturate; the rest truncate.
std::uint64_t expand_count(double number) {
  if (!(number > 0)) return 0;
  if (number >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(number);
}

std::string u128_decimal(unsigned __int128 n) {
  std::string digits;
  do {
    digits.push_back(static_cast<char>('0' + static_cast<int>(n % 10)));
    n /= 10;
  } while (n != 0);
  std::reverse(digits.begin(), digits.end());
  return digits;
}

std::mutex output_lock;

// Checked before the line is made: shared groups can make it larger than memory. Numbers count
// at a bound of their length first, which needs no formatting; only a line that may be too
// long is measured exactly.
void check_output_size(std::span<const Token> arguments) {
  if (ExpandedSizes(ExpandedSizes::Numbers::bounded).text_bytes(arguments) <= kMaxOutputLineBytes) {
    return;
  }
  std::uint64_t bytes = ExpandedSizes().text_bytes(arguments);
  if (bytes > kMaxOutputLineBytes) {
    fail("output size check failed: a line of OUTPUT may hold at most " +
         std::to_string(kMaxOutputLineBytes) + " bytes, this one would hold " +
         size_decimal(bytes));
  }
}

}  // namespace

// -------------------------------------------------------------------------------------------------
// The built-ins.

namespace {

void run_sum(TokenList& list, std::size_t base) {
  std::vector<double> numbers = tokens_to_numbers(std::span<const Token>(list).subspan(base));
  // Added in list order from positive zero: the order shows in the rounding of large sums.
  double total = 0.0;
  for (double n : numbers) total += n;
  TokenList result = numbers_to_tokens({total});
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(base), list.end());
  list.push_back(std::move(result.front()));
}

void run_add(TokenList& list, std::size_t base) {
  TakenArguments taken = take_arguments(list, base, 2);
  if (!taken[0].is(TokenKind::Value)) fail_type(taken[0], "Value");
  if (!taken[1].is(TokenKind::Value)) fail_type(taken[1], "Value");
  list.push_back(Token::value(apply_value_op(ValueOp::Add, taken[1].number(), taken[0].number())));
}

void run_sub(TokenList& list, std::size_t base) {
  Operands op = extract_sub_operands(take_arguments(list, base, 2));
  list.push_back(Token::value(apply_value_op(ValueOp::Sub, op.second, op.top)));
}

void run_mul(TokenList& list, std::size_t base) {
  Operands op = extract_mul_operands(take_arguments(list, base, 2));
  list.push_back(Token::value(apply_value_op(ValueOp::Mul, op.second, op.top)));
}

void run_div(TokenList& list, std::size_t base) {
  Operands op = extract_div_operands(take_arguments(list, base, 2));
  list.push_back(Token::value(apply_value_op(ValueOp::Div, op.second, op.top)));
}

void run_mod(TokenList& list, std::size_t base) {
  Operands op = extract_mod_operands(take_arguments(list, base, 2));
  list.push_back(Token::value(apply_value_op(ValueOp::Mod, op.second, op.top)));
}

void run_len(TokenList& list, std::size_t base) {
  auto count = static_cast<double>(list.size() - base);
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(base), list.end());
  list.push_back(Token::value(count));
}

// Payloads are shared and immutable, so reversing in place gives the same tokens as reversed
// copies would, without a second list.
void run_reverse(TokenList& list, std::size_t base) {
  std::reverse(list.begin() + static_cast<std::ptrdiff_t>(base), list.end());
}

void run_output(TokenList& list, std::size_t base) {
  std::span<const Token> arguments = std::span<const Token>(list).subspan(base);
  check_output_size(arguments);
  std::string line = join_token_texts(arguments);
  line += '\n';
  std::string_view rest = line;
  for (;;) {
    int error;
    {
      // A line goes out under one lock, so lines from different threads do not interleave
      // (unless a signal cuts the write short, below).
      std::lock_guard<std::mutex> hold(output_lock);
      error = write_until_signal(1, rest);
    }
    if (error == 0) return;
    if (error != EINTR) {
      fail("failed writing to standard output: " + std::string(std::strerror(error)));
    }
    // A signal cut the write short, perhaps while it waited on a full pipe: the embedder may
    // want to stop here. The lock is not held, as the check may run code that writes lines.
    check_interrupt();
  }
}

void run_eq(TokenList& list, std::size_t base) {
  auto [top, second] = pop_two(list, base, "eq");
  // Only the kinds Value to Atom can be compared; characters, brackets and groups cannot.
  if (top.kind() != second.kind() || top.kind() > TokenKind::Atom) fail("Incorrect tokens");
  list.push_back(Token::value(top.is(TokenKind::Value)
                                  ? apply_value_op(ValueOp::Eq, second.number(), top.number())
                                  : (token_equals(second, top) ? 1.0 : 0.0)));
}

void run_or(TokenList& list, std::size_t base) {
  auto [top, second] = pop_two(list, base, "or");
  bool values = top.is(TokenKind::Value) && second.is(TokenKind::Value);
  list.push_back(
      Token::value(values ? apply_value_op(ValueOp::Or, second.number(), top.number()) : 0.0));
}

void run_not(TokenList& list, std::size_t base) {
  Token top = pop_one(list, base, "not");
  if (!top.is(TokenKind::Value)) fail_type(top, "Value");
  list.push_back(Token::value(apply_not(top.number())));
}

void run_and(TokenList& list, std::size_t base) {
  auto [top, second] = pop_two(list, base, "and");
  bool values = top.is(TokenKind::Value) && second.is(TokenKind::Value);
  list.push_back(
      Token::value(values ? apply_value_op(ValueOp::And, second.number(), top.number()) : 0.0));
}

void run_greater(TokenList& list, std::size_t base) {
  auto [top, second] = pop_two(list, base, ">");
  bool values = top.is(TokenKind::Value) && second.is(TokenKind::Value);
  list.push_back(
      Token::value(values ? apply_value_op(ValueOp::Greater, second.number(), top.number()) : 0.0));
}

void run_less(TokenList& list, std::size_t base) {
  auto [top, second] = pop_two(list, base, "<");
  bool values = top.is(TokenKind::Value) && second.is(TokenKind::Value);
  list.push_back(
      Token::value(values ? apply_value_op(ValueOp::Less, second.number(), top.number()) : 0.0));
}

void run_if(TokenList& list, std::size_t base) {
  auto three = take_exactly_three(take_arguments(list, base, 3));
  if (!three) fail_missing_value("three operands of if");
  const Token& condition = three->first;
  bool chosen_then = condition.is(TokenKind::Value) && condition.number() != 0;
  append_converted(list, chosen_then ? three->second : three->third);
}

void run_expand(TokenList& list, std::size_t base) {
  auto [count_token, group] = pop_two(list, base, "expand");
  if (!count_token.is(TokenKind::Value)) fail_type(count_token, "(Value, Group)");
  if (!group.is(TokenKind::Group)) fail_type(group, "(Value, Group)");
  std::uint64_t count = expand_count(count_token.number());
  const TokenList& elements = group.tokens();
  if (elements.empty() || count == 0) return;
  // Checked before anything is allocated: a huge count must fail, not exhaust memory.
  auto total = static_cast<unsigned __int128>(elements.size()) * count;
  // No list under evaluation may hold more than the thread's list bound (kMaxListTokens, or a
  // StepBudget's lower one), so a larger count is refused before anything is allocated.
  if (total > list_size_bound()) fail("expand would make " + u128_decimal(total) + " tokens");
  list.reserve(list.size() + static_cast<std::size_t>(total));
  for (std::uint64_t i = 0; i < count; ++i) append_tokens(list, elements);
}

void run_release(TokenList& list, std::size_t base) {
  Token group = pop_one(list, base, "release");
  if (!group.is(TokenKind::Group)) fail_type(group, "Group");
  append_tokens(list, group.tokens());
}

void run_axe(TokenList& list, std::size_t base) {
  if (list.size() == base) {
    // All but the top of an empty list is the range 0..-1, which an unsigned end cannot show;
    // the wording is that of the runtime's other range checks.
    fail(
        "range check failed in axe (all tokens but the top): range 0..-1 is outside a list "
        "of length 0");
  }
  list.pop_back();
}

void run_bundle(TokenList& list, std::size_t base) {
  auto first = list.begin() + static_cast<std::ptrdiff_t>(base);
  Token group =
      Token::group(TokenList(std::make_move_iterator(first), std::make_move_iterator(list.end())));
  list.erase(first, list.end());
  list.push_back(std::move(group));
}

}  // namespace

// -------------------------------------------------------------------------------------------------
// The rows: names, function, operation on numbers, what stays in front of the result.

namespace builtins {
constexpr Builtin sum{{"sum", ""}, run_sum, ValueOp::None, Untouched::Nothing};
constexpr Builtin add{{"add", "+"}, run_add, ValueOp::Add, Untouched::BelowTwo};
constexpr Builtin sub{{"sub", "-"}, run_sub, ValueOp::Sub, Untouched::BelowTwo};
constexpr Builtin mul{{"mul", "*"}, run_mul, ValueOp::Mul, Untouched::BelowTwo};
constexpr Builtin div{{"div", "/"}, run_div, ValueOp::Div, Untouched::BelowTwo};
constexpr Builtin mod{{"mod", "%"}, run_mod, ValueOp::Mod, Untouched::BelowTwo};
constexpr Builtin len{{"len", ""}, run_len, ValueOp::None, Untouched::Nothing};
constexpr Builtin reverse{{"reverse", ""}, run_reverse, ValueOp::None, Untouched::Nothing};
constexpr Builtin output{{"OUTPUT", ""}, run_output, ValueOp::None, Untouched::Everything};
constexpr Builtin axe{{"axe", ""}, run_axe, ValueOp::None, Untouched::BelowOne};
constexpr Builtin bundle{{"bundle", ""}, run_bundle, ValueOp::None, Untouched::Nothing};
constexpr Builtin eq{{"eq", ""}, run_eq, ValueOp::Eq, Untouched::BelowTwo};
constexpr Builtin or_{{"or", "||"}, run_or, ValueOp::Or, Untouched::BelowTwo};
constexpr Builtin not_{{"not", ""}, run_not, ValueOp::Not, Untouched::BelowOne};
constexpr Builtin and_{{"and", "&&"}, run_and, ValueOp::And, Untouched::BelowTwo};
constexpr Builtin greater{{">", ""}, run_greater, ValueOp::Greater, Untouched::BelowTwo};
constexpr Builtin less{{"<", ""}, run_less, ValueOp::Less, Untouched::BelowTwo};
constexpr Builtin if_{{"if", ""}, run_if, ValueOp::None, Untouched::BelowThree};
constexpr Builtin expand{{"expand", ""}, run_expand, ValueOp::None, Untouched::BelowTwo};
constexpr Builtin release{{"release", ""}, run_release, ValueOp::None, Untouched::BelowOne};
}  // namespace builtins

// -------------------------------------------------------------------------------------------------
// BuiltinTable: the 27 names in a perfect hash found at compile time.

namespace {

struct BuiltinEntry {
  std::string_view name;
  BuiltinFunction fn;
};

// Table order: the order of the rows, each row's names in their order.
constexpr std::array<BuiltinFunction, 20> kRows{
    &builtins::sum,     &builtins::add,  &builtins::sub,     &builtins::mul,    &builtins::div,
    &builtins::mod,     &builtins::len,  &builtins::reverse, &builtins::output, &builtins::axe,
    &builtins::bundle,  &builtins::eq,   &builtins::or_,     &builtins::not_,   &builtins::and_,
    &builtins::greater, &builtins::less, &builtins::if_,     &builtins::expand, &builtins::release,
};

constexpr std::size_t count_names() {
  std::size_t count = 0;
  for (BuiltinFunction row : kRows) {
    for (std::string_view name : row->names) count += name.empty() ? 0 : 1;
  }
  return count;
}

constexpr std::array<BuiltinEntry, count_names()> list_names() {
  std::array<BuiltinEntry, count_names()> entries{};
  std::size_t at = 0;
  for (BuiltinFunction row : kRows) {
    for (std::string_view name : row->names) {
      if (!name.empty()) entries[at++] = {name, row};
    }
  }
  return entries;
}

constexpr std::array<BuiltinEntry, 27> kBuiltinEntries = list_names();

constexpr std::size_t kSlotCount = 64;

// FNV-1a from a seeded start, folded so the low bits see the high ones.
constexpr std::size_t slot_of(std::uint64_t seed, std::string_view name) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ (seed * 0x9e3779b97f4a7c15ULL);
  for (char c : name) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  h ^= h >> 29;
  return static_cast<std::size_t>(h % kSlotCount);
}

constexpr bool seed_is_perfect(std::uint64_t seed) {
  std::array<bool, kSlotCount> taken{};
  for (const BuiltinEntry& entry : kBuiltinEntries) {
    std::size_t slot = slot_of(seed, entry.name);
    if (taken[slot]) return false;
    taken[slot] = true;
  }
  return true;
}

constexpr std::uint64_t find_seed() {
  for (std::uint64_t seed = 0; seed < 100000; ++seed) {
    if (seed_is_perfect(seed)) return seed;
  }
  return UINT64_MAX;
}

constexpr std::uint64_t kSeed = find_seed();
static_assert(kSeed != UINT64_MAX, "no perfect seed for the built-in names");

constexpr std::array<BuiltinEntry, kSlotCount> build_slots() {
  std::array<BuiltinEntry, kSlotCount> slots{};
  for (const BuiltinEntry& entry : kBuiltinEntries) slots[slot_of(kSeed, entry.name)] = entry;
  return slots;
}

constexpr std::array<BuiltinEntry, kSlotCount> kSlots = build_slots();

}  // namespace

std::optional<BuiltinFunction> lookup_builtin(std::string_view name) {
  const BuiltinEntry& slot = kSlots[slot_of(kSeed, name)];
  // An empty slot has no function, so the empty name never matches it.
  if (slot.fn == nullptr || slot.name != name) return std::nullopt;
  return slot.fn;
}

std::string_view builtin_name(BuiltinFunction fn) {
  return fn->names[0];
}

TokenList call_builtin(BuiltinFunction fn, TokenList arguments) {
  fn->run(arguments, 0);
  return arguments;
}

}  // namespace zunta
