// The token model: kind names, equality, copies, debug forms, token texts and the nesting
// bound of groups.
#include "token.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "failure.hpp"
#include "limits.hpp"
#include "stdlib.hpp"
#include "text.hpp"

namespace zunta {
namespace {

// Builds tokens by hand with short builders, then compares them, prints them in debug and plain
// form, and measures how large those forms are. Small trees are checked against walked_tokens and
// walked_text_bytes, which visit each occurrence, and against the forms themselves. Trees from
// doubling_chain hold far too many occurrences to walk or print, so their expected sizes are
// worked out by arithmetic or are the 64-bit maximum. The cut debug forms are taken apart again by
// split_cut_form and compared with the whole form.
Token num(double v) {
  return Token::value(v);
}
Token atom(std::string s) {
  return Token::atom(std::move(s));
}
Token chr(char32_t c) {
  return Token::character(c);
}
Token group(TokenList tokens) {
  return Token::group(std::move(tokens));
}
// The name must be one that lookup_builtin finds, because the result is dereferenced straight
// away. Several names can lead to one function: "+" and "add" give equal tokens, and both print as
// add.
Token builtin(std::string_view name) {
  return Token::function(*lookup_builtin(name));
}
Token builtin_literal(std::string_view name) {
  return Token::function_literal(*lookup_builtin(name));
}
// ParameterRange::full is given just the two ends, so the exhausted mark is set afterwards.
// full(1, 1, true) prints as 1..=1 (exhausted).
Token full(std::uint64_t start, std::uint64_t end, bool exhausted = false) {
  ParameterRange range = ParameterRange::full(start, end);
  range.exhausted = exhausted;
  return Token::parameter(range);
}

std::string repeat_text(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(TokenTest, KindNamesFollowTheNumbering) {
  const std::vector<std::pair<TokenKind, std::string_view>> cases = {
      {TokenKind::Value, "Value"},
      {TokenKind::Function, "Function"},
      {TokenKind::FunctionLiteral, "FunctionLiteral"},
      {TokenKind::Container, "Container"},
      {TokenKind::ContainerLiteral, "ContainerLiteral"},
      {TokenKind::Parameter, "Parameter"},
      {TokenKind::Atom, "Atom"},
      {TokenKind::Char, "Char"},
      {TokenKind::Special, "Special"},
      {TokenKind::Group, "Group"},
  };
  // The rows stand in the order of the enum, so the index is the number wanted for each kind. A
  // kind put in the middle shifts those after it and fails here.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(cases[i].first), i);
    EXPECT_EQ(kind_name(cases[i].first), cases[i].second);
  }
}

TEST(TokenTest, Equality) {
  struct Case {
    const char* what;
    Token a, b;
    bool equal;
  };
  // One token serves as both sides of its row. A shortcut that took a group as equal to itself
  // without looking inside would answer true, yet the NaN within makes false the right answer.
  Token nan_group = group({num(kNaN)});
  const std::vector<Case> cases = {
      {"NaN is not itself", num(kNaN), num(kNaN), false},
      {"0 equals -0", num(0.0), num(-0.0), true},
      {"equal numbers", num(2.5), num(2.5), true},
      {"Value and Atom", num(1), atom("1"), false},
      {"add and + are one function", builtin("add"), builtin("+"), true},
      {"different functions", builtin("add"), builtin("sub"), false},
      {"Function and FunctionLiteral", builtin("add"), builtin_literal("add"), false},
      {"Container and ContainerLiteral", Token::container("f"), Token::container_literal("f"),
       false},
      {"Atom ( and Special (", atom("("), Token::special('('), false},
      {"same bracket", Token::special('('), Token::special('('), true},
      {"different brackets", Token::special('('), Token::special(')'), false},
      {"texts compare bytes, no normalisation", atom("\xC3\xA9"), atom("e\xCC\x81"), false},
      {"texts compare case", atom("Add"), atom("add"), false},
      {"same text", atom("x y"), atom("x y"), true},
      {"same char", chr(U'a'), chr(U'a'), true},
      {"different chars", chr(U'a'), chr(U'b'), false},
      {"same Full", full(0, 2), full(0, 2), true},
      {"Full and To", full(0, 2), Token::parameter(ParameterRange::to(0)), false},
      {"Full differing in exhausted", full(0, 2), full(0, 2, true), false},
      {"Full differing in end", full(0, 2), full(0, 3), false},
      {"To compares its start", Token::parameter(ParameterRange::to(3)),
       Token::parameter(ParameterRange::to(3)), true},
      {"From compares its end", Token::parameter(ParameterRange::from(3)),
       Token::parameter(ParameterRange::from(4)), false},
      {"group prefix", group({num(1), num(2)}), group({num(1)}), false},
      {"empty groups", group({}), group({}), true},
      {"nested groups", group({group({atom("a")}), num(1)}), group({group({atom("a")}), num(1)}),
       true},
      {"nested groups differ deep down", group({group({atom("a")})}), group({group({atom("b")})}),
       false},
      {"a group holding NaN is not itself", nan_group, nan_group, false},
      {"empty group and empty atom", group({}), atom(""), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(token_equals(c.a, c.b), c.equal) << c.what;
    // Equality must not depend on the order of its arguments. The row with a group and its prefix
    // shows why: a loop over the shorter side alone would find no difference.
    EXPECT_EQ(token_equals(c.b, c.a), c.equal) << c.what << " (swapped)";
  }
}

TEST(TokenTest, RangeEqualityIgnoresFieldsTheKindDoesNotUse) {
  // to(3) keeps its number in start and from(3) keeps it in end. The other field is set to 9 to
  // show that it has no say, while the kind still counts: to(3) and from(3) differ.
  ParameterRange to_a = ParameterRange::to(3), to_b = ParameterRange::to(3);
  to_b.end = 9;
  EXPECT_TRUE(to_a == to_b);
  ParameterRange from_a = ParameterRange::from(3), from_b = ParameterRange::from(3);
  from_b.start = 9;
  EXPECT_TRUE(from_a == from_b);
  EXPECT_FALSE(ParameterRange::to(3) == ParameterRange::from(3));
}

TEST(TokenTest, SlicesCompareElementwise) {
  TokenList a = {num(1), atom("x")};
  TokenList b = {num(1), atom("x")};
  TokenList c = {num(1), atom("y")};
  EXPECT_TRUE(token_slices_equal(a, b));
  EXPECT_FALSE(token_slices_equal(a, c));
  // The slice of one token matches the front of a, so the difference in length alone has to make
  // the two unequal.
  EXPECT_FALSE(token_slices_equal(a, std::span<const Token>(b).first(1)));
  EXPECT_TRUE(token_slices_equal({}, {}));
}

TEST(TokenTest, TextOfTextKinds) {
  EXPECT_EQ(Token::special('(').text(), "(");
  EXPECT_EQ(Token::special(')').text(), ")");
  EXPECT_EQ(Token::special('{').text(), "{");
  EXPECT_EQ(Token::special('}').text(), "}");
  EXPECT_EQ(atom("").text(), "");
  EXPECT_EQ(Token::container("f\xC3\xA9").text(), "f\xC3\xA9");
  // with_kind changes the kind and keeps the text.
  EXPECT_EQ(Token::container("f").with_kind(TokenKind::ContainerLiteral).text(), "f");
}

TEST(TokenTest, CopiesShareNothingVisible) {
  // The tokens hold no NaN, so equality can stand as the test of a copy; a copied NaN would differ
  // from its source.
  Token original = group({atom("a"), group({num(1)})});
  Token copy = original;
  EXPECT_TRUE(token_equals(original, copy));
  TokenList list{original, num(2)};
  TokenList list_copy = list;
  ASSERT_EQ(list_copy.size(), 2u);
  EXPECT_TRUE(token_equals(list_copy[0], original));
  EXPECT_TRUE(token_equals(list_copy[1], num(2)));
}

TEST(TokenTest, DebugForms) {
  struct Case {
    Token token;
    std::string debug;
  };
  const std::vector<Case> cases = {
      {num(1), "Value(1.0)"},
      {num(-0.0), "Value(-0.0)"},
      {num(0.0001), "Value(0.0001)"},
      {num(0.00001), "Value(1e-5)"},
      {num(1e16), "Value(1e16)"},
      {num(2.5e17), "Value(2.5e17)"},
      {num(std::nextafter(1e16, 0.0)), "Value(9999999999999998.0)"},
      {num(kNaN), "Value(NaN)"},
      {num(-kNaN), "Value(NaN)"},
      {num(-kInf), "Value(-inf)"},
      {builtin("+"), "Function(add)"},
      {builtin_literal(">"), "FunctionLiteral(>)"},
      {Token::container("f"), "Container(\"f\")"},
      {Token::container_literal("f"), "ContainerLiteral(\"f\")"},
      {atom("x"), "Atom(\"x\")"},
      {atom(""), "Atom(\"\")"},
      {Token::special('('), "Special(\"(\")"},
      {chr(U'a'), "Char('a')"},
      {full(0, 0), "Parameter(Full(0..=0))"},
      {full(0, 2), "Parameter(Full(0..=2))"},
      {full(1, 1, true), "Parameter(Full(1..=1 (exhausted)))"},
      {Token::parameter(ParameterRange::to(3)), "Parameter(To(3..))"},
      {Token::parameter(ParameterRange::from(3)), "Parameter(From(..3))"},
      {Token::parameter(ParameterRange::full(18446744073709551615u, 0)),
       "Parameter(Full(18446744073709551615..=0))"},
      {group({chr(U'h'), chr(U'i')}), "Group([Char('h'), Char('i')])"},
      {group({}), "Group([])"},
      {group({group({num(1)}), atom("y")}), "Group([Group([Value(1.0)]), Atom(\"y\")])"},
      // Escapes inside texts and characters.
      {atom("a\nb\tc\rd"), "Atom(\"a\\nb\\tc\\rd\")"},
      {atom("back\\slash"), "Atom(\"back\\\\slash\")"},
      {atom("say \"hi\""), "Atom(\"say \\\"hi\\\"\")"},
      {atom("it's"), "Atom(\"it's\")"},
      {chr(U'\''), "Char('\\'')"},
      {chr(U'"'), "Char('\"')"},
      {chr(U'\\'), "Char('\\\\')"},
      {chr(U'\n'), "Char('\\n')"},
      {chr(U'\0'), "Char('\\u{0}')"},
      {chr(U' '), "Char(' ')"},
      {atom(std::string("a\0b", 3)), "Atom(\"a\\u{0}b\")"},
      {atom("e\xCC\x81"), "Atom(\"e\\u{301}\")"},  // grapheme extender
      {atom("a\xE2\x80\x8B"
            "b"),
       "Atom(\"a\\u{200b}b\")"},                      // Cf
      {atom("\xC2\xA0"), "Atom(\"\\u{a0}\")"},        // Zs other than space
      {atom("\xE2\x80\xA8"), "Atom(\"\\u{2028}\")"},  // Zl
      {chr(0x7F), "Char('\\u{7f}')"},                 // Cc
      {chr(0xE000), "Char('\\u{e000}')"},             // Co
      {chr(0x0378), "Char('\\u{378}')"},              // Cn
      {chr(0xD800), "Char('\\u{d800}')"},             // Cs
      {atom("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"),
       "Atom(\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\")"},
  };
  for (const Case& c : cases) EXPECT_EQ(token_debug(c.token), c.debug);
}

TEST(TokenTest, ListDebugForms) {
  EXPECT_EQ(list_debug(TokenList{num(1), atom("x")}), "[Value(1.0), Atom(\"x\")]");
  EXPECT_EQ(list_debug(TokenList{}), "[]");
  // The sink begins with text to show that write_list_debug appends to it.
  std::string sink = "Found ";
  write_list_debug(TokenList{chr(U'a')}, sink);
  EXPECT_EQ(sink, "Found [Char('a')]");
}

TEST(TokenTest, TokenTexts) {
  struct Case {
    Token token;
    std::string text;
  };
  // A group of characters alone gives its bare text, and so does an empty group. Other groups get
  // braces around their joined and trimmed texts, so an empty group before 1 leaves {1} without a
  // space. Characters outside such a group, functions and parameters fall back to the debug form.
  const std::vector<Case> cases = {
      {num(3), "3"},
      {num(2.5), "2.5"},
      {num(-0.0), "-0"},
      {num(1e16), "10000000000000000"},
      {num(kNaN), "NaN"},
      {num(kInf), "inf"},
      {atom("x\ny"), "x\ny"},
      {Token::container_literal("f"), "f"},
      {Token::special('}'), "}"},
      {group({chr(U'h'), chr(U'i')}), "hi"},
      {group({chr(0xE9), chr(0x1F600)}), "\xC3\xA9\xF0\x9F\x98\x80"},
      {group({}), ""},
      {group({chr(U'h'), num(1)}), "{Char('h') 1}"},
      {group({num(1), num(2)}), "{1 2}"},
      {group({num(1), group({num(2)})}), "{1 {2}}"},
      {group({group({}), num(1)}), "{1}"},
      {group({atom("\t"), num(1), atom("")}), "{1}"},
      {full(1, 1), "Parameter(Full(1..=1))"},
      {chr(U'a'), "Char('a')"},
      {builtin("mul"), "Function(mul)"},
      {builtin_literal("||"), "FunctionLiteral(or)"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_token(c.token), c.text) << token_debug(c.token);
}

TEST(TokenTest, CharGroupToString) {
  EXPECT_EQ(char_group_to_string(group({chr(U'o'), chr(U'k')})), "ok");
  // An empty group is a valid empty string, which differs from nullopt, the answer for a token
  // that is no group of characters.
  EXPECT_EQ(char_group_to_string(group({})), "");
  EXPECT_EQ(char_group_to_string(group({chr(U'o'), atom("k")})), std::nullopt);
  EXPECT_EQ(char_group_to_string(chr(U'o')), std::nullopt);
  EXPECT_EQ(char_group_to_string(atom("ok")), std::nullopt);
}

TEST(TokenTest, JoiningTexts) {
  struct Case {
    TokenList tokens;
    std::string joined;
  };
  // One space goes between neighbours, then the whole result is trimmed at its ends. An empty text
  // in the middle therefore leaves two spaces, as in "1  2", while one at either end leaves
  // nothing.
  const std::vector<Case> cases = {
      {{num(1), num(2), num(3)}, "1 2 3"},
      {{atom(""), num(2)}, "2"},
      {{num(1), atom(""), num(2)}, "1  2"},
      {{num(1), atom("x\r")}, "1 x"},
      {{atom("\xE3\x80\x80"
             "a"),
        atom("b\xC2\x85")},
       "a b"},  // non-ASCII white space
      {{atom("a\tb"), atom("")}, "a\tb"},
      {{atom(""), atom("")}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(join_token_texts(c.tokens), c.joined);
}

// Nests `depth` groups around a number.
Token nested(std::uint32_t depth) {
  Token t = num(1);
  // Each round wraps the token so far, so depth 0 gives the bare number and depth 2 gives {{1}}.
  for (std::uint32_t i = 0; i < depth; ++i) t = group({std::move(t)});
  return t;
}

TEST(TokenTest, GroupDepthIsOneMoreThanTheDeepestChild) {
  EXPECT_EQ(num(1).group_depth(), 0u);
  EXPECT_EQ(group({}).group_depth(), 1u);
  // The children have depths 1, 3 and 0, so the group has 3 + 1 = 4. Their order and number do not
  // matter.
  EXPECT_EQ(group({nested(1), nested(3), num(0)}).group_depth(), 4u);
}

TEST(TokenTest, GroupsNestAtMostTheLimit) {
  Token deepest = nested(kMaxGroupDepth);
  EXPECT_EQ(deepest.group_depth(), kMaxGroupDepth);
  // The deepest allowed group still compares, prints and copies.
  EXPECT_TRUE(token_equals(deepest, nested(kMaxGroupDepth)));
  // Each level adds one opening and one closing brace around the single digit 1, hence twice the
  // depth plus 1.
  EXPECT_EQ(format_token(deepest).size(), 2 * kMaxGroupDepth + 1);
  try {
    // The first child has depth 0, so the check has to look at all children: the second brings the
    // group to one past the limit. Making the group is what raises the Failure.
    Token too_deep = group({num(0), deepest});
    FAIL() << "a group deeper than the limit was made";
  } catch (const Failure& failure) {
    // The message spells out the number, so a change of kMaxGroupDepth needs a change here.
    EXPECT_EQ(failure.message(), "group nesting check failed: groups may nest at most 1000 deep");
  }
}

// -------------------------------------------------------------------------------------------------
// Expanded sizes and bounded debug forms

// `zeros` zeros in a group, then `doublings` groups each holding the one before twice: the
// innermost group occurs 2^doublings times, in a few KB of memory.
Token doubling_chain(int doublings, int zeros = 1000) {
  Token t = group(TokenList(static_cast<std::size_t>(zeros), num(0)));
  // Both children are copies of the same token, so memory grows by one group a round while the
  // occurrences double. The depth comes to doublings + 1, which has to stay within kMaxGroupDepth.
  for (int i = 0; i < doublings; ++i) t = group({t, t});
  return t;
}

// Every token at every depth, walked occurrence by occurrence.
std::uint64_t walked_tokens(std::span<const Token> tokens) {
  // A group counts as one token itself, then its contents are added: a list holding {1 2} gives 1
  // + 2 = 3. The time grows with the occurrences, so this suits small trees.
  std::uint64_t count = tokens.size();
  for (const Token& t : tokens) {
    if (t.is(TokenKind::Group)) count += walked_tokens(t.tokens());
  }
  return count;
}

// The joined texts as the writer builds them, a space before every token: the inside of a
// group of other tokens than characters is only trimmed once it is whole.
std::uint64_t walked_text_bytes(std::span<const Token> tokens) {
  std::uint64_t bytes = 0;
  for (const Token& t : tokens) {
    bool braced = t.is(TokenKind::Group) && !char_group_to_string(t);
    // The 1 is the space before the token and the 2 the braces. For a list holding {1 2} this
    // gives 1 + 2 + (1 + 1) + (1 + 1) = 7, although the joined text has just 5 bytes.
    bytes += 1 + (braced ? 2 + walked_text_bytes(t.tokens()) : format_token(t).size());
  }
  return bytes;
}

TEST(ExpandedSizesTest, MatchTheFormsWrittenOut) {
  Token word = atom("w\xC3\xA9");
  // The atom holds a two-byte character, the line break is escaped in the debug form, and the
  // number takes 19 characters, so sizes counted in characters or before escaping come out wrong.
  Token shared = group({word, word, chr(U'\n'), num(0.1 + 0.2)});
  Token name = Token::container("f");
  const std::vector<Token> cases = {
      num(1),
      num(-0.0),
      num(1e-7),
      num(2.5e17),
      num(5e-324),
      num(kNaN),
      num(-kInf),
      builtin("+"),
      builtin_literal(">"),
      name,
      name.with_kind(TokenKind::ContainerLiteral),
      atom("a\nb\tc\"d\\"),
      atom(std::string("a\0b", 3)),
      atom("e\xCC\x81"),
      atom(""),
      Token::special('('),
      chr(U'\''),
      chr(0xD800),
      full(1, 1, true),
      Token::parameter(ParameterRange::to(3)),
      Token::parameter(ParameterRange::from(3)),
      group({}),
      group({chr(U'h'), chr(0x1F600)}),
      group({chr(U'h'), num(1)}),
      // One payload at several depths and under several kinds.
      group({shared, group({shared, word, shared}), word, name,
             name.with_kind(TokenKind::ContainerLiteral)}),
      group({atom("\t"), num(1), atom("")}),
      doubling_chain(5, 3),
  };
  for (const Token& t : cases) {
    // One object answers all three questions about a case, so the sizes it finds for one must not
    // disturb another.
    ExpandedSizes sizes;
    // The token stands in the list twice, so a payload already met still has to be counted again
    // at full size.
    const TokenList list{t, t};
    EXPECT_EQ(sizes.debug_bytes(t), token_debug(t).size()) << token_debug(t);
    EXPECT_EQ(sizes.tokens(list), walked_tokens(list)) << token_debug(t);
    EXPECT_EQ(sizes.text_bytes(list), walked_text_bytes(list)) << token_debug(t);
    // The counted size includes the spaces that trimming takes away, so it may be larger than the
    // final text but not smaller.
    EXPECT_GE(sizes.text_bytes(list), join_token_texts(list).size()) << token_debug(t);
    // With bounded numbers the size may come out larger than the exact one, but it must not fall
    // below it.
    EXPECT_GE(ExpandedSizes(ExpandedSizes::Numbers::bounded).text_bytes(list),
              sizes.text_bytes(list));
  }
  EXPECT_EQ(ExpandedSizes().tokens(TokenList{}), 0u);
  EXPECT_EQ(ExpandedSizes().text_bytes(TokenList{}), 0u);
}

TEST(ExpandedSizesTest, CountEveryOccurrenceInTimeByTheDistinctPayloads) {
  // 1000 * 2^40 zeros in 2^41 - 1 groups: each token adds a space and its own text ("0", or the
  // two braces of a group) to the joined text; the debug forms add ", " between neighbours.
  const std::uint64_t zeros = std::uint64_t{1000} << 40, groups = (std::uint64_t{1} << 41) - 1;
  const TokenList forty{doubling_chain(40)};
  ExpandedSizes sizes;
  EXPECT_EQ(sizes.tokens(forty), zeros + groups);
  EXPECT_EQ(sizes.text_bytes(forty), 2 * zeros + 3 * groups);
  // Value(0.0) is 10 bytes and an empty Group([]) is 9. An innermost group has 999 separators and
  // each of the 2^40 - 1 groups above has one, which makes 1000 * 2^40 - 1 in all, or zeros - 1,
  // at 2 bytes each.
  EXPECT_EQ(sizes.debug_bytes(forty[0]), std::string("Value(0.0)").size() * zeros +
                                             std::string("Group([])").size() * groups +
                                             2 * (zeros - 1));
  // 1000 * 2^60 is past 64 bits, yet answered at once.
  const TokenList sixty{doubling_chain(60)};
  // A count that does not fit stays at the largest 64-bit value; wrapping round would make a huge
  // tree look small.
  EXPECT_EQ(ExpandedSizes().tokens(sixty), UINT64_MAX);
  EXPECT_EQ(ExpandedSizes().text_bytes(sixty), UINT64_MAX);
  EXPECT_EQ(ExpandedSizes().debug_bytes(sixty[0]), UINT64_MAX);
}

// Splits a cut form into what it kept and the bytes it says it left out.
std::pair<std::string, std::string> split_cut_form(const std::string& form) {
  // The search runs from the back because the note stands at the end. A form without a note was
  // not cut and is returned whole with an empty count.
  auto note = form.rfind("... (");
  if (note == std::string::npos || !form.ends_with(" more bytes left out)")) return {form, ""};
  // The 5 is the length of "... (" and the 21 that of " more bytes left out)". For "ab... (12 more
  // bytes left out)" the note is at 2 and the size is 30, so 30 - 2 - 5 - 21 = 2 characters
  // remain: "12".
  std::string count = form.substr(note + 5, form.size() - note - 5 - 21);
  return {form.substr(0, note), count};
}

TEST(BoundedDebugTest, CutsLongFormsAtACharacterWithANoteOfWhatIsLeftOut) {
  const std::vector<Token> cases = {
      group({atom("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 a\n\"b\" \xF0\x9F\x98\x80"), chr(0x1F600),
             num(1.5), builtin("+"), full(0, 2)}),
      atom(std::string(300, 'x') + "\xF0\x9F\x98\x80"),
      group({atom(std::string(100, '\n')), group({atom("\xE2\x82\xAC"), chr(U'z')})}),
      doubling_chain(3, 2),
  };
  for (const Token& t : cases) {
    const std::string full_form = token_debug(t);
    // Trying each limit puts a cut at each byte, so some fall inside characters of two, three and
    // four bytes. The two last limits, the exact size and one more, must leave the form whole.
    for (std::size_t limit = 0; limit <= full_form.size() + 1; ++limit) {
      std::string form = bounded_token_debug(t, limit);
      if (full_form.size() <= limit) {
        EXPECT_EQ(form, full_form);
        continue;
      }
      auto [kept, left_out] = split_cut_form(form);
      // The limit covers the kept part; the note comes on top of it.
      ASSERT_LE(kept.size(), limit) << form;
      // A UTF-8 character has at most 4 bytes, so stepping back to where it starts gives up 3 at
      // most. Cutting away more than that fails.
      ASSERT_GE(kept.size() + 3, limit) << form;
      // A prefix of the form, ending where a character ends.
      EXPECT_EQ(kept, full_form.substr(0, kept.size())) << form;
      // UTF-8 continuation bytes have the top bits 10. If the first byte left out were one of
      // them, the cut would have split a character. The index is valid because the kept part is
      // shorter than the whole form here.
      EXPECT_NE(static_cast<unsigned char>(full_form[kept.size()]) & 0xC0, 0x80) << form;
      EXPECT_EQ(left_out, std::to_string(full_form.size() - kept.size())) << form;
    }
  }
}

TEST(BoundedDebugTest, MessagesOfOrdinarySizeStayWhole) {
  const std::vector<Token> cases = {num(1), atom("x"), group({num(1), atom("y")}),
                                    nested(kMaxGroupDepth - 1), doubling_chain(0)};
  for (const Token& t : cases) {
    // The longest of these is the group of 1000 zeros: 9 bytes for the group, 10000 for the values
    // and 2 * 999 for the separators, 12007 in all. The limit for messages must not go below that.
    EXPECT_EQ(bounded_token_debug(t, kMaxMessageDebugBytes), token_debug(t));
  }
}

TEST(BoundedDebugTest, AFormPastSixtyFourBitsIsCutAtOnce) {
  // The whole form would hold 1000 * 2^60 values, so it cannot be built first and cut afterwards;
  // writing has to stop once the limit is reached.
  std::string form = bounded_token_debug(doubling_chain(60), kMaxMessageDebugBytes);
  // The size is held at the 64-bit maximum, so the exact remainder is unknown and the note says
  // "at least".
  const std::string note = "... (at least 18446744073709551615 more bytes left out)";
  EXPECT_LE(form.size(), kMaxMessageDebugBytes + note.size());
  // 60 doublings around the innermost group open 61 groups before the first value.
  EXPECT_TRUE(form.starts_with(repeat_text("Group([", 61) + "Value(0.0), Value(0.0)")) << form;
  EXPECT_TRUE(form.ends_with("Value(0.0), " + note) || form.ends_with("Value(0.0" + note) ||
              form.ends_with(note))
      << form;
}

}  // namespace
}  // namespace zunta
