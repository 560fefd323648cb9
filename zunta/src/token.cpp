// The token model's out-of-line half: kind names, equality as the language defines it, group
// construction with its nesting bound, and the two text forms of a token, the debug form of
// failure messages and the token text that OUTPUT writes.
#include "token.hpp"

#include <algorithm>
#include <array>

#include "failure.hpp"
#include "text.hpp"

namespace zunta {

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

bool operator==(const ParameterRange& a, const ParameterRange& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case RangeKind::Full:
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

Token Token::group(TokenList tokens) {
  std::uint32_t deepest = 0;
  for (const Token& t : tokens) deepest = std::max(deepest, t.group_depth());
  if (deepest >= kMaxGroupDepth) {
    fail("group nesting check failed: groups may nest at most " + std::to_string(kMaxGroupDepth) +
         " deep");
  }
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

std::string_view Token::text() const {
  if (kind_ == TokenKind::Special) {
    return std::string_view(&kSingleChars[static_cast<unsigned char>(character_)], 1);
  }
  return static_cast<const detail::TextBox*>(box_)->text;
}

bool token_equals(const Token& a, const Token& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case TokenKind::Value:
      return a.number() == b.number();  // IEEE: NaN equals nothing, 0 equals -0
    case TokenKind::Function:
    case TokenKind::FunctionLiteral:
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

bool token_slices_equal(std::span<const Token> a, std::span<const Token> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!token_equals(a[i], b[i])) return false;
  }
  return true;
}

namespace {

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

void write_payload_debug(const Token& token, std::string& sink) {
  switch (token.kind()) {
    case TokenKind::Value:
      write_number_debug(token.number(), sink);
      return;
    case TokenKind::Function:
    case TokenKind::FunctionLiteral:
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

void write_token_debug(const Token& token, std::string& sink) {
  sink += kind_name(token.kind());
  sink += '(';
  write_payload_debug(token, sink);
  sink += ')';
}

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

void write_token_text(const Token& token, std::string& sink);

// The elements' texts, one space before each; the caller trims the whole.
void write_spaced_texts(std::span<const Token> tokens, std::string& sink) {
  for (const Token& t : tokens) {
    sink += ' ';
    write_token_text(t, sink);
  }
}

void write_group_text(const Token& group, std::string& sink) {
  if (auto chars = char_group_to_string(group)) {
    sink += *chars;
    return;
  }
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
      write_token_debug(token, sink);
      return;
  }
}

}  // namespace

std::string format_token(const Token& token) {
  std::string out;
  write_token_text(token, out);
  return out;
}

std::string join_token_texts(std::span<const Token> tokens) {
  std::string joined;
  write_spaced_texts(tokens, joined);
  std::string_view trimmed = trim_white_space(joined);
  if (trimmed.size() == joined.size()) return joined;
  return std::string(trimmed);
}

}  // namespace zunta
