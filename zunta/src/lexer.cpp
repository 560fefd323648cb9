// The lexer's three passes over a whole program text: brackets given spaces so that they become
// words of their own, the last string literal of each line turned into a brace group of
// character literals, and the keywords TRUE and FALSE into 1 and 0. Each pass is one scan that
// copies the text once.
#include <cstring>

#include "lexer_internal.hpp"
#include "text.hpp"

namespace zunta {

namespace {

constexpr bool is_bracket_byte(char c) {
  return c == '(' || c == ')' || c == '{' || c == '}';
}

struct LiteralQuotes {
  std::size_t open = std::string_view::npos;
  std::size_t close = std::string_view::npos;
};

// The last two double quote marks of the line [start, end), as positions in `text`.
LiteralQuotes last_two_quotes(std::string_view text, std::size_t start, std::size_t end) {
  const char* line = text.data() + start;
  auto* close = static_cast<const char*>(::memrchr(line, '"', end - start));
  if (close == nullptr) return {};
  auto* open =
      static_cast<const char*>(::memrchr(line, '"', static_cast<std::size_t>(close - line)));
  if (open == nullptr) return {};
  return {static_cast<std::size_t>(open - text.data()),
          static_cast<std::size_t>(close - text.data())};
}

std::size_t first_bracket(std::string_view text, std::size_t start, std::size_t end) {
  while (start < end && !is_bracket_byte(text[start])) ++start;
  return start;
}

std::size_t line_end_from(std::string_view text, std::size_t start) {
  std::size_t end = text.find('\n', start);
  return end == std::string_view::npos ? text.size() : end;
}

}  // namespace

bool is_literal_bracket(std::string_view text, std::size_t at, std::size_t literal_open,
                        std::size_t literal_close) {
  if (literal_open != std::string_view::npos && literal_open < at && at < literal_close) {
    return true;
  }
  return at > 0 && at + 1 < text.size() && text[at - 1] == '\'' && text[at + 1] == '\'';
}

std::string space_brackets(std::string text) {
  const std::string_view in(text);
  if (in.find_first_of("(){}") == std::string_view::npos) return text;
  std::string out;
  out.reserve(in.size() + in.size() / 4);
  std::size_t copied = 0;
  for (std::size_t start = 0; start <= in.size();) {
    const std::size_t end = line_end_from(in, start);
    const std::size_t first = first_bracket(in, start, end);
    if (first == end) {
      start = end + 1;
      continue;
    }
    const LiteralQuotes quotes = last_two_quotes(in, start, end);
    auto spaced = [&](std::size_t at) {
      return is_bracket_byte(in[at]) && !is_literal_bracket(in, at, quotes.open, quotes.close);
    };
    for (std::size_t at = first; at < end; ++at) {
      if (!spaced(at)) continue;
      out.append(in, copied, at - copied);
      // A bracket just before this one has already put the space between them.
      if (at > start && !spaced(at - 1) && !is_white_space(decode_utf8_before(in, at).code_point))
        out += ' ';
      out += in[at];
      if (at + 1 < end && !is_white_space(decode_utf8(in, at + 1).code_point)) out += ' ';
      copied = at + 1;
    }
    start = end + 1;
  }
  out.append(in, copied);
  return out;
}

void replace_string_literal(std::string_view before, std::string_view literal,
                            std::string_view after, std::string& out) {
  out += before;
  if (literal.empty()) {
    out += "{ }";
  } else {
    out += '{';
    for (std::size_t at = 0; at < literal.size();) {
      std::size_t length = decode_utf8(literal, at).length;
      out += " '";
      out.append(literal, at, length);
      out += '\'';
      at += length;
    }
    out += " }";
  }
  out += after;
}

std::string rewrite_string_literals(std::string text) {
  const std::string_view in(text);
  std::string out;
  bool rewritten = false;
  std::size_t copied = 0;
  for (std::size_t start = 0; start <= in.size();) {
    const std::size_t end = line_end_from(in, start);
    const LiteralQuotes quotes = last_two_quotes(in, start, end);
    if (quotes.open != std::string_view::npos) {
      if (!rewritten) out.reserve(in.size() * 2);
      rewritten = true;
      out.append(in, copied, start - copied);
      replace_string_literal(in.substr(start, quotes.open - start),
                             in.substr(quotes.open + 1, quotes.close - quotes.open - 1),
                             in.substr(quotes.close + 1, end - quotes.close - 1), out);
      copied = end;
    }
    start = end + 1;
  }
  if (!rewritten) return text;
  out.append(in, copied);
  return out;
}

std::string_view replace_keyword(std::string_view run) {
  return KeywordTable::lookup(run).value_or(run);
}

namespace {

// True when the `length` bytes at `at` are a whole run: white space or an end of the text on
// both sides.
bool is_whole_run(std::string_view text, std::size_t at, std::size_t length) {
  const std::size_t end = at + length;
  return (at == 0 || is_white_space(decode_utf8_before(text, at).code_point)) &&
         (end == text.size() || is_white_space(decode_utf8(text, end).code_point));
}

}  // namespace

std::string rewrite_keywords(std::string text) {
  // A run of non-white-space characters is exactly a keyword when the keyword's text stands
  // between white space (or the ends of the text); so only the places where a keyword's text
  // occurs are looked at, instead of every run.
  const std::string_view in(text);
  std::string out;
  bool rewritten = false;
  std::size_t copied = 0;
  std::size_t next_true = in.find("TRUE");
  std::size_t next_false = in.find("FALSE");
  while (next_true != std::string_view::npos || next_false != std::string_view::npos) {
    const bool is_true = next_true < next_false;
    const std::size_t at = is_true ? next_true : next_false;
    const std::size_t length = is_true ? 4 : 5;
    if (is_true) {
      next_true = in.find("TRUE", at + 1);
    } else {
      next_false = in.find("FALSE", at + 1);
    }
    if (at < copied || !is_whole_run(in, at, length)) continue;
    // A keyword's value is shorter than the keyword, so the text is all the room it needs.
    if (!rewritten) out.reserve(in.size());
    rewritten = true;
    out.append(in, copied, at - copied);
    out += replace_keyword(in.substr(at, length));
    copied = at + length;
  }
  if (!rewritten) return text;
  out.append(in, copied);
  return out;
}

}  // namespace zunta
