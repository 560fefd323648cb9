// The lexer's passes: finished texts of every pass, spacing checked against a step-by-step
// procedure on generated texts, string literals, keywords and the order of the passes.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "lexer_internal.hpp"
#include "text.hpp"

namespace zunta {
namespace {

// One input of a pass and the exact text it must return; the test tables below are lists of these.
struct Rewrite {
  std::string in;
  std::string out;
};

// The order matters: in "if(TRUE){1}{0}" TRUE becomes a run of its own only once the brackets are
// spaced, so the keyword pass has to come last.
std::string all_passes(std::string text) {
  return rewrite_keywords(rewrite_string_literals(space_brackets(std::move(text))));
}

// A space goes only between a bracket and a neighbour that is not white space, so "(" alone gains
// nothing, "{}" gains one space, and text that is already spaced comes back unchanged.
TEST(SpaceBrackets, FinishedTexts) {
  const std::vector<Rewrite> cases = {
      {"f(x)", "f ( x )"},
      {"sq(3)", "sq ( 3 )"},
      {"((1 2 add))", "( ( 1 2 add ) )"},
      {"{1 2}", "{ 1 2 }"},
      {"a()b", "a ( ) b"},
      {")x(", ") x ("},
      {"{}", "{ }"},
      {"(((", "( ( ("},
      {"{{}}", "{ { } }"},
      {"x<-(1)", "x<- ( 1 )"},
      {"( 1 )", "( 1 )"},
      {"(", "("},
      {"", ""},
      {"sq <- $0 $0 *\n3 sq\n", "sq <- $0 $0 *\n3 sq\n"},
      // Only white space keeps a bracket apart, Unicode white space included.
      {"f\t(x)", "f\t( x )"},
      {"f(x)\ng(y)", "f ( x )\ng ( y )"},
      {"f(x)\r", "f ( x )\r"},
      {"f\u00a0(x)\u3000", "f\u00a0( x )\u3000"},
      {"\u00e9(x)", "\u00e9 ( x )"},
      {"\xc2(\xff", "\xc2 ( \xff"},  // invalid bytes are characters that are not white space
      {"if(TRUE){1}{0}", "if ( TRUE ) { 1 } { 0 }"},
      // A bracket that is a character of its own stays as it is.
      {"'('", "'('"},
      {"('(')", "( '(' )"},
      {"'{''}'", "'{''}'"},
      {"'('(", "'(' ("},
      {"\"f(x)\"", "\"f(x)\""},
      {"(\"(a)\")", "( \"(a)\" )"},
      {"\"a\"(b)", "\"a\" ( b )"},
      {"\"(a)\" \"b\"", "\" ( a ) \" \"b\""},  // not the last two quotes of the line
      {"\"a\" \"(b)\"", "\"a\" \"(b)\""},
      {"\"(\"\n(x)", "\"(\"\n( x )"},  // each line has its own literal
  };
  for (const Rewrite& c : cases) EXPECT_EQ(space_brackets(c.in), c.out) << c.in;
}

// ---- The step procedure, rendered directly, as the reference for space_brackets ----

using Chars = std::u32string;

// One element per character, so that index arithmetic such as "the neighbour at i - 1" also holds
// beside multi-byte characters.
Chars decode(std::string_view text) {
  Chars chars;
  for (std::size_t at = 0; at < text.size();) {
    Utf8Char c = decode_utf8(text, at);
    chars += c.code_point;
    at += c.length;
  }
  return chars;
}

std::string encode(const Chars& chars) {
  std::string text;
  for (char32_t c : chars) append_utf8(c, text);
  return text;
}

bool white(char32_t c) {
  return is_white_space(c);
}

// Brackets that the pattern's escaped bracket does not match: inside the line's last two
// double quotes, or between two single quotes.
std::vector<bool> literal_brackets(const Chars& t) {
  // Marks every character in a protected place, bracket or not; search() combines the mark with
  // its own bracket test.
  std::vector<bool> literal(t.size(), false);
  std::size_t start = 0;
  while (start <= t.size()) {
    std::size_t end = t.find(U'\n', start);
    if (end == Chars::npos) end = t.size();
    std::vector<std::size_t> quotes;
    for (std::size_t i = start; i < end; ++i) {
      if (t[i] == U'"') quotes.push_back(i);
    }
    if (quotes.size() >= 2) {
      // In "(a)" "b" the quotes stand at 0, 4, 6 and 8, so only index 7 is marked and the brackets
      // at 1 and 3 still get spaced.
      for (std::size_t i = quotes[quotes.size() - 2] + 1; i < quotes.back(); ++i) literal[i] = true;
    }
    start = end + 1;
  }
  // Starting at 1 and testing i + 1 keeps both neighbours in range, also for an empty text.
  for (std::size_t i = 1; i + 1 < t.size(); ++i) {
    if (t[i - 1] == U'\'' && t[i + 1] == U'\'') literal[i] = true;
  }
  return literal;
}

// Positions are half-open ranges into the text. The bracket itself lies between the groups, at
// left_end, with right_start one past it.
struct StepMatch {
  std::size_t start, end;              // group 0
  std::size_t left_start, left_end;    // group 1 or 3
  std::size_t right_start, right_end;  // group 2 or 4
};

// Only a line feed ends a line here, as for the pattern's dot; a carriage return or U+2028 does
// not.
std::size_t line_end(const Chars& t, std::size_t at) {
  std::size_t end = t.find(U'\n', at);
  return end == Chars::npos ? t.size() : end;
}

// Returns `at` itself when that character is white space or the text has ended, which search()
// reads as an empty run.
std::size_t run_end(const Chars& t, std::size_t at) {
  while (at < t.size() && !white(t[at])) ++at;
  return at;
}

// Leftmost-first search of "(\S+)B(.*)|(.*)B(\S+)", trying each start position, the first
// alternative before the second, and every repetition greedy first.
std::optional<StepMatch> search(const Chars& t, char32_t bracket) {
  // Computed anew for each search, because every replacement shifts the positions after it.
  const std::vector<bool> literal = literal_brackets(t);
  auto is_b = [&](std::size_t i) { return t[i] == bracket && !literal[i]; };
  for (std::size_t p = 0; p < t.size(); ++p) {
    const std::size_t eol = line_end(t, p);
    // (\S+)B(.*)
    for (std::size_t q = run_end(t, p); q-- > p + 1;) {
      if (is_b(q)) return StepMatch{p, eol, p, q, q + 1, eol};
    }
    // (.*)B(\S+)
    for (std::size_t q = eol; q-- > p;) {
      if (is_b(q) && q + 1 < t.size() && !white(t[q + 1])) {
        std::size_t e = run_end(t, q + 1);
        return StepMatch{p, e, p, q, q + 1, e};
      }
    }
  }
  return std::nullopt;
}

std::string space_brackets_by_steps(std::string_view text) {
  Chars t = decode(text);
  // Each match has a character that is not white space directly beside its bracket, so each round
  // inserts at least one space there. A bracket with white space on both sides no longer matches,
  // which ends the loop.
  for (;;) {
    std::optional<StepMatch> m;
    char32_t bracket = 0;
    // The search restarts at "(" after every replacement, so a later bracket kind is handled only
    // when no earlier kind matches any more.
    for (char32_t b : {U'(', U')', U'{', U'}'}) {
      if ((m = search(t, b))) {
        bracket = b;
        break;
      }
    }
    if (!m) return encode(t);
    Chars left = t.substr(m->left_start, m->left_end - m->left_start);
    Chars right = t.substr(m->right_start, m->right_end - m->right_start);
    Chars replacement = left;
    // The second alternative can leave this group empty, and back() on an empty string is
    // undefined; the first alternative can do the same to the right group, as in "f(".
    if (!left.empty() && !white(left.back())) replacement += U' ';
    replacement += bracket;
    if (!right.empty() && !white(right.front())) replacement += U' ';
    replacement += right;
    t.replace(m->start, m->end - m->start, replacement);
  }
}

TEST(SpaceBrackets, EqualsTheStepProcedureOnGeneratedTexts) {
  // Entries listed twice, such as the space and the single quote, are drawn twice as often, which
  // makes quoted and already spaced brackets more frequent.
  const std::vector<std::string> alphabet = {
      "a", "b", " ",  " ", "\t", "\n",     "\r",     "(",      ")",      "{", "}",
      "(", ")", "\"", "'", "'",  "\u00e9", "\u00a0", "\u3000", "\u2028", "$", "<-"};
  // A fixed seed, so a failing text turns up again on the next run with the same library.
  std::mt19937 random(20240611);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(0, 20);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (int n = length(random); n > 0; --n) text += alphabet[pick(random)];
    ASSERT_EQ(space_brackets(text), space_brackets_by_steps(text)) << "text: " << text;
  }
}

// Only the last two double quotes of a line form a literal: a"b"c"d has three, so c is spelled out
// and the first quote stays. Quotes and backslashes inside are ordinary characters, with no
// escapes.
TEST(RewriteStringLiterals, LastLiteralOfEachLine) {
  const std::vector<Rewrite> cases = {
      {"say \"hi\"", "say { 'h' 'i' }"},
      {"\"TRUE\"", "{ 'T' 'R' 'U' 'E' }"},
      {"x <- \"a b\"", "x <- { 'a' ' ' 'b' }"},
      {"\"ab\" \"cd\"", "\"ab\" { 'c' 'd' }"},
      {"a\"b\"c\"d", "a\"b{ 'c' }d"},
      {"a\"b", "a\"b"},
      {"\"a\nb\"", "\"a\nb\""},
      {"x <- \"hi\"\ny <- \"yo\"", "x <- { 'h' 'i' }\ny <- { 'y' 'o' }"},
      {"f\"ab\"g", "f{ 'a' 'b' }g"},
      {"x<-\"a\"", "x<-{ 'a' }"},
      {"\"it's\"", "{ 'i' 't' ''' 's' }"},
      {"\"\u00e9\"", "{ '\u00e9' }"},
      {"\"\U0001F600\\\"", "{ '\U0001F600' '\\' }"},
      {"\"a\tb\"", "{ 'a' '\t' 'b' }"},
      {"x <- \"hi\"\r", "x <- { 'h' 'i' }\r"},
      {"\"f(x)\"", "{ 'f' '(' 'x' ')' }"},
      // An empty literal is an empty group.
      {"\"\"", "{ }"},
      {"x <- \"\"", "x <- { }"},
      {"\"a\" \"\"", "\"a\" { }"},
      {"no literal\n", "no literal\n"},
      {"", ""},
  };
  for (const Rewrite& c : cases) EXPECT_EQ(rewrite_string_literals(c.in), c.out) << c.in;
}

// A keyword counts only when white space or the text's edge bounds it on both sides, and the white
// space itself is kept as it was.
TEST(RewriteKeywords, WholeRunsOnly) {
  const std::vector<Rewrite> cases = {
      {"TRUE FALSE TRUEx xTRUE true TRUEFALSE", "1 0 TRUEx xTRUE true TRUEFALSE"},
      {"TRUE\tFALSE", "1\t0"},
      {"TRUE\u00a0FALSE\u3000TRUE", "1\u00a00\u30001"},
      {"\nFALSE\n", "\n0\n"},
      {"\u00e9TRUE FALSE\u00e9 True FALS", "\u00e9TRUE FALSE\u00e9 True FALS"},
      {"TRUE\r", "1\r"},  // a carriage return is white space
      {"", ""},
  };
  for (const Rewrite& c : cases) EXPECT_EQ(rewrite_keywords(c.in), c.out) << c.in;
}

TEST(KeywordTable, ExactKeysOnly) {
  EXPECT_EQ(KeywordTable::lookup("TRUE"), "1");
  EXPECT_EQ(KeywordTable::lookup("FALSE"), "0");
  // Near misses in case, length and trailing space, plus a replacement value, must all find
  // nothing.
  for (std::string_view other : {"", "True", "true", "FALSe", "TRUEE", "TRU", "1", "FALSE "}) {
    EXPECT_FALSE(KeywordTable::lookup(other)) << other;
  }
  EXPECT_EQ(replace_keyword("TRUE"), "1");
  // A word without an entry comes back as it was.
  EXPECT_EQ(replace_keyword("word"), "word");
}

// Shows the passes acting on each other's output: in "x"TRUE the literal's closing brace ends up
// touching TRUE, so the run is }TRUE and the keyword stays.
TEST(TextPasses, AppliedInOrder) {
  const std::vector<Rewrite> cases = {
      {"if(TRUE){1}{0}", "if ( 1 ) { 1 } { 0 }"},
      {"\"x\"TRUE", "{ 'x' }TRUE"},
      {"\"f(x)\"", "{ 'f' '(' 'x' ')' }"},
      {"\"a\"(b)", "{ 'a' } ( b )"},
      {"\"hello, world (\u00e9)\" OUTPUT",
       "{ 'h' 'e' 'l' 'l' 'o' ',' ' ' 'w' 'o' 'r' 'l' 'd' ' ' '(' '\u00e9' ')' } OUTPUT"},
      {"say('(' TRUE)", "say ( '(' 1 )"},
      {"sq <- $0 $0 *\n3 sq\n", "sq <- $0 $0 *\n3 sq\n"},
      {"", ""},
  };
  for (const Rewrite& c : cases) EXPECT_EQ(all_passes(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace zunta
