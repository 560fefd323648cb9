// The token model: the language's one value type and the operations every stage uses on it.
//
// A Token is 16 bytes: a kind and an 8-byte payload. Texts, parameter ranges and group
// contents live in immutable, reference-counted boxes, so copying a token is O(1) while it
// still behaves as a deep copy: no operation outside this header can change a payload once
// the token is made.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zunta {

class Token;
using TokenList = std::vector<Token>;

// The numbering matters: `eq` compares only the kinds Value to Atom.
enum class TokenKind : std::uint8_t {
  Value = 0,
  Function = 1,
  FunctionLiteral = 2,
  Container = 3,
  ContainerLiteral = 4,
  Parameter = 5,
  Atom = 6,
  Char = 7,
  Special = 8,
  Group = 9,
};

std::string_view kind_name(TokenKind kind);

enum class RangeKind : std::uint8_t { Full = 0, To = 1, From = 2 };

// Which arguments of a user-function call a Parameter token stands for, counted from the
// called token leftwards ($0 is the nearest argument).
struct ParameterRange {
  RangeKind kind = RangeKind::Full;
  bool exhausted = false;
  std::uint64_t start = 0;  // Full and To
  std::uint64_t end = 0;    // Full and From

  static ParameterRange full(std::uint64_t start, std::uint64_t end) {
    return {RangeKind::Full, false, start, end};
  }
  static ParameterRange to(std::uint64_t start) { return {RangeKind::To, false, start, 0}; }
  static ParameterRange from(std::uint64_t end) { return {RangeKind::From, false, 0, end}; }
};

bool operator==(const ParameterRange& a, const ParameterRange& b);

// How much of the list a built-in leaves in place in front of what it writes: its whole
// argument list, everything below its top one, two or three operands, or nothing.
enum class Untouched : std::uint8_t { Nothing, BelowOne, BelowTwo, BelowThree, Everything };

// The operations on numbers that the numeric built-ins have: `not` takes one number, the others
// two (apply_value_op in stdlib.hpp holds their rules).
enum class ValueOp : std::uint8_t {
  None,
  Add,
  Sub,
  Mul,
  Div,
  Mod,
  Eq,
  Or,
  And,
  Greater,
  Less,
  Not,
};

// How many numbers `op` takes off the list: one for `not`, two for the others.
constexpr std::size_t value_op_operands(ValueOp op) {
  return op == ValueOp::Not ? 1 : 2;
}

// One built-in, as the library, the evaluators and the debug form all see it. A built-in
// rewrites the tail of `list` in place: its arguments are list[base..], the top being the last
// element, and on return list[base..] holds its result. The by-value form "arguments by value
// in, result list out" is `call_builtin` (stdlib.hpp). A row's identity is the built-in's: the
// tokens of both its names carry the same row.
struct Builtin {
  std::array<std::string_view, 2> names;  // the debug form shows the first; the second may be ""
  void (*run)(TokenList& list, std::size_t base);
  // The one number it leaves for its operands when they are Values, when it is such a built-in
  // (apply_value_op).
  ValueOp on_values;
  Untouched untouched;

  void operator()(TokenList& list, std::size_t base) const { run(list, base); }
  constexpr operator const Builtin*() const { return this; }
  // The first index of list[base..size) that the call may have changed.
  std::size_t first_changed(std::size_t base, std::size_t size) const {
    switch (untouched) {
      case Untouched::Nothing:
        return base;
      case Untouched::BelowOne:
        return size - 1;
      case Untouched::BelowTwo:
        return size - 2;
      case Untouched::BelowThree:
        return size - 3;
      case Untouched::Everything:
        return size;
    }
    return base;
  }
};
using BuiltinFunction = const Builtin*;

// Deepest nesting of groups that a token may hold; making a deeper group fails.
inline constexpr std::uint32_t kMaxGroupDepth = 1000;

namespace detail {

struct Box {
  mutable std::atomic<std::uint32_t> refs{1};
  virtual ~Box() = default;
};

struct TextBox final : Box {
  explicit TextBox(std::string t) : text(std::move(t)) {}
  const std::string text;
};

struct RangeBox final : Box {
  explicit RangeBox(ParameterRange r) : range(r) {}
  const ParameterRange range;
};

bool tokens_have_parameter(const TokenList& tokens);

struct GroupBox final : Box {
  GroupBox(TokenList t, std::uint32_t d);
  ~GroupBox() override;
  const TokenList tokens;
  const std::uint32_t depth;  // 1 for a group holding no group
  // Whether a Parameter stands in the group at any depth: substitution leaves such groups be.
  const bool has_parameter = tokens_have_parameter(tokens);
};

inline void retain(const Box* box) {
  box->refs.fetch_add(1, std::memory_order_relaxed);
}
inline void release(const Box* box) {
  if (box->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete box;
}

}  // namespace detail

class Token {
 public:
  // The Value 0.
  Token() noexcept : kind_(TokenKind::Value), bits_(0) {}

  static Token value(double number) {
    Token t(TokenKind::Value);
    t.number_ = number;
    return t;
  }
  static Token function(BuiltinFunction fn) { return with_builtin(TokenKind::Function, fn); }
  static Token function_literal(BuiltinFunction fn) {
    return with_builtin(TokenKind::FunctionLiteral, fn);
  }
  static Token container(std::string name) {
    return with_text(TokenKind::Container, std::move(name));
  }
  static Token container_literal(std::string name) {
    return with_text(TokenKind::ContainerLiteral, std::move(name));
  }
  static Token atom(std::string text) { return with_text(TokenKind::Atom, std::move(text)); }
  static Token parameter(ParameterRange range) {
    return with_box(TokenKind::Parameter, new detail::RangeBox(range));
  }
  static Token character(char32_t c) {
    Token t(TokenKind::Char);
    t.character_ = c;
    return t;
  }
  // `bracket` is one of ( ) { }.
  static Token special(char bracket) {
    Token t(TokenKind::Special);
    t.character_ = static_cast<char32_t>(bracket);
    return t;
  }
  // Fails (runtime check) when the group would nest deeper than kMaxGroupDepth.
  static Token group(TokenList tokens);

  Token(const Token& other) noexcept : kind_(other.kind_), bits_(other.bits_) {
    if (other.has_box()) detail::retain(box_);
  }
  Token(Token&& other) noexcept : kind_(other.kind_), bits_(other.bits_) {
    other.kind_ = TokenKind::Value;
  }
  Token& operator=(const Token& other) noexcept {
    if (this != &other) {
      if (other.has_box()) detail::retain(other.box_);
      drop();
      kind_ = other.kind_;
      bits_ = other.bits_;
    }
    return *this;
  }
  Token& operator=(Token&& other) noexcept {
    if (this != &other) {
      drop();
      kind_ = other.kind_;
      bits_ = other.bits_;
      other.kind_ = TokenKind::Value;
    }
    return *this;
  }
  ~Token() { drop(); }

  TokenKind kind() const { return kind_; }
  bool is(TokenKind k) const { return kind_ == k; }
  // A callable token: Function or Container.
  bool is_callable() const { return kind_ == TokenKind::Function || kind_ == TokenKind::Container; }
  // A Special token whose text is exactly `bracket`.
  bool is_bracket(char bracket) const {
    return kind_ == TokenKind::Special && character_ == static_cast<char32_t>(bracket);
  }

  // Payload accessors; each is valid only for the kinds named.
  double number() const { return number_; }             // Value
  BuiltinFunction builtin() const { return builtin_; }  // Function, FunctionLiteral
  char32_t character() const { return character_; }     // Char
  const ParameterRange& range() const {                 // Parameter
    return static_cast<const detail::RangeBox*>(box_)->range;
  }
  const TokenList& tokens() const {  // Group
    return static_cast<const detail::GroupBox*>(box_)->tokens;
  }
  std::uint32_t group_depth() const {  // 0 for every kind but Group
    return kind_ == TokenKind::Group ? static_cast<const detail::GroupBox*>(box_)->depth : 0;
  }
  // Whether a Parameter stands in this group at any depth (false for every kind but Group).
  bool group_has_parameter() const {
    return kind_ == TokenKind::Group && static_cast<const detail::GroupBox*>(box_)->has_parameter;
  }
  // Container, ContainerLiteral, Atom, Special.
  std::string_view text() const;
  // The address of the shared payload of a boxed kind (Container, ContainerLiteral, Atom,
  // Parameter, Group): equal for a token and its copies. Null for the other kinds.
  const void* payload_identity() const { return has_box() ? box_ : nullptr; }
  // Whether another token holds the same payload too (false for the kinds without one). A token
  // whose payload is not shared, in a list that occurs once, occurs only there.
  bool payload_is_shared() const {
    return has_box() && box_->refs.load(std::memory_order_relaxed) > 1;
  }

  // The same token with another kind and the same payload: FunctionLiteral <-> Function,
  // ContainerLiteral <-> Container. O(1).
  Token with_kind(TokenKind kind) const {
    Token t(*this);
    t.kind_ = kind;
    return t;
  }

 private:
  explicit Token(TokenKind kind) : kind_(kind), bits_(0) {}
  static Token with_builtin(TokenKind kind, BuiltinFunction fn) {
    Token t(kind);
    t.builtin_ = fn;
    return t;
  }
  static Token with_text(TokenKind kind, std::string text) {
    return with_box(kind, new detail::TextBox(std::move(text)));
  }
  // The box is made before the token, so that a failed allocation leaves no token of a boxed
  // kind without a box to release.
  static Token with_box(TokenKind kind, const detail::Box* box) {
    Token t(kind);
    t.box_ = box;
    return t;
  }
  bool has_box() const {
    constexpr unsigned kBoxed = 1u << static_cast<unsigned>(TokenKind::Container) |
                                1u << static_cast<unsigned>(TokenKind::ContainerLiteral) |
                                1u << static_cast<unsigned>(TokenKind::Atom) |
                                1u << static_cast<unsigned>(TokenKind::Parameter) |
                                1u << static_cast<unsigned>(TokenKind::Group);
    return (kBoxed >> static_cast<unsigned>(kind_)) & 1u;
  }
  void drop() noexcept {
    if (has_box()) detail::release(box_);
  }

  TokenKind kind_;
  union {
    double number_;
    BuiltinFunction builtin_;
    char32_t character_;
    const detail::Box* box_;
    std::uint64_t bits_;
  };
};

static_assert(sizeof(Token) == 16);

inline bool detail::tokens_have_parameter(const TokenList& tokens) {
  for (const Token& t : tokens) {
    if (t.is(TokenKind::Parameter) || t.group_has_parameter()) return true;
  }
  return false;
}

// Equality as the language defines it: kinds first, then payloads (NaN equals nothing).
bool token_equals(const Token& a, const Token& b);
bool token_slices_equal(std::span<const Token> a, std::span<const Token> b);

// Debug forms, appended to `sink`.
void write_token_debug(const Token& token, std::string& sink);
void write_range_debug(const ParameterRange& range, std::string& sink);
void write_list_debug(std::span<const Token> tokens, std::string& sink);
std::string token_debug(const Token& token);
std::string list_debug(std::span<const Token> tokens);

// The debug form of `token` when it is at most `limit` bytes long; otherwise its first bytes,
// cut at a character boundary to at most `limit`, then "..." and a note of how many bytes were
// left out. Costs time by the bytes kept and the distinct payloads, not by the whole form.
std::string bounded_token_debug(const Token& token, std::uint64_t limit);

// Token texts, as OUTPUT writes them.
std::optional<std::string> char_group_to_string(const Token& token);
std::string format_token(const Token& token);
std::string join_token_texts(std::span<const Token> tokens);

// Sizes of what tokens expand to when every occurrence of a shared payload is written out in
// full. A group may hold the same payload many times over at every depth, so these sizes can
// be exponential in the memory the tokens take; each distinct payload is measured once and
// remembered by its identity, so the time follows the distinct payloads (and their own
// lengths) instead. Sizes saturate at UINT64_MAX. Keep a measure no longer than the tokens it
// measured: a payload's address names it only while it lives.
class ExpandedSizes {
 public:
  // How `text_bytes` counts a number: formatted, to know its length exactly, or at a bound of
  // it found from the exponent alone (number_text_size_bound), which takes much less time.
  enum class Numbers { exact, bounded };
  explicit ExpandedSizes(Numbers numbers = Numbers::exact) : numbers_(numbers) {}

  // Every token at every depth, a group counted once itself and once for each token it holds:
  // the Python objects a conversion makes.
  std::uint64_t tokens(std::span<const Token> tokens);
  // Bytes of the joined token texts as `join_token_texts` builds them, before it trims the
  // ends (and before each non-character group trims its inside): an upper bound of the text,
  // exact when no text begins or ends with white space.
  std::uint64_t text_bytes(std::span<const Token> tokens);
  // Bytes of the debug form.
  std::uint64_t debug_bytes(const Token& token);

 private:
  // Sizes by payload identity. Runs of one payload are common (`expand` makes them), so the
  // last one is answered without hashing.
  struct Memo {
    std::unordered_map<const void*, std::uint64_t> sizes;
    const void* last = nullptr;
    std::uint64_t last_size = 0;
  };
  template <class Measure>
  static std::uint64_t remembered(Memo& memo, const void* payload, Measure measure);

  std::uint64_t token_text_bytes(const Token& token);
  std::uint64_t group_text_bytes(const Token& group);
  std::uint64_t group_debug_bytes(const Token& group);
  std::uint64_t text_debug_bytes(const Token& token);

  Numbers numbers_;
  Memo tokens_, texts_, debug_forms_, text_debug_forms_;
  std::string scratch_;  // leaf forms measured by writing them
};

}  // namespace zunta
