// The token model's out-of-line half: kind names, equality as the language defines it, group
// construction with its nesting bound, and the two text forms of a token, the debug form of
// failure messages and the token text that OUTPUT writes.
#include "token.hpp"

#include <algorithm>
#include <array>

#include "failure.hpp"
#include "limits.hpp"
#include "text.hpp"

namespace zunta {

// The switch names every enumerator, so "Unknown" is reached only by a value outside the enum.
// debug_bytes counts the length of this same string, which keeps measured and written forms in
// step.
std::string_view kind_name(TokenKind kind) {
  switch (kind) {
    case TokenKind::Value:
      return "Value";
    case TokenKind::Function:
      return "Function";
    case TokenKind::FunctionLiteral:
      return "FunctionLiteral";
    case TokenKind::Container:
      return "Container";
    case TokenKind::ContainerLiteral:
      return "ContainerLiteral";
    case TokenKind::Parameter:
      return "Parameter";
    case TokenKind::Atom:
      return "Atom";
    case TokenKind::Char:
      return "Char";
    case TokenKind::Special:
      return "Special";
    case TokenKind::Group:
      return "Group";
  }
  return "Unknown";
}

// Compares only the fields the kind uses: To ignores `end`, From ignores `start`, and both ignore
// `exhausted`.
bool operator==(const ParameterRange& a, const ParameterRange& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case RangeKind::Full:
      // An exhausted 2..=2 selects nothing while a plain 2..=2 selects one argument, so the flag
      // is part of the value.
      return a.start == b.start && a.end == b.end && a.exhausted == b.exhausted;
    case RangeKind::To:
      return a.start == b.start;
    case RangeKind::From:
      return a.end == b.end;
  }
  return false;
}

namespace detail {

GroupBox::GroupBox(TokenList t, std::uint32_t d) : tokens(std::move(t)), depth(d) {}

// Out of line because Token is incomplete where the box is declared.
GroupBox::~GroupBox() = default;

}  // namespace detail

// Each group box stores its own depth, so reading the direct elements is enough. An empty group,
// or one without groups inside, gets depth 1; elements of depths 0 and 3 give 4.
Token Token::group(TokenList tokens) {
  std::uint32_t deepest = 0;
  for (const Token& t : tokens) deepest = std::max(deepest, t.group_depth());
  // The new group is one deeper than its deepest element, so an element of depth 999 is accepted
  // and one of depth 1000 fails. Code that recurses through groups relies on this bound for its
  // stack use.
  if (deepest >= kMaxGroupDepth) {
    fail("group nesting check failed: groups may nest at most " + std::to_string(kMaxGroupDepth) +
         " deep");
  }
  // The box starts with one reference, which the new token takes over, so nothing is retained
  // here.
  return with_box(TokenKind::Group, new detail::GroupBox(std::move(tokens), deepest + 1));
}

namespace {

// One-character views for Special tokens, which keep their bracket inline rather than boxed.
constexpr std::array<char, 256> kSingleChars = [] {
  std::array<char, 256> chars{};
  for (std::size_t i = 0; i < chars.size(); ++i) chars[i] = static_cast<char>(i);
  return chars;
}();

}  // namespace

// For the boxed kinds the view points into the shared box, so it is valid only while some token
// still holds that box. The cast below the Special case requires one of the text kinds.
std::string_view Token::text() const {
  if (kind_ == TokenKind::Special) {
    // Going through unsigned char keeps the index within 0 to 255 even where char is signed; '('
    // picks entry 40.
    return std::string_view(&kSingleChars[static_cast<unsigned char>(character_)], 1);
  }
  return static_cast<const detail::TextBox*>(box_)->text;
}

// Kinds must match exactly, so a Function never equals a FunctionLiteral of the same built-in.
bool token_equals(const Token& a, const Token& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case TokenKind::Value:
      return a.number() == b.number();  // IEEE: NaN equals nothing, 0 equals -0
    case TokenKind::Function:
    case TokenKind::FunctionLiteral:
      // Rows are compared by address. Both names of a built-in carry the same row, so tokens
      // written with either name are equal.
      return a.builtin() == b.builtin();
    case TokenKind::Container:
    case TokenKind::ContainerLiteral:
    case TokenKind::Atom:
    case TokenKind::Special:
      return a.text() == b.text();
    case TokenKind::Parameter:
      return a.range() == b.range();
    case TokenKind::Char:
      return a.character() == b.character();
    case TokenKind::Group:
      // No shortcut on a shared box: a group holding NaN must not equal itself.
      return token_slices_equal(a.tokens(), b.tokens());
  }
  return false;
}

// Recurses through token_equals for nested groups and stops at the first difference. Two empty
// slices are equal.
bool token_slices_equal(std::span<const Token> a, std::span<const Token> b) {
  // Besides deciding unequal lengths at once, this keeps b[i] in range below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!token_equals(a[i], b[i])) return false;
  }
  return true;
}

namespace {

// Digits are produced lowest first and then written backwards, without leading zeros: 0x301 is
// stored as 1, 0, 3 and written "301". The do loop makes 0 give "0", and eight places hold any
// 32-bit value.
void append_hex(std::uint32_t value, std::string& sink) {
  char digits[8];
  int count = 0;
  do {
    digits[count++] = "0123456789abcdef"[value & 0xf];
    value >>= 4;
  } while (value != 0);
  while (count > 0) sink += digits[--count];
}

// One character inside a quoted debug form whose quote character is `quote`.
void write_escaped_char(char32_t c, char quote, std::string& sink) {
  switch (c) {
    case U'\t':
      sink += "\\t";
      return;
    case U'\r':
      sink += "\\r";
      return;
    case U'\n':
      sink += "\\n";
      return;
    case U'\\':
      sink += "\\\\";
      return;
    default:
      break;
  }
  // Only the quote that surrounds the form is escaped, so an apostrophe stays bare inside a
  // double-quoted text.
  if (c == static_cast<char32_t>(quote)) {
    sink += '\\';
    sink += quote;
  } else if (needs_unicode_escape(c)) {
    sink += "\\u{";
    append_hex(static_cast<std::uint32_t>(c), sink);
    sink += '}';
  } else {
    append_utf8(c, sink);
  }
}

// An invalid byte decodes as U+FFFD and is written as that character, so the raw byte does not
// reach `sink`.
void write_text_debug(std::string_view text, std::string& sink) {
  sink += '"';
  for (std::size_t at = 0; at < text.size();) {
    Utf8Char c = decode_utf8(text, at);
    write_escaped_char(c.code_point, '"', sink);
    at += c.length;
  }
  sink += '"';
}

void write_char_debug(char32_t c, std::string& sink) {
  sink += '\'';
  write_escaped_char(c, '\'', sink);
  sink += '\'';
}

// Writes what stands between the parentheses. A group goes back through write_list_debug and
// write_token_debug, so this recurses once per nesting level.
void write_payload_debug(const Token& token, std::string& sink) {
  switch (token.kind()) {
    case TokenKind::Value:
      write_number_debug(token.number(), sink);
      return;
    case TokenKind::Function:
    case TokenKind::FunctionLiteral:
      // A built-in reached by its second name is still shown under its first.
      sink += token.builtin()->names[0];
      return;
    case TokenKind::Container:
    case TokenKind::ContainerLiteral:
    case TokenKind::Atom:
    case TokenKind::Special:
      write_text_debug(token.text(), sink);
      return;
    case TokenKind::Parameter:
      write_range_debug(token.range(), sink);
      return;
    case TokenKind::Char:
      write_char_debug(token.character(), sink);
      return;
    case TokenKind::Group:
      write_list_debug(token.tokens(), sink);
      return;
  }
}

}  // namespace

// The shape "Kind(payload)" is also built by write_debug_until and counted by debug_bytes; a
// change here must be made in both, or the sizes and cuts no longer fit the form.
void write_token_debug(const Token& token, std::string& sink) {
  sink += kind_name(token.kind());
  sink += '(';
  write_payload_debug(token, sink);
  sink += ')';
}

// Gives "Full(0..=2)", "To(1..)" or "From(..2)"; an exhausted range reads "Full(0..=2
// (exhausted))". The closing parenthesis is shared by all three.
void write_range_debug(const ParameterRange& range, std::string& sink) {
  switch (range.kind) {
    case RangeKind::Full:
      sink += "Full(";
      sink += std::to_string(range.start);
      sink += "..=";
      sink += std::to_string(range.end);
      if (range.exhausted) sink += " (exhausted)";
      break;
    case RangeKind::To:
      sink += "To(";
      sink += std::to_string(range.start);
      sink += "..";
      break;
    case RangeKind::From:
      sink += "From(..";
      sink += std::to_string(range.end);
      break;
  }
  sink += ')';
}

void write_list_debug(std::span<const Token> tokens, std::string& sink) {
  sink += '[';
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (i > 0) sink += ", ";
    write_token_debug(tokens[i], sink);
  }
  sink += ']';
}

namespace {

bool is_continuation_byte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// `at`, moved back to where a character begins (at most three bytes: a UTF-8 character's
// length less one), so that a text cut there ends with whole characters.
std::size_t character_start_at_or_before(std::string_view text, std::size_t at) {
  // An `at` equal to the size is already a boundary and has no byte to inspect. In invalid text
  // with a longer run of continuation bytes the walk still ends after three steps.
  for (int i = 0; i < 3 && at > 0 && at < text.size() && is_continuation_byte(text[at]); ++i) {
    --at;
  }
  return at;
}

// Writes the debug form of `token` until `sink` holds `cap` bytes; the caller cuts what went
// past. Every token writes a few bytes, so no more than `cap` tokens are visited however large
// the whole form is.
void write_debug_until(const Token& token, std::string& sink, std::size_t cap) {
  // Also keeps `cap - sink.size()` below from wrapping around.
  if (sink.size() >= cap) return;
  switch (token.kind()) {
    case TokenKind::Group: {
      sink += "Group([";
      const TokenList& elements = token.tokens();
      for (std::size_t i = 0; i < elements.size() && sink.size() < cap; ++i) {
        if (i > 0) sink += ", ";
        write_debug_until(elements[i], sink, cap);
      }
      // When the loop stopped at `cap`, these bytes land past it and the caller cuts them off.
      sink += "])";
      return;
    }
    case TokenKind::Container:
    case TokenKind::ContainerLiteral:
    case TokenKind::Atom: {
      // A long text only up to a few bytes past the cut (a character's escape is never shorter
      // than the character), so that no closing quote shows before the cut as if the text ended.
      std::string_view text = token.text();
      // Stepping back to a character start loses at most 3 bytes, so the 4 extra leave at least
      // one byte past the cut. With a cap of 100 and 90 bytes written, room is 14 and at least 11
      // bytes of text remain.
      std::size_t room = cap - sink.size() + 4;
      if (text.size() > room) text = text.substr(0, character_start_at_or_before(text, room));
      sink += kind_name(token.kind());
      sink += '(';
      write_text_debug(text, sink);
      sink += ')';
      return;
    }
    default:
      write_token_debug(token, sink);  // a few bytes at most
      return;
  }
}

}  // namespace

// The size is measured before anything is written, so the full form is built only when it fits.
// The closing note comes on top of `limit`.
std::string bounded_token_debug(const Token& token, std::uint64_t limit) {
  std::uint64_t size = ExpandedSizes().debug_bytes(token);
  if (size <= limit) return token_debug(token);
  std::string form;
  write_debug_until(token, form, static_cast<std::size_t>(limit));
  // `form` may run past the limit, and cutting there could split a character: with limit 10 and a
  // two-byte character at bytes 9 and 10, 9 bytes are kept.
  std::size_t kept =
      character_start_at_or_before(form, std::min(form.size(), static_cast<std::size_t>(limit)));
  form.resize(kept);
  // A saturated size is not the true one, so subtracting from it would give a false exact count;
  // it is passed on unchanged. Otherwise size 500 with 99 kept leaves 401.
  std::uint64_t left_out = size == kSaturatedSize ? size : size - kept;
  form += "... (" + size_decimal(left_out) + " more bytes left out)";
  return form;
}

std::string token_debug(const Token& token) {
  std::string out;
  write_token_debug(token, out);
  return out;
}

std::string list_debug(std::span<const Token> tokens) {
  std::string out;
  write_list_debug(tokens, out);
  return out;
}

// An empty group gives an empty string, not nullopt. One element of another kind, even a nested
// group of characters, discards what was gathered.
std::optional<std::string> char_group_to_string(const Token& token) {
  if (!token.is(TokenKind::Group)) return std::nullopt;
  std::string out;
  for (const Token& t : token.tokens()) {
    if (!t.is(TokenKind::Char)) return std::nullopt;
    append_utf8(t.character(), out);
  }
  return out;
}

namespace {

// Declared ahead because the three writers below call one another in a cycle.
void write_token_text(const Token& token, std::string& sink);

// The elements' texts, one space before each; the caller trims the whole.
void write_spaced_texts(std::span<const Token> tokens, std::string& sink) {
  for (const Token& t : tokens) {
    sink += ' ';
    write_token_text(t, sink);
  }
}

// Characters 'a' and 'b' give "ab"; Values 1 and 2 give " 1 2" in `inner` and then "{1 2}". An
// empty group counts as all characters and writes nothing, not "{}".
void write_group_text(const Token& group, std::string& sink) {
  if (auto chars = char_group_to_string(group)) {
    sink += *chars;
    return;
  }
  // A buffer of its own lets the trim touch only this group's contents, not what `sink` already
  // holds.
  std::string inner;
  write_spaced_texts(group.tokens(), inner);
  sink += '{';
  sink += trim_white_space(inner);
  sink += '}';
}

void write_token_text(const Token& token, std::string& sink) {
  switch (token.kind()) {
    case TokenKind::Container:
    case TokenKind::ContainerLiteral:
    case TokenKind::Atom:
    case TokenKind::Special:
      sink += token.text();
      return;
    case TokenKind::Value:
      write_number_text(token.number(), sink);
      return;
    case TokenKind::Group:
      write_group_text(token, sink);
      return;
    case TokenKind::Function:
    case TokenKind::FunctionLiteral:
    case TokenKind::Parameter:
    case TokenKind::Char:
      // A lone Char shows as Char('a'); only a group made wholly of characters writes them bare.
      write_token_debug(token, sink);
      return;
  }
}

}  // namespace

// Nothing is trimmed at this level, so an Atom keeps its own outer white space, unlike in
// join_token_texts.
std::string format_token(const Token& token) {
  std::string out;
  write_token_text(token, out);
  return out;
}

// White space belonging to the first or last token is trimmed along with the added space, while
// inner runs stay: Atom " a " and Value 1 join to "a  1".
std::string join_token_texts(std::span<const Token> tokens) {
  std::string joined;
  write_spaced_texts(tokens, joined);
  std::string_view trimmed = trim_white_space(joined);
  if (trimmed.size() == joined.size()) return joined;
  return std::string(trimmed);
}

// `payload` must not be null, since `last` starts as null and would answer 0.
template <class Measure>
std::uint64_t ExpandedSizes::remembered(Memo& memo, const void* payload, Measure measure) {
  if (payload == memo.last) return memo.last_size;
  std::uint64_t size;
  if (auto found = memo.sizes.find(payload); found != memo.sizes.end()) {
    size = found->second;
  } else {
    // The measure may insert into this same map and overwrite `last`, so no iterator is held
    // across it, and `last` is set only afterwards.
    size = measure();  // measures (and remembers) the payloads inside first
    memo.sizes.emplace(payload, size);
  }
  memo.last = payload;
  memo.last_size = size;
  return size;
}

// Starts from the direct elements and adds the contents of each nested group, again for every
// occurrence: a list holding the same three-Value group twice gives 2 + 3 + 3 = 8.
std::uint64_t ExpandedSizes::tokens(std::span<const Token> tokens) {
  std::uint64_t total = tokens.size();
  for (const Token& t : tokens) {
    if (!t.is(TokenKind::Group)) continue;
    total = saturating_add(
        total, remembered(tokens_, t.payload_identity(), [&] { return this->tokens(t.tokens()); }));
  }
  return total;
}

// The 1 added per token is the space that write_spaced_texts puts before it.
std::uint64_t ExpandedSizes::text_bytes(std::span<const Token> tokens) {
  std::uint64_t total = 0;
  for (const Token& t : tokens)
    total = saturating_add(total, saturating_add(1, token_text_bytes(t)));
  return total;
}

// Must follow write_token_text case by case. `numbers_` is set only at construction, so the
// remembered group sizes never mix exact and bounded counts.
std::uint64_t ExpandedSizes::token_text_bytes(const Token& token) {
  switch (token.kind()) {
    case TokenKind::Container:
    case TokenKind::ContainerLiteral:
    case TokenKind::Atom:
    case TokenKind::Special:
      return token.text().size();
    case TokenKind::Value:
      return numbers_ == Numbers::exact ? number_text_size(token.number())
                                        : number_text_size_bound(token.number());
    case TokenKind::Group:
      return remembered(texts_, token.payload_identity(), [&] { return group_text_bytes(token); });
    case TokenKind::Function:
    case TokenKind::FunctionLiteral:
    case TokenKind::Parameter:
    case TokenKind::Char:
      return debug_bytes(token);
  }
  return 0;
}

// Values 1 and 2 count 2 + 4 = 6 for the five bytes of "{1 2}", because the leading space is
// included. Measuring nested tokens overwrites `scratch_`, so it is read only when every element
// was a Char.
std::uint64_t ExpandedSizes::group_text_bytes(const Token& group) {
  scratch_.clear();
  for (const Token& t : group.tokens()) {
    // Not all characters: braces around the joined texts.
    if (!t.is(TokenKind::Char)) return saturating_add(2, text_bytes(group.tokens()));
    append_utf8(t.character(), scratch_);
  }
  return scratch_.size();
}

// Memos hold the payload's size without the kind name, because with_kind lets a Container and a
// ContainerLiteral share one box while their names differ in length. Atom "ab" has a 4-byte
// payload with its quotes, plus 4 + 2, giving 10.
std::uint64_t ExpandedSizes::debug_bytes(const Token& token) {
  std::uint64_t payload = 0;
  switch (token.kind()) {
    case TokenKind::Group:
      payload = remembered(debug_forms_, token.payload_identity(),
                           [&] { return group_debug_bytes(token); });
      break;
    case TokenKind::Container:
    case TokenKind::ContainerLiteral:
    case TokenKind::Atom:
      payload = remembered(text_debug_forms_, token.payload_identity(),
                           [&] { return text_debug_bytes(token); });
      break;
    default:
      // The kinds left here hold no tokens, so nothing reuses `scratch_` before its size is read.
      scratch_.clear();
      write_payload_debug(token, scratch_);
      payload = scratch_.size();
      break;
  }
  // The kind's name and the parentheses around the payload.
  return saturating_add(kind_name(token.kind()).size() + 2, payload);
}

// Three elements cost 2 + 4 bytes besides their own forms. The empty case is tested apart because
// 0 - 1 would wrap around.
std::uint64_t ExpandedSizes::group_debug_bytes(const Token& group) {
  const TokenList& elements = group.tokens();
  // The brackets, and ", " between elements.
  std::uint64_t total = 2 + (elements.empty() ? 0 : 2 * (std::uint64_t{elements.size()} - 1));
  for (const Token& t : elements) total = saturating_add(total, debug_bytes(t));
  return total;
}

// Writing the form out counts its escapes exactly, such as two bytes for a newline; the caller
// remembers the result, so each distinct box is written once.
std::uint64_t ExpandedSizes::text_debug_bytes(const Token& token) {
  scratch_.clear();
  write_text_debug(token.text(), scratch_);
  return scratch_.size();
}

}  // namespace zunta
