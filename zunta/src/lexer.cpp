#include "lexer.hpp"

#include "text.hpp"

namespace zunta {

namespace {

constexpr bool is_bracket_byte(char c) {
  return c == '(' || c == ')' || c == '{' || c == '}';
}

// White space of the ASCII range, read once from the Unicode properties: the scans below meet
// mostly ASCII and look it up here instead of asking for every character.
const std::array<bool, 128>& ascii_white_space() {
  static const std::array<bool, 128> table = [] {
    std::array<bool, 128> t{};
    for (char32_t c = 0; c < 128; ++c) t[c] = is_white_space(c);
    return t;
  }();
  return table;
}

bool is_white(char32_t c, const std::array<bool, 128>& ascii) {
  return c < 128 ? ascii[c] : is_white_space(c);
}

// The character that begins at byte `at`, decoded the way a scan from the start of the text
// decodes it (invalid bytes one at a time).
Utf8Char char_at(std::string_view text, std::size_t at) {
  auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x80) return {byte, 1};
  return decode_utf8(text, at);
}

// The character that ends just before byte `at`, where `at` starts an ASCII character. A
// forward scan never takes a lead byte into an earlier character, so that character is the
// sequence from the nearest lead byte when it ends exactly at `at`, else one invalid byte.
char32_t char_before(std::string_view text, std::size_t at) {
  auto last = static_cast<unsigned char>(text[at - 1]);
  if (last < 0x80) return last;
  std::size_t lead = at - 1;
  for (int back = 0;
       back < 3 && lead > 0 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80; ++back) {
    --lead;
  }
  Utf8Char c = decode_utf8(text, lead);
  return lead + c.length == at ? c.code_point : char32_t{0xFFFD};
}

struct LiteralQuotes {
  std::size_t open = std::string_view::npos;
  std::size_t close = std::string_view::npos;
};

// The last two double quote marks of the line [start, end), as positions in `text`.
LiteralQuotes last_two_quotes(std::string_view text, std::size_t start, std::size_t end) {
  std::string_view line = text.substr(start, end - start);
  std::size_t close = line.rfind('"');
  if (close == std::string_view::npos || close == 0) return {};
  std::size_t open = line.rfind('"', close - 1);
  if (open == std::string_view::npos) return {};
  return {start + open, start + close};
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
  const auto& ascii = ascii_white_space();
  std::string out;
  out.reserve(in.size() + in.size() / 4);
  std::size_t copied = 0;
  for (std::size_t start = 0; start <= in.size();) {
    const std::size_t end = line_end_from(in, start);
    const LiteralQuotes quotes = last_two_quotes(in, start, end);
    auto spaced = [&](std::size_t at) {
      return is_bracket_byte(in[at]) && !is_literal_bracket(in, at, quotes.open, quotes.close);
    };
    for (std::size_t at = start; at < end; ++at) {
      if (!spaced(at)) continue;
      out.append(in, copied, at - copied);
      // A bracket just before this one has already put the space between them.
      if (at > start && !spaced(at - 1) && !is_white(char_before(in, at), ascii)) out += ' ';
      out += in[at];
      if (at + 1 < end && !is_white(char_at(in, at + 1).code_point, ascii)) out += ' ';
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
      std::size_t length = char_at(literal, at).length;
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

std::string rewrite_keywords(std::string text) {
  const std::string_view in(text);
  const auto& ascii = ascii_white_space();
  std::string out;
  bool rewritten = false;
  std::size_t copied = 0;
  for (std::size_t at = 0; at < in.size();) {
    Utf8Char c = char_at(in, at);
    if (is_white(c.code_point, ascii)) {
      at += c.length;
      continue;
    }
    const std::size_t run_start = at;
    while (at < in.size() && !is_white(c.code_point, ascii)) {
      at += c.length;
      if (at < in.size()) c = char_at(in, at);
    }
    const std::string_view run = in.substr(run_start, at - run_start);
    const std::string_view replacement = replace_keyword(run);
    if (replacement.data() == run.data()) continue;  // not a keyword: the run itself
    rewritten = true;
    out.append(in, copied, run_start - copied);
    out += replacement;
    copied = at;
  }
  if (!rewritten) return text;
  out.append(in, copied);
  return out;
}

}  // namespace zunta
