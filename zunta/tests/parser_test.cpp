// The parser: operators, statement texts and blocks, statements of every kind and their
// failures, the known names, word classification rule by rule, tokenizing and brace folding,
// and the worker pool's classification: its size, word order and which failure is raised.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "failure.hpp"
#include "parser_internal.hpp"
#include "pool.hpp"
#include "token.hpp"

namespace zunta {
namespace {

// The set views the names it is given and does not own them, so call this with string literals,
// which outlive the returned set. No table is involved: these names are all the set knows.
KnownNames names(std::initializer_list<std::string_view> list) {
  KnownNames known;
  for (std::string_view name : list) known.add(name);
  return known;
}

// The debug form of a statement: "name=... alternatives=[(cond, body), ...] body=[...]".
std::string describe(const Statement& statement) {
  // Name and alternatives are printed only when present, so a plain expression starts with
  // "body=". A block without conditions still prints "alternatives=[]", which tells `f <-| 5`
  // apart from `f <- 5`.
  std::string out;
  if (statement.name) out += "name='" + *statement.name + "' ";
  if (statement.alternatives) {
    out += "alternatives=[";
    for (std::size_t i = 0; i < statement.alternatives->size(); ++i) {
      const Alternative& alternative = (*statement.alternatives)[i];
      if (i > 0) out += ", ";
      out += "(" + list_debug(alternative.condition) + ", " + list_debug(alternative.body) + ")";
    }
    out += "] ";
  }
  return out + "body=" + list_debug(statement.body);
}

// Each statement described, or "fails: <message>".
std::vector<std::string> parse(std::string_view text, const FunctionTable& table = {}) {
  // The table is only read. Statements are parsed but never run, so a name defined in the text is
  // known to later statements without being stored anywhere.
  std::vector<std::string> described;
  try {
    for (const Statement& statement : parse_program(table, text)) {
      described.push_back(describe(statement));
    }
  } catch (const Failure& failure) {
    // A failure becomes the single element of the result, so one comparison of vectors checks good
    // and failing texts alike.
    return {"fails: " + failure.message()};
  }
  return described;
}

// Only Failure is turned into text; an exception of another type leaves this function and fails
// the test. By default no names are known, so a word such as "sq" comes out as an atom.
std::string classify(std::string_view word, const KnownNames& known = KnownNames()) {
  try {
    return token_debug(classify_word(known, word));
  } catch (const Failure& failure) {
    return "fails: " + failure.message();
  }
}

std::string tokenize(std::string_view text, const KnownNames& known = KnownNames()) {
  try {
    return list_debug(tokenize_text(text, known));
  } catch (const Failure& failure) {
    return "fails: " + failure.message();
  }
}

// The debug form of `$0`, shared by the expected strings below. In this form the second number of
// a reference comes first: `$2..0` prints as Full(0..=2) and `$0..2` as Full(2..=0).
const std::string P0 = "Parameter(Full(0..=0))";

TEST(Operators, DetectedAndFoundAsPlainSubstrings) {
  EXPECT_EQ(detect_operators("f <- 1"), (OperatorFlags{true, false, false}));
  EXPECT_EQ(detect_operators("f <-| 1 -> 2"), (OperatorFlags{false, true, true}));
  // The spaces belong to the operators. "f<- " lacks the one before, "1->2" has neither, and the
  // last " <-" ends the text without the one after, so nothing is detected.
  EXPECT_EQ(detect_operators("f<- 1->2 <-"), (OperatorFlags{false, false, false}));
  // The first occurrence counts: " <- " covers bytes 6 to 9, so its span is 6 to 10 with the end
  // exclusive and both spaces inside. The second one, at byte 11, is not reported.
  const OperatorSpans spans = find_operators("a -> b <- c <- d");
  ASSERT_TRUE(spans[OperatorList::kDefinition] && spans[OperatorList::kSeparator]);
  EXPECT_EQ(spans[OperatorList::kDefinition]->start, 6u);
  EXPECT_EQ(spans[OperatorList::kDefinition]->end, 10u);
  EXPECT_EQ(spans[OperatorList::kSeparator]->start, 1u);
  EXPECT_FALSE(spans[OperatorList::kBlock]);
}

// Runs the line steps in order: cut, drop blanks, join blocks. The results are copied into strings
// because `texts` is local and ends with this function.
std::vector<std::string> statement_texts(std::string_view text) {
  std::vector<std::string_view> lines = cut_lines(text);
  drop_blank_lines(lines);
  StatementTexts texts = join_blocks(lines);
  return {texts.texts().begin(), texts.texts().end()};
}

TEST(StatementTexts, LinesBlanksAndBlocks) {
  struct Case {
    std::string text;
    std::vector<std::string> statements;
  };
  // An open block takes lines as long as they contain " -> ", and the first following line without
  // it closes the block and still belongs to it. In the fourth case "$0 0 eq -> 1" keeps the block
  // open, "$0 $0 1 - f *" ends it, and "5 f" is a statement of its own.
  const std::vector<Case> cases = {
      {"", {}},
      {"\n \t\n\r\n\u3000", {}},
      {"sq <- $0 $0 *\n3 sq\n", {"sq <- $0 $0 *", "3 sq"}},
      {"f <-|\n$0 0 eq -> 1\n$0 $0 1 - f *\n5 f", {"f <-|\n$0 0 eq -> 1\n$0 $0 1 - f *", "5 f"}},
      {"f <-|\n\n$0 0 eq -> 1\n \t\n$0 $0 1 - f *", {"f <-|\n$0 0 eq -> 1\n$0 $0 1 - f *"}},
      {"f <-|\n$0 0 eq\n5 f", {"f <-|\n$0 0 eq", "5 f"}},
      {"f <-|\n$0 -> 1\ng <-|\n$0 -> 2\n5", {"f <-|\n$0 -> 1\ng <-|", "$0 -> 2", "5"}},
      {"f <-|\n$0 0 eq -> 1\ng <-| 2 -> 3\n$0", {"f <-|\n$0 0 eq -> 1\ng <-| 2 -> 3\n$0"}},
      {"1 -> 2\nx <- 1", {"1 -> 2", "x <- 1"}},
      {"a\r\nb\r", {"a\r", "b\r"}},  // a carriage return stays on its line
  };
  for (const Case& c : cases) EXPECT_EQ(statement_texts(c.text), c.statements) << c.text;
}

TEST(ParseProgram, StatementsOfEachKind) {
  struct Case {
    std::string text;
    std::vector<std::string> statements;
  };
  // Four spellings must give this one statement: alternatives on their own lines, blank lines
  // between them, the first alternative on the header line, and carriage returns at the line ends.
  // The last works because the lines of a block are trimmed; a plain definition is not, and keeps
  // "*\r" as an atom.
  const std::string f_block = "name='f' alternatives=[([" + P0 +
                              ", Value(0.0), Function(eq)], [Value(1.0)])] body=[" + P0 + ", " +
                              P0 + ", Value(1.0), Function(sub), Container(\"f\"), Function(mul)]";
  // `f` is a Container here because its definition stands earlier in the same text; without that
  // it would be an atom, as `g` is in the case "f <- 1 g".
  const std::string five_f = "body=[Value(5.0), Container(\"f\")]";
  // The operators found in a statement's text decide its kind. " <- " alone makes a definition and
  // " <-|" without " <- " a block. Other mixtures are expressions with the operators left in as
  // atoms, so "x <- 1 -> 2" defines nothing.
  const std::vector<Case> cases = {
      {"", {}},
      {" \t\u3000\r", {}},
      {"sq <- $0 $0 *\n3 sq\n",
       {"name='sq' body=[" + P0 + ", " + P0 + ", Function(mul)]",
        "body=[Value(3.0), Container(\"sq\")]"}},
      {"f <-|\n$0 0 eq -> 1\n$0 $0 1 - f *\n5 f", {f_block, five_f}},
      {"f <-|\n\n$0 0 eq -> 1\n \t\n$0 $0 1 - f *\n5 f", {f_block, five_f}},
      {"f <-| $0 0 eq -> 1\n$0 $0 1 - f *\n5 f", {f_block, five_f}},
      {"f <-|\r\n$0 0 eq -> 1\r\n$0 $0 1 - f *\r\n5 f", {f_block, five_f}},
      {"f <-| 5", {"name='f' alternatives=[] body=[Value(5.0)]"}},
      {"f <-|\n$0 0 eq\n5 f",
       {"name='f' alternatives=[] body=[" + P0 + ", Value(0.0), Function(eq)]", five_f}},
      // A block still open at the end: its last line is the default body, " -> " and all.
      {"g <-|\n$0 1 eq -> 10\n$0 2 eq -> 20",
       {"name='g' alternatives=[([" + P0 + ", Value(1.0), Function(eq)], [Value(10.0)])] body=[" +
        P0 + ", Value(2.0), Function(eq), Atom(\"->\"), Value(20.0)]"}},
      // A " <-|" line inside an open block closes it and is dropped from its lines.
      {"f <-|\n$0 -> 1\ng <-|\n$0 -> 2\n5 g",
       {"name='f' alternatives=[] body=[" + P0 + ", Atom(\"->\"), Value(1.0)]",
        "body=[" + P0 + ", Atom(\"->\"), Value(2.0)]", "body=[Value(5.0), Atom(\"g\")]"}},
      {"f <-|\n$0 0 eq -> 1\ng <-| 2 -> 3\n$0",
       {"name='f' alternatives=[([" + P0 + ", Value(0.0), Function(eq)], [Value(1.0)])] body=[" +
        P0 + "]"}},
      // Both " <- " and " <-|": one expression, cut at spaces only.
      {"f <-|\n$0 0 eq -> 1\nx <- 2\nf x",
       {"body=[Atom(\"f\"), Atom(\"<-|\\n$0\"), Value(0.0), Function(eq), Atom(\"->\"), "
        "Atom(\"1\\nx\"), Atom(\"<-\"), Value(2.0)]",
        "body=[Atom(\"f\"), Atom(\"x\")]"}},
      {"1 -> 2", {"body=[Value(1.0), Atom(\"->\"), Value(2.0)]"}},
      {"x <- 1 -> 2", {"body=[Atom(\"x\"), Atom(\"<-\"), Value(1.0), Atom(\"->\"), Value(2.0)]"}},
      {"a <- b <- c", {"name='a' body=[Atom(\"b\"), Atom(\"<-\"), Atom(\"c\")]"}},
      // Names and bodies are not trimmed.
      {"  sq <- 5\nsq", {"name='  sq' body=[Value(5.0)]", "body=[Atom(\"sq\")]"}},
      {"sq  <- 5", {"name='sq ' body=[Value(5.0)]"}},
      {" <- 5", {"name='' body=[Value(5.0)]"}},
      {"sq <- $0 $0 * ", {"name='sq' body=[" + P0 + ", " + P0 + ", Function(mul), Atom(\"\")]"}},
      {"sq <- $0 $0 *\r\n3 sq\r\n",
       {"name='sq' body=[" + P0 + ", " + P0 + ", Atom(\"*\\r\")]",
        "body=[Value(3.0), Atom(\"sq\\r\")]"}},
      // Known names grow statement by statement; a definition knows its own name.
      {"f <- 1 g\ng <- 2\nf",
       {"name='f' body=[Value(1.0), Atom(\"g\")]", "name='g' body=[Value(2.0)]",
        "body=[Container(\"f\")]"}},
      {"f <- $0 f", {"name='f' body=[" + P0 + ", Container(\"f\")]"}},
      {"add <- 5\n1 2 add",
       {"name='add' body=[Value(5.0)]", "body=[Value(1.0), Value(2.0), Container(\"add\")]"}},
      {"f <-|\nf -> f\nf",
       {"name='f' alternatives=[([Container(\"f\")], [Container(\"f\")])] "
        "body=[Container(\"f\")]"}},
      // Parts after the body are tokenized and dropped.
      {"f <-|\n$0 1 eq -> 10 -> 20\n0",
       {"name='f' alternatives=[([" + P0 + ", Value(1.0), Function(eq)], [Value(10.0)])] " +
        "body=[Value(0.0)]"}},
  };
  // A one-line text takes a shorter way than one of several lines, with the same statements.
  for (const Case& c : cases) {
    EXPECT_EQ(parse(c.text), c.statements) << c.text;
    // The added line feed leaves a blank last line, which is dropped, so the statements must not
    // change although the text now has several lines.
    EXPECT_EQ(parse(c.text + "\n"), c.statements) << c.text;
  }
}

TEST(ParseProgram, KnownNamesStartWithTheTable) {
  FunctionTable table;
  // Only the name matters to the parser; the stored alternatives just make `g` exist. With an
  // empty table the same `g` would come out as Atom("g").
  table.replace("g", Alternatives{Alternative{{Token::value(1)}, {Token::value(2)}}});
  EXPECT_EQ(parse("f <- 1 g", table),
            std::vector<std::string>{"name='f' body=[Value(1.0), Container(\"g\")]"});
  // Parsing `f <- 1 g` does not store `f`: the table still holds `g` alone.
  EXPECT_EQ(table.size(), 1u);
}

TEST(KnownNames, TheTablesNamesAndTheAddedOnes) {
  // "<letter><four digits>z": names 0 to 999 are known, 1000 to 1999 not. Same length and the
  // same end bytes, so only the sets themselves, not their first filter, can tell them apart.
  auto name = [](char letter, int i) {
    // Adding 10000 and cutting the first digit pads with zeros: 7 gives "10007", then "0007", and
    // with the letter 't' the name "t0007z". This holds up to 9999; the test goes to 1999.
    std::string digits = std::to_string(10000 + i).substr(1);
    return letter + digits + "z";
  };
  FunctionTable table;
  std::vector<std::string> added;  // the set views its names: they live here
  for (int i = 0; i < 1000; ++i) {
    table.replace(name('t', i), Alternatives{Alternative{{}, {Token::value(i)}}});
    added.push_back(name('a', i));
  }
  KnownNames known(table);
  // Names are added only once the vector has stopped growing. A growing vector moves its strings,
  // and views taken before that could be left dangling.
  for (const std::string& n : added) known.add(n);
  known.add(std::string_view());  // the empty name, from a view without data
  known.add(name('t', 5));        // already known through the table
  for (int i = 0; i < 1000; ++i) {
    EXPECT_TRUE(known.contains(name('t', i)) && known.contains(name('a', i))) << i;
    // Each unknown name differs from a known one in its second character only: "t1005z" against
    // "t0005z".
    EXPECT_FALSE(known.contains(name('t', 1000 + i)) || known.contains(name('a', 1000 + i))) << i;
  }
  EXPECT_TRUE(known.contains(""));
  // These miss in different ways: too short, the last letter absent, another last byte, and a
  // right length and ending under a letter that no name has.
  for (std::string_view missing : {"t", "a", "t0000", "a0000 ", "b0000z"}) {
    EXPECT_FALSE(known.contains(missing)) << missing;
  }
  // The table is read, never written.
  EXPECT_EQ(table.size(), 1000u);
  // The empty name was found above only because it was added; a new set must not report it by
  // accident.
  EXPECT_FALSE(KnownNames().contains(""));
}

TEST(ParseProgram, Failures) {
  // Three texts leave a block without a last line to serve as its default body: nothing after the
  // operator, a second " <-|" line that closes the block and is dropped, and a rest that is blank
  // once trimmed.
  const std::string missing =
      "fails: missing value: the block definition of 'f' has no default body";
  struct Case {
    std::string text;
    std::string message;
  };
  // In "f <-| 5" followed by "3 f", the second line becomes the default body, so '5' has to be an
  // alternative. Cut at " -> " it yields one part, at index 0, and the body wanted at index 1 is
  // not there. Alone, `f <-| 5` is valid, since '5' is then the default body.
  const std::vector<Case> cases = {
      {"f <-|", missing},
      {"f <-|\ng <-|", missing},
      {"x <- 1\nf <-| \r", missing},
      {"f <-| 5\n3 f",
       "fails: index check failed in the parts of the block line '5' cut at ' -> ': index 1 is "
       "outside a list of length 1"},
      // The parts of a line are tokenized before the line is checked for its " -> ".
      {"f <-|\n`nope`\n1", "fails: Unknown function: nope"},
      {"f <-|\n1 -> 2 -> `nope`\n3", "fails: Unknown function: nope"},
      // The first failure in text order is the one raised.
      {"`first`\n`second`", "fails: Unknown function: first"},
      {"x <- $99999999999999999999",
       "fails: number check failed in the parameter reference '$99999999999999999999': "
       "99999999999999999999 is not an unsigned 64-bit number"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse(c.text), std::vector<std::string>{c.message}) << c.text;
}

// Texts built to hurt a parser end with a result or a clean failure.
TEST(ParseProgram, HostileTexts) {
  // No spaces separate these brackets, yet the parser makes each one a token, whereas
  // classify_word given "((" as one word makes an atom. Left open, they are no failure at parse
  // time.
  const std::string brackets(1000000, '(');
  std::vector<Statement> statements = parse_program(FunctionTable(), brackets);
  ASSERT_EQ(statements.size(), 1u);
  ASSERT_EQ(statements[0].body.size(), brackets.size());
  EXPECT_TRUE(statements[0].body.back().is_bracket('('));

  std::string words;
  // Each word ends in a space, so the text ends in one too, and the empty word after it is the one
  // token above 200000.
  for (int i = 0; i < 200000; ++i) words += "w$1 ";
  statements = parse_program(FunctionTable(), words);
  ASSERT_EQ(statements.size(), 1u);
  EXPECT_EQ(statements[0].body.size(), 200001u);

  // The braces balance, so they would fold into groups 100000 deep; the bound of 1000 has to stop
  // that with a failure.
  const std::string nested = std::string(100000, '{') + std::string(100000, '}');
  EXPECT_EQ(parse(nested),
            std::vector<std::string>{
                "fails: group nesting check failed: groups may nest at most 1000 deep"});
  // The message quotes the whole reference with its 10000 digits, so only its first 40 characters
  // are compared.
  const std::string digits = "$" + std::string(10000, '7');
  EXPECT_EQ(parse(digits).front().substr(0, 40), "fails: number check failed in the parame");
  // Carriage returns alone end no line; NUL is a character like any other.
  EXPECT_EQ(parse("x <- 1\r2 x"),
            std::vector<std::string>{"name='x' body=[Atom(\"1\\r2\"), Container(\"x\")]"});
  EXPECT_EQ(parse(std::string("\0 1", 3)),
            std::vector<std::string>{"body=[Atom(\"\\u{0}\"), Value(1.0)]"});
  // A line of quotes: the last two enclose an empty literal, glued to the quotes before it.
  statements = parse_program(FunctionTable(), std::string(100000, '"'));
  ASSERT_EQ(statements.size(), 1u);
  ASSERT_EQ(statements[0].body.size(), 2u);
  // An empty literal turns into "{ }". The 99998 quotes before it touch the "{", so both form one
  // atom, and the "}" after the space is left without a partner and stays a bracket instead of
  // closing a group.
  EXPECT_EQ(statements[0].body[0].text(), std::string(99998, '"') + "{");
  EXPECT_TRUE(statements[0].body[1].is_bracket('}'));
}

TEST(ClassifyWord, RulesInOrder) {
  struct Case {
    std::string word;
    std::string token;
  };
  // The first matching rule wins. Rule 2, the known names, has the next test to itself. Line feeds
  // are stripped only after the number rule: "5\n" is an atom, but "add\n" is the built-in.
  // References are matched loosely, so "$x5" and "$0.5" each take the first run of digits, while
  // the number itself must fit 64 bits: 18446744073709551615 is the largest that does.
  const std::vector<Case> cases = {
      // 1. numbers: the whole word, nothing stripped
      {"5", "Value(5.0)"},
      {"-0", "Value(-0.0)"},
      {"+2.5", "Value(2.5)"},
      {".5", "Value(0.5)"},
      {"5.", "Value(5.0)"},
      {"1e3", "Value(1000.0)"},
      {"2E-2", "Value(0.02)"},
      {"INF", "Value(inf)"},
      {"NaN", "Value(NaN)"},
      {"-INFINITY", "Value(-inf)"},
      {"5\n", "Atom(\"5\\n\")"},
      {".", "Atom(\".\")"},
      {"e5", "Atom(\"e5\")"},
      {"0x10", "Atom(\"0x10\")"},
      {"\u0663", "Atom(\"\u0663\")"},
      // 3. parameter references
      {"$0", P0},
      {"$12", "Parameter(Full(12..=12))"},
      {"$3..", "Parameter(From(..3))"},
      {"$..3", "Parameter(To(3..))"},
      {"$2..0", "Parameter(Full(0..=2))"},
      {"$0..2", "Parameter(Full(2..=0))"},
      {"$1..2..3", "Parameter(Full(2..=1))"},
      {"$x5", "Parameter(Full(5..=5))"},
      {"$0.5", P0},
      {"$...5", "Parameter(To(5..))"},
      {"$5...", "Parameter(From(..5))"},
      {"$\n1..2", "Parameter(Full(2..=1))"},
      {"$18446744073709551615", "Parameter(Full(18446744073709551615..=18446744073709551615))"},
      {"$..", "Atom(\"$..\")"},
      {"$x", "Atom(\"$x\")"},
      {"$\nx", "Atom(\"$x\")"},
      {"$", "Atom(\"$\")"},
      {"$18446744073709551616",
       "fails: number check failed in the parameter reference '$18446744073709551616': "
       "18446744073709551616 is not an unsigned 64-bit number"},
      {"$1..\u0663",
       "fails: number check failed in the parameter reference '$1..\u0663': \u0663 is not an "
       "unsigned 64-bit number"},
      // 4. quoted names
      {"`add`", "FunctionLiteral(add)"},
      {"`+`", "FunctionLiteral(add)"},
      {"``", "Atom(\"``\")"},
      {"```", "fails: Unknown function: `"},
      {"`nope`", "fails: Unknown function: nope"},
      {"`a", "Atom(\"`a\")"},
      // 5. characters: one Unicode scalar value between single quotes
      {"'a'", "Char('a')"},
      {"'\u00e9'", "Char('\u00e9')"},
      {"'\U0001F600'", "Char('\U0001F600')"},
      {"' '", "Char(' ')"},
      {"'''", "Char('\\'')"},
      {"'('", "Char('(')"},
      {"''", "Atom(\"''\")"},
      {"'ab'", "Atom(\"'ab'\")"},
      {"'\n'", "Atom(\"'\\n'\")"},
      // 6. brackets
      {"(", "Special(\"(\")"},
      {"}", "Special(\"}\")"},
      {"{\n", "Special(\"{\")"},
      {"((", "Atom(\"((\")"},
      // 7. built-in names, exact
      {"add", "Function(add)"},
      {"add\n", "Function(add)"},
      {"||", "Function(or)"},
      {"OUTPUT", "Function(OUTPUT)"},
      {"Output", "Atom(\"Output\")"},
      {"add\r", "Atom(\"add\\r\")"},
      // 8. anything else, line feeds kept
      {"", "Atom(\"\")"},
      {"hello", "Atom(\"hello\")"},
      {"a\nb", "Atom(\"a\\nb\")"},
  };
  for (const Case& c : cases) EXPECT_EQ(classify(c.word), c.token) << c.word;
  // An invalid byte is no character.
  EXPECT_TRUE(classify_word(KnownNames(), "'\xff'").is(TokenKind::Atom));
  // In UTF-8 the byte C3 opens a two-byte character, and the closing quote cannot be its second
  // byte, so the word is not a character literal either.
  EXPECT_TRUE(classify_word(KnownNames(), "'\xc3'").is(TokenKind::Atom));
}

TEST(ClassifyWord, KnownNamesComeRightAfterNumbers) {
  struct Case {
    std::string word;
    std::string token;
  };
  // Nearly every name here would match a later rule as well: a parameter reference, a bracket, a
  // built-in, a character, and the empty word that would be an atom. As known names they win over
  // those rules; only "inf" loses, because numbers are tried first.
  const KnownNames known = names({"sq", "add", "$0", "{", "", "inf", "\u00e9t\u00e9", "'a'"});
  // Line feeds are removed before the lookup, so "s\nq\n" finds `sq`, but a carriage return is
  // kept and "sq\r" is not found. Between backquotes a known name also wins over the built-in of
  // the same name.
  const std::vector<Case> cases = {
      {"sq", "Container(\"sq\")"},
      {"s\nq\n", "Container(\"sq\")"},
      {"add", "Container(\"add\")"},
      {"$0", "Container(\"$0\")"},
      {"{", "Container(\"{\")"},
      {"", "Container(\"\")"},
      {"'a'", "Container(\"'a'\")"},
      {"inf", "Value(inf)"},
      {"`add`", "ContainerLiteral(\"add\")"},
      {"`\u00e9t\u00e9`", "ContainerLiteral(\"\u00e9t\u00e9\")"},
      {"`mul`", "FunctionLiteral(mul)"},
      {"sq\r", "Atom(\"sq\\r\")"},
  };
  for (const Case& c : cases) EXPECT_EQ(classify(c.word, known), c.token) << c.word;
}

TEST(ClassifyWord, Helpers) {
  // The temporary result lives until the end of the whole comparison, so its view can be used
  // here; a view kept beyond the statement could dangle.
  EXPECT_EQ(strip_newlines("a\nb\r\n\n").view(), "ab\r");
  EXPECT_EQ(strip_newlines("plain").view(), "plain");
  EXPECT_EQ(std::move(strip_newlines("\nx")).take(), "x");

  // Positions count characters, not bytes: the accented letters take two bytes each, and 1 to 3,
  // end exclusive, gives two characters. An end past the text is cut back, and a start at or past
  // the end gives an empty result.
  EXPECT_EQ(substring_by_chars("\u00e9t\u00e9!", 1, 3), "t\u00e9");
  EXPECT_EQ(substring_by_chars("abc", 2, 1), "");
  EXPECT_EQ(substring_by_chars("abc", 1, 99), "bc");
  EXPECT_EQ(substring_by_chars("abc", 5, 9), "");

  // The first digits followed by ".." start the range, so "1." is passed over and "2" is captured.
  // The captures keep leading zeros; only parse_range_bounds turns "003" into 3.
  std::optional<DigitCaptures> range = match_range_pattern("$1.2..003");
  ASSERT_TRUE(range);
  EXPECT_EQ(range->first, "2");
  EXPECT_EQ(range->second, "003");
  EXPECT_EQ(parse_range_bounds(*range, "$1.2..003"),
            (std::pair<std::uint64_t, std::uint64_t>{2, 3}));
  // A range needs digits on both sides of the same "..": after "1.." comes an "x", and after "2.."
  // nothing.
  EXPECT_FALSE(match_range_pattern("$1..x2.."));
  EXPECT_EQ(match_from_pattern("$1.2..")->first, "2");
  EXPECT_EQ(match_to_pattern("$..x..42")->first, "42");
  EXPECT_EQ(match_position_pattern("$ab\u0663\u0664c")->first, "\u0663\u0664");
  EXPECT_FALSE(match_position_pattern("$ab"));

  EXPECT_TRUE(BracketWords::contains("{"));
  EXPECT_FALSE(BracketWords::contains("[") || BracketWords::contains("()"));
}

TEST(TokenizeText, WordsAndBraces) {
  struct Case {
    std::string text;
    std::string tokens;
  };
  // Text is cut at every single space, so doubled or trailing spaces give empty atoms, while tabs
  // and line feeds stay inside words. One "{" left open stops all folding, even of the complete
  // pair inside it; a stray "}" at the front does not stop the group after it.
  const std::vector<Case> cases = {
      {"", "[Atom(\"\")]"},
      {"1  2", "[Value(1.0), Atom(\"\"), Value(2.0)]"},
      {"1 2 ", "[Value(1.0), Value(2.0), Atom(\"\")]"},
      {"a\tb\nc", "[Atom(\"a\\tb\\nc\")]"},
      {"{ 1 2 }", "[Group([Value(1.0), Value(2.0)])]"},
      {"{ }", "[Group([])]"},
      {"{ 1 { 2 } 3 }", "[Group([Value(1.0), Group([Value(2.0)]), Value(3.0)])]"},
      {"{ 1 } { 2 }", "[Group([Value(1.0)]), Group([Value(2.0)])]"},
      {"{ { 1 }", "[Special(\"{\"), Special(\"{\"), Value(1.0), Special(\"}\")]"},
      {"} { 1 }", "[Special(\"}\"), Group([Value(1.0)])]"},
      {"{ 'h' 'i' }", "[Group([Char('h'), Char('i')])]"},
      // Two neighbouring words "'" are the character literal of the space.
      {"' '", "[Char(' ')]"},
      {"{ 'a' ' ' 'b' }", "[Group([Char('a'), Char(' '), Char('b')])]"},
      {"' ' '", "[Char(' '), Atom(\"'\")]"},
      {"' ' ' '", "[Char(' '), Char(' ')]"},
      {"'  '", "[Atom(\"'\"), Atom(\"\"), Atom(\"'\")]"},
      {"' x '", "[Atom(\"'\"), Atom(\"x\"), Atom(\"'\")]"},
      {"`x` `y`", "fails: Unknown function: x"},
  };
  for (const Case& c : cases) EXPECT_EQ(tokenize(c.text), c.tokens) << c.text;
}

TEST(TokenizeText, SplitWordsViewsTheText) {
  const std::string text = "a ' ' b";
  std::vector<std::string_view> words = split_words(text);
  ASSERT_EQ(words, (std::vector<std::string_view>{"a", "' '", "b"}));
  // The character literal is one view from byte 2 over both quotes and the space between them. The
  // words point into `text`, so it has to outlive them.
  EXPECT_EQ(words[1].data(), text.data() + 2);
}

// ---- The pool ----

TEST(TokenizePool, SizeFromTheEnvironment) {
  struct Case {
    const char* num_threads;
    const char* cpus;
    std::size_t online;
    std::size_t size;
  };
  // The first variable is tried, then the second, then the processor count. A value that is not
  // made of digits alone, or does not fit, passes on to the next source, but "0" does not: it asks
  // for the processor count, so "0" with "2" gives 8 and not 2. The result is at least 1 and at
  // most kMaxPoolThreads.
  const std::vector<Case> cases = {
      {nullptr, nullptr, 8, 8},
      {"4", "2", 8, 4},
      {"0", "2", 8, 8},
      {"x", "3", 8, 3},
      {"", "3", 8, 3},
      {"-1", "3", 8, 3},
      {"+4", "3", 8, 3},
      {" 4", nullptr, 8, 8},
      {"x", "0", 8, 8},
      {nullptr, "x", 8, 8},
      {"007", nullptr, 8, 7},
      {nullptr, nullptr, 0, 1},
      {"99999999999999999999", "5", 8, 5},
      {"100000", nullptr, 8, kMaxPoolThreads},
  };
  for (const Case& c : cases) {
    // A null pointer must not be streamed as a C string, so an unset variable is printed as a
    // word.
    EXPECT_EQ(pool_size_from(c.num_threads, c.cpus, c.online), c.size)
        << (c.num_threads ? c.num_threads : "unset") << " / " << (c.cpus ? c.cpus : "unset");
  }
}

TEST(TokenizePool, StartedWithTheEnvironmentsSize) {
  // The expected size is worked out from the same environment and machine, so the test holds
  // wherever it runs.
  EXPECT_EQ(worker_count(), pool_size_from(std::getenv("ZUNTA_NUM_THREADS"),
                                           std::getenv("ZUNTA_CPUS"), online_processor_count()));
  // A piece with a leaf for every thread gets them all made, the calling thread not counted.
  std::vector<std::string_view> words(worker_count() * 1000, "1");
  TokenList tokens;
  classify_words_parallel(words, KnownNames(), tokens);
  EXPECT_EQ(worker_pool().started_threads(), worker_count() - 1);
}

TEST(TokenizePool, JoinKeepsOnlyRunsWithoutGaps) {
  auto same = [](const ClassifiedRun& a, const ClassifiedRun& b) {
    return a.first == b.first && a.count == b.count && a.written == b.written;
  };
  EXPECT_TRUE(same(join_classified_halves({0, 4, 4}, {4, 3, 3}), {0, 7, 7}));
  // The left half is complete, so the right half's single token follows it directly: 4 + 1 = 5
  // written out of 7.
  EXPECT_TRUE(same(join_classified_halves({0, 4, 4}, {4, 3, 1}), {0, 7, 5}));
  // The left half wrote 2 of its 4 tokens. Joining the right half would leave places 2 and 3
  // unfilled in the middle, so the left run is returned as it is.
  EXPECT_TRUE(same(join_classified_halves({0, 4, 2}, {4, 3, 3}), {0, 4, 2}));
}

// A long piece of every kind of word, so that the pool divides it among its workers.
std::string long_piece(std::size_t words, const std::vector<std::string>& kinds) {
  std::string text;
  for (std::size_t i = 0; i < words; ++i) {
    // Spaces go between words only, since one at the end would add an empty word. An empty kind
    // still counts as a word, standing between two spaces.
    if (i > 0) text += ' ';
    text += kinds[i % kinds.size()];
  }
  return text;
}

TEST(TokenizePool, LongPiecesKeepWordOrder) {
  // The 13 kinds repeat in a fixed cycle, so words that change places show up unless they are a
  // multiple of 13 apart. None of them fails to classify.
  const std::vector<std::string> kinds = {"1",   "sq",   "$2..0", "`add`", "'x'",  "(",    ")",
                                          "add", "word", "",      "x\ny",  "$..3", "2.5e3"};
  const KnownNames known = names({"sq"});
  const std::string text = long_piece(40000, kinds);
  std::vector<std::string_view> words = split_words(text);
  TokenList expected;
  // The expected list is made one word after another on this thread, without the pool.
  for (std::string_view word : words) expected.push_back(classify_word(known, word));
  // Which thread takes which part can differ from run to run, so the same input is tried several
  // times.
  for (int round = 0; round < 5; ++round) {
    TokenList tokens;
    classify_words_parallel(words, known, tokens);
    ASSERT_EQ(tokens.size(), words.size());
    ASSERT_TRUE(token_slices_equal(tokens, expected));
  }
}

TEST(TokenizePool, AppendsAfterTheTargetsTokens) {
  std::vector<std::string_view> words(1000, "7");
  TokenList target{Token::atom("kept")};
  classify_words_parallel(words, KnownNames(), target);
  ASSERT_EQ(target.size(), 1001u);
  EXPECT_EQ(token_debug(target[0]), "Atom(\"kept\")");
  // The kept token holds index 0, so index 1000 is the last of the thousand new ones.
  EXPECT_EQ(token_debug(target[1000]), "Value(7.0)");
}

TEST(TokenizePool, LeftmostFailingWordIsRaised) {
  // There are as many kinds as words, so each index here is the position of its word in the text.
  // Word 9001 must win even when a thread working further right fails earlier in time.
  std::vector<std::string> kinds(30000, "w");
  kinds[23456] = "`late`";
  kinds[9001] = "`leftmost`";
  kinds[29999] = "$99999999999999999999";
  kinds[17000] = "`middle`";
  const std::string text = long_piece(kinds.size(), kinds);
  for (int round = 0; round < 10; ++round) {
    // Failures report themselves on stderr. Which of the later words get that far depends on the
    // threads, so only the leftmost one's report is required.
    testing::internal::CaptureStderr();
    std::string message = tokenize(text);
    std::string reports = testing::internal::GetCapturedStderr();
    EXPECT_EQ(message, "fails: Unknown function: leftmost");
    // Every failing word that was classified reported itself where it failed.
    EXPECT_NE(reports.find("Unknown function: leftmost\n"), std::string::npos) << reports;
  }
}

TEST(TokenizePool, OneWordPiecesFailOnTheCallingThread) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(tokenize("`gone`"), "fails: Unknown function: gone");
  std::string reports = testing::internal::GetCapturedStderr();
  EXPECT_NE(reports.find("src/parser.cpp"), std::string::npos) << reports;
}

// A pool of its own, so that the test decides its size whatever the environment says.
TEST(TokenizePool, EveryTaskRunsOnceAndTheCallerTakesPart) {
  for (std::size_t size : {1, 2, 8}) {
    WorkerPool pool(size);
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<std::atomic<int>> runs(5000);
    std::atomic<bool> caller_ran{false};
    auto task = [&](std::size_t i) {
      // Relaxed order is enough for counting, and the counts are read only after run has returned.
      runs[i].fetch_add(1, std::memory_order_relaxed);
      if (std::this_thread::get_id() == caller) caller_ran = true;
    };
    pool.run(runs.size(), task);
    for (std::size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i].load(), 1) << i;
    EXPECT_LE(pool.started_threads(), size - 1);
    // With size 1 there is no worker, so the caller must have run the tasks. In a larger pool the
    // workers may take them all, so nothing is demanded there.
    if (size == 1) {
      EXPECT_TRUE(caller_ran);
    }
  }
}

TEST(TokenizePool, TasksRunAtTheSameTimeOnSeveralThreads) {
  WorkerPool pool(2);
  // Each of the two tasks waits for the other to begin: only two threads at once finish them.
  std::atomic<int> begun{0};
  auto task = [&](std::size_t) {
    // The wait also ends when no worker was started. Without that condition, a thread that could
    // not be created would leave the caller waiting forever; this way the check after the run
    // fails instead.
    begun.fetch_add(1);
    while (begun.load() < 2 && pool.started_threads() == 1) std::this_thread::yield();
  };
  pool.run(2, task);
  EXPECT_EQ(pool.started_threads(), 1u);
}

struct TaskError {
  std::size_t index;
};

TEST(TokenizePool, SmallestFailedTaskIsRethrownAfterAllRan) {
  WorkerPool pool(8);
  for (int round = 0; round < 20; ++round) {
    std::atomic<std::size_t> ran{0};
    auto task = [&](std::size_t i) {
      ran.fetch_add(1);
      if (i == 900 || i == 77 || i == 2999) throw TaskError{i};
      // An exception of another type at a higher index must not replace the one from task 77.
      if (i == 1500) throw std::bad_alloc();
    };
    try {
      pool.run(3000, task);
      FAIL() << "no failure rethrown";
    } catch (const TaskError& error) {
      EXPECT_EQ(error.index, 77u);
    }
    // A failing task cancels no other: all 3000 have run by the time the exception reaches the
    // caller.
    EXPECT_EQ(ran.load(), 3000u);
  }
  auto out_of_memory = [](std::size_t i) {
    if (i > 10) throw std::bad_alloc();
  };
  // Tasks 11 to 99 all throw here, and the exception arrives with its type intact. The pool has
  // been through twenty failed runs by now and must still work.
  EXPECT_THROW(pool.run(100, out_of_memory), std::bad_alloc);
}

TEST(TokenizePool, CallersAtTheSameTimeShareOnePool) {
  WorkerPool pool(4);
  std::vector<std::thread> callers;
  std::atomic<bool> all_ran{true};
  for (int c = 0; c < 4; ++c) {
    callers.emplace_back([&] {
      for (int round = 0; round < 200; ++round) {
        std::vector<std::atomic<int>> runs(64);
        // The counters belong to one round, so run may return only when every task of its own call
        // is done; a late task would write to a destroyed vector.
        auto task = [&](std::size_t i) { runs[i].fetch_add(1, std::memory_order_relaxed); };
        pool.run(runs.size(), task);
        for (auto& count : runs) {
          // The flag only ever goes from true to false, so a good round cannot hide a bad one of
          // another caller.
          if (count.load() != 1) all_ran = false;
        }
      }
    });
  }
  // All callers must be joined before the flag is read, and before the pool they refer to is
  // destroyed.
  for (std::thread& caller : callers) caller.join();
  EXPECT_TRUE(all_ran);
  // The limit holds for the pool and not per caller: four callers together still get at most 4 - 1
  // = 3 workers.
  EXPECT_LE(pool.started_threads(), 3u);
}

}  // namespace
}  // namespace zunta
