// Text helpers: UTF-8 both ways, character counts, Unicode properties, trimming, and number
// text: the shortest forms written and the number words read.
#include "text.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace zunta {
namespace {

// An invalid byte decodes to this code point with length 1. A genuine U+FFFD in the text gives the
// same code point with length 3, so only the length tells the two apart.
constexpr char32_t kBad = 0xFFFD;

// Walks the text by the length each decode reports, so every character must report at least 1 or
// the loop would not end. Empty text gives an empty vector.
std::vector<Utf8Char> decode_all(std::string_view text) {
  std::vector<Utf8Char> chars;
  for (std::size_t at = 0; at < text.size();) {
    chars.push_back(decode_utf8(text, at));
    at += chars.back().length;
  }
  return chars;
}

// Each case lists the expected code points with the bytes each one consumed. A broken sequence is
// not skipped as a whole: for E2 82 61, decoding at 0 gives kBad with length 1, at 1 the stray 82
// gives kBad again, and at 2 the 'a' comes through intact.
TEST(TextTest, DecodesUtf8AndReplacesInvalidBytesOneAtATime) {
  struct Case {
    std::string bytes;
    std::vector<std::pair<char32_t, std::size_t>> chars;
  };
  // Some literals are split before an 'a' because a hex escape takes every hex digit that follows;
  // "\xFFa" would be read as one oversized escape.
  const std::vector<Case> cases = {
      {"a", {{U'a', 1}}},
      {"\xC3\xA9", {{0xE9, 2}}},
      {"\xE2\x82\xAC", {{0x20AC, 3}}},
      {"\xF0\x9F\x98\x80", {{0x1F600, 4}}},
      {"\xF4\x8F\xBF\xBF", {{0x10FFFF, 4}}},
      {"\x80", {{kBad, 1}}},                                               // lone continuation
      {"\xC0\x80", {{kBad, 1}, {kBad, 1}}},                                // overlong NUL
      {"\xE0\x80\x80", {{kBad, 1}, {kBad, 1}, {kBad, 1}}},                 // overlong
      {"\xED\xA0\x80", {{kBad, 1}, {kBad, 1}, {kBad, 1}}},                 // surrogate
      {"\xF4\x90\x80\x80", {{kBad, 1}, {kBad, 1}, {kBad, 1}, {kBad, 1}}},  // above U+10FFFF
      {"\xFF"
       "a",
       {{kBad, 1}, {U'a', 1}}},
      {"\xE2\x82"
       "a",
       {{kBad, 1}, {kBad, 1}, {U'a', 1}}},  // cut short by an ASCII byte
      {"\xEF\xBF\xBD", {{kBad, 3}}},        // a real U+FFFD
  };
  for (const Case& c : cases) {
    std::vector<Utf8Char> chars = decode_all(c.bytes);
    // Must stop the test on a mismatch, since the loop below indexes both lists by the same i.
    ASSERT_EQ(chars.size(), c.chars.size()) << c.bytes;
    for (std::size_t i = 0; i < chars.size(); ++i) {
      EXPECT_EQ(chars[i].code_point, c.chars[i].first) << c.bytes << " at " << i;
      EXPECT_EQ(chars[i].length, c.chars[i].second) << c.bytes << " at " << i;
    }
  }
}

TEST(TextTest, DecodingNeverReadsPastTheEnd) {
  // The bytes after the view would complete the sequence; the view must not see them.
  const std::string buffer = "\xE2\x82\xAC\xF0\x9F\x98\x80";
  // Two of the three bytes of E2 82 AC. Each becomes its own kBad, hence a count of 2; a decoder
  // that looked beyond the view would find AC and return U+20AC.
  std::string_view euro_cut(buffer.data(), 2);
  EXPECT_EQ(decode_all(euro_cut).size(), 2u);
  EXPECT_EQ(decode_utf8(euro_cut, 0).code_point, kBad);
  // Skips the three bytes of the first character and keeps F0 9F 98, one byte short of a full
  // sequence, so three replacements are expected.
  std::string_view emoji_cut(buffer.data() + 3, 3);
  EXPECT_EQ(decode_all(emoji_cut).size(), 3u);
  EXPECT_EQ(decode_utf8(emoji_cut, 0).code_point, kBad);
}

TEST(TextTest, EncodesUtf8) {
  struct Case {
    char32_t code_point;
    std::string bytes;
  };
  // The valid cases sit on both sides of each length change: 7F is the last one-byte code point
  // and 80 the first with two bytes, then 7FF/800 and FFFF/10000. Code points that cannot be
  // encoded come out as the three bytes of U+FFFD.
  const std::vector<Case> cases = {
      {U'\0', std::string(1, '\0')},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0xD800, "\xEF\xBF\xBD"},    // surrogates are not scalar values
      {0x110000, "\xEF\xBF\xBD"},  // nor is anything past U+10FFFF
  };
  for (const Case& c : cases) {
    // Starts non-empty so that a function which overwrote the string, rather than appending to it,
    // would fail.
    std::string out = "x";
    append_utf8(c.code_point, out);
    // The cast is needed because C++20 deletes stream output of char32_t to a narrow stream.
    EXPECT_EQ(out, "x" + c.bytes) << std::hex << static_cast<std::uint32_t>(c.code_point);
  }
}

// Counting follows the decoder's rules: the nine bytes of a two-, a three- and a four-byte
// character count as 3, while the truncated E2 82 counts as 2, one for each invalid byte.
TEST(TextTest, CountsCharacters) {
  EXPECT_EQ(count_chars(""), 0u);
  EXPECT_EQ(count_chars("abc"), 3u);
  EXPECT_EQ(count_chars("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 3u);
  EXPECT_EQ(count_chars("\xE2\x82"), 2u);
}

// The three properties are checked separately because they overlap: a tab is white space and
// escaped, a plain space is white space but not escaped. Values that are not scalar, such as D800
// and 110000, are valid arguments and need an escape.
TEST(TextTest, UnicodeProperties) {
  struct Case {
    char32_t c;
    bool white_space, decimal_digit, escaped;
  };
  const std::vector<Case> cases = {
      {U' ', true, false, false},     {U'\t', true, false, true},   {0x0B, true, false, true},
      {0x85, true, false, true},      {0xA0, true, false, true},    {0x3000, true, false, true},
      {0x2028, true, false, true},    {0x200B, false, false, true},  // zero width space is Cf
      {U'a', false, false, false},    {U'7', false, true, false},   {0x0663, false, true, false},
      {0xFF10, false, true, false},   {0xB2, false, false, false},  // superscript two is No
      {0x0301, false, false, true},   {0xE9, false, false, false},  {0x1F600, false, false, false},
      {0xE000, false, false, true},   {0x0378, false, false, true}, {0xD800, false, false, true},
      {0x110000, false, false, true},
  };
  for (const Case& c : cases) {
    auto hex = static_cast<std::uint32_t>(c.c);
    EXPECT_EQ(is_white_space(c.c), c.white_space) << std::hex << hex;
    EXPECT_EQ(is_decimal_digit(c.c), c.decimal_digit) << std::hex << hex;
    EXPECT_EQ(needs_unicode_escape(c.c), c.escaped) << std::hex << hex;
  }
}

// Trimming goes by whole characters, not bytes: U+3000 takes three bytes off the front and U+00A0
// two off the back. Inner spaces stay, and text made up of white space alone becomes empty.
TEST(TextTest, TrimsWhiteSpaceAtBothEnds) {
  struct Case {
    std::string text, trimmed;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {" \t\r\n", ""},
      {"a", "a"},
      {"  a b  ", "a b"},
      {"\xE3\x80\x80"
       "a\xC2\xA0",
       "a"},
      {"a\xE2\x80\x8B", "a\xE2\x80\x8B"},  // zero width space is not white space
      {"\xC3\xA9 ", "\xC3\xA9"},
      {" \x80 ", "\x80"},  // an invalid byte is not white space
  };
  for (const Case& c : cases) EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
}

// The debug form marks whole numbers with ".0" and switches to an exponent below 1e-4 and from
// 1e16 up; the text form does neither. So 1e16 gives "1e16" and a 1 with sixteen zeros. The
// largest double has 17 significant digits and 309 in all, hence 292 zeros. Zero and infinity keep
// their sign, NaN drops it.
TEST(TextTest, NumberForms) {
  struct Case {
    double value;
    std::string debug, text;
  };
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {1, "1.0", "1"},
      {0.5, "0.5", "0.5"},
      {0.0, "0.0", "0"},
      {-0.0, "-0.0", "-0"},
      {0.0001, "0.0001", "0.0001"},
      {0.00001, "1e-5", "0.00001"},
      {1.5e-5, "1.5e-5", "0.000015"},
      {1e-7, "1e-7", "0.0000001"},
      {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
      {123.456, "123.456", "123.456"},
      {-42, "-42.0", "-42"},
      {1e15, "1000000000000000.0", "1000000000000000"},
      {std::nextafter(1e16, 0.0), "9999999999999998.0", "9999999999999998"},
      {1e16, "1e16", "10000000000000000"},
      {2.5e17, "2.5e17", "250000000000000000"},
      {-2.5e20, "-2.5e20", "-250000000000000000000"},
      {1.7976931348623157e308, "1.7976931348623157e308",
       "17976931348623157" + std::string(292, '0')},
      {5e-324, "5e-324", "0." + std::string(323, '0') + "5"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN", "NaN"},
      {-std::numeric_limits<double>::quiet_NaN(), "NaN", "NaN"},
      {kInf, "inf", "inf"},
      {-kInf, "-inf", "-inf"},
  };
  for (const Case& c : cases) {
    std::string debug, text;
    write_number_debug(c.value, debug);
    write_number_text(c.value, text);
    EXPECT_EQ(debug, c.debug);
    EXPECT_EQ(text, c.text);
  }
}

TEST(TextTest, NumberTextSizesWithoutWriting) {
  // Every binade and both ends of the range, and random bit patterns between them.
  std::vector<double> values = {0.0,
                                -0.0,
                                1,
                                -1,
                                0.5,
                                7,
                                1.25,
                                -3.5,
                                1e15,
                                1e16,
                                1e17,
                                0.1 + 0.2,
                                1e-5,
                                9.5e-5,
                                1e300,
                                5e-324,
                                2.2250738585072014e-308,
                                1.7976931348623157e308,
                                9007199254740991.0,
                                9007199254740992.0,
                                9007199254740993.0,
                                std::nextafter(1.0, 0.0),
                                std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity()};
  // Covers each power of two a double can hold, from the smallest subnormal, 2^-1074, to 2^1023.
  // Its lower neighbour falls in the binade below, and the factor 1.1 adds negative values, most
  // with long digit strings, without overflowing at the top.
  for (int exponent = -1074; exponent <= 1023; ++exponent) {
    double power = std::ldexp(1.0, exponent);
    values.insert(values.end(), {power, std::nextafter(power, 0.0), -power * 1.1});
  }
  // The seed is fixed, so a failure repeats on the next run. It must not be zero, because the
  // shifts and xors below would then yield zero forever.
  std::uint64_t bits = 0x9e3779b97f4a7c15ULL;
  for (int i = 0; i < 20000; ++i) {
    bits ^= bits << 13, bits ^= bits >> 7, bits ^= bits << 17;
    // Reinterpreting the bits spreads the values over the whole exponent range; NaN and infinity
    // patterns may turn up and are valid input.
    values.push_back(std::bit_cast<double>(bits));
  }
  for (double value : values) {
    std::string text;
    write_number_text(value, text);
    ASSERT_EQ(number_text_size(value), text.size()) << text;
    // The bound may overshoot the real size by up to 21 but must never fall short of it.
    std::size_t bound = number_text_size_bound(value);
    ASSERT_GE(bound, text.size()) << text;
    ASSERT_LE(bound, text.size() + 21) << text;
    // Whole numbers within 2^53 are the common case, and counted exactly.
    if (std::fabs(value) < 9007199254740992.0 && value == std::trunc(value)) {
      // Negative zero gets here too, so its bound must be exactly 2, for "-0". NaN fails both
      // comparisons and is left out.
      ASSERT_EQ(bound, text.size()) << text;
    }
  }
}

TEST(TextTest, ParsesNumberWords) {
  struct Case {
    std::string word;
    double value;
  };
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // A magnitude out of range is not an error: too large gives infinity, too small gives zero, each
  // with the word's sign. A zero mantissa stays zero whatever its exponent. 9007199254740993 is
  // 2^53 + 1, halfway between two doubles, and goes to the one with the even significand, 2^53.
  const std::vector<Case> cases = {
      {"5", 5},
      {"-0", -0.0},
      {"+2.5", 2.5},
      {".5", 0.5},
      {"5.", 5},
      {"007", 7},
      // The most digits read as a whole number, and one more, which rounds to even.
      {"-999999999999999", -999999999999999.0},
      {"9007199254740993", 9007199254740992.0},
      {"1e3", 1000},
      {"2E-2", 0.02},
      {"1e+2", 100},
      {"0.1", 0.1},
      {"INF", kInf},
      {"-Infinity", -kInf},
      {"+inF", kInf},
      {"1e400", kInf},
      {"-1e400", -kInf},
      {"1e99999999999999999999999", kInf},
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"0e99999999999", 0.0},
      {"1.7976931348623158e308", 1.7976931348623157e308},  // rounds down to the largest
      {"1.7976931348623159e308", kInf},                    // past the halfway point
      {"2.4703282292062328e-324", 5e-324},                 // just above half the smallest
      {"2.4703282292062327e-324", 0.0},                    // just below it
      {"0.0000000000000000000000000000001e31", 1},
      {"9007199254740993", 9007199254740992},  // a tie goes to even
      {"123456789012345678901234567890", 1.2345678901234568e29},
  };
  for (const Case& c : cases) {
    std::optional<double> parsed = parse_number(c.word);
    ASSERT_TRUE(parsed.has_value()) << c.word;
    // Compares bits because == treats 0.0 and -0.0 as equal and would miss a lost sign in "-0" or
    // "-1e-400".
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*parsed), std::bit_cast<std::uint64_t>(c.value))
        << c.word << " gave " << *parsed;
  }
}

// Kept apart from the bitwise cases: a NaN has many bit patterns, so only its being a NaN is
// checked, not its sign or payload.
TEST(TextTest, ParsesNaNWordsInAnyCase) {
  for (const char* word : {"nan", "NaN", "-NAN", "+nAn"}) {
    std::optional<double> parsed = parse_number(word);
    ASSERT_TRUE(parsed.has_value()) << word;
    EXPECT_TRUE(std::isnan(*parsed)) << word;
  }
}

TEST(TextTest, RejectsOtherWords) {
  // The whole word has to be a number: surrounding space is not trimmed, a sign, point or exponent
  // needs digits, and partial spellings of infinity fail. D9 A3 and EF BC 90 are U+0663 and
  // U+FF10, decimal digits to is_decimal_digit but not accepted here. The last entry passes its
  // length because construction from the literal alone would stop at the NUL and leave a valid
  // "1".
  const std::vector<std::string> words = {
      "",
      ".",
      "+",
      "-",
      "+-1",
      "--1",
      " 5",
      "5 ",
      "5\n",
      "\n5",
      "e5",
      "1e",
      "1e+",
      "1e-",
      "1e5.0",
      "1.2.3",
      "0x10",
      "1_000",
      "1,5",
      "\xD9\xA3",
      "1\xEF\xBC\x90",
      "infin",
      "infinit",
      "infinityy",
      "nan(1)",
      "nanq",
      "in",
      "i",
      "inf5",
      "5inf",
      "1d",
      "1f",
      "e",
      ".e1",
      "1e1e1",
      "$1",
      std::string("1\0", 2),
  };
  for (const std::string& word : words) {
    EXPECT_FALSE(parse_number(word).has_value()) << word;
  }
}

// The limit is on the value, not the number of digits: leading zeros before 18446744073709551615,
// which is 2^64 - 1, do no harm, while one more gives nullopt instead of wrapping to 0. Signs are
// refused, even "+".
TEST(TextTest, ParsesUnsigned64BitDigitRuns) {
  struct Case {
    std::string digits;
    std::optional<std::uint64_t> value;
  };
  const std::vector<Case> cases = {
      {"0", 0},
      {"007", 7},
      {"18446744073709551615", 18446744073709551615u},
      {"000018446744073709551615", 18446744073709551615u},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"1a", std::nullopt},
      {" 1", std::nullopt},
      {"\xD9\xA3", std::nullopt},  // a decimal digit, but not ASCII
  };
  // Compares the optionals themselves, so returning 0 for an empty or malformed run would not pass
  // as nullopt.
  for (const Case& c : cases) EXPECT_EQ(parse_u64(c.digits), c.value) << c.digits;
}

}  // namespace
}  // namespace zunta
