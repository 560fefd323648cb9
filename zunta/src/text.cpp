// Text helpers of every stage: UTF-8 decoding and encoding, the Unicode properties taken from
// ICU (white space, decimal digits), trimming, and number text both ways: the shortest
// round-trip form of a double for token texts and debug forms, and the number words of source
// text read with std::from_chars.
#include "text.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace zunta {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kMaxCodePoint = 0x10FFFF;

bool is_continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

bool is_scalar_value(char32_t c) {
  return c <= kMaxCodePoint && (c < 0xD800 || c > 0xDFFF);
}

}  // namespace

Utf8Char decode_utf8_sequence(std::string_view text, std::size_t at) {
  if (at >= text.size()) return {kReplacement, 1};
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};

  // The allowed range of the second byte excludes overlong forms, surrogates and values above
  // U+10FFFF, so everything accepted here is a scalar value.
  std::size_t length;
  char32_t value;
  unsigned char second_low = 0x80, second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    return {kReplacement, 1};
  }
  if (text.size() - at < length) return {kReplacement, 1};
  if (byte(1) < second_low || byte(1) > second_high) return {kReplacement, 1};
  for (std::size_t i = 1; i < length; ++i) {
    if (!is_continuation(byte(i))) return {kReplacement, 1};
    value = (value << 6) | (byte(i) & 0x3F);
  }
  return {value, length};
}

void append_utf8(char32_t c, std::string& out) {
  if (!is_scalar_value(c)) c = kReplacement;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); at += decode_utf8(text, at).length) ++count;
  return count;
}

bool is_white_space(char32_t c) {
  // Texts are mostly ASCII: answer that range from a table read once from the same property.
  static const std::array<bool, 128> ascii = [] {
    std::array<bool, 128> table{};
    for (UChar32 a = 0; a < 128; ++a) table[a] = u_hasBinaryProperty(a, UCHAR_WHITE_SPACE);
    return table;
  }();
  if (c < 128) return ascii[c];
  return c <= kMaxCodePoint && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool is_decimal_digit(char32_t c) {
  return c <= kMaxCodePoint && u_isdigit(static_cast<UChar32>(c));
}

bool needs_unicode_escape(char32_t c) {
  if (c > kMaxCodePoint) return true;
  auto code = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(code, UCHAR_GRAPHEME_EXTEND)) return true;
  switch (u_charType(code)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    case U_SPACE_SEPARATOR:
      return c != U' ';
    default:
      return false;
  }
}

Utf8Char decode_utf8_before(std::string_view text, std::size_t at) {
  auto last = static_cast<unsigned char>(text[at - 1]);
  if (last < 0x80) return {last, 1};
  // A forward walk never takes a lead byte into an earlier character, so the character is the
  // sequence from the nearest lead byte when it ends exactly at `at`, else one invalid byte.
  std::size_t lead = at - 1;
  for (int back = 0;
       back < 3 && lead > 0 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80; ++back) {
    --lead;
  }
  Utf8Char c = decode_utf8(text, lead);
  if (lead + c.length == at) return c;
  return {0xFFFD, 1};
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    Utf8Char c = decode_utf8(text, begin);
    if (!is_white_space(c.code_point)) break;
    begin += c.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    Utf8Char c = decode_utf8_before(text, end);
    if (!is_white_space(c.code_point)) break;
    end -= c.length;
  }
  return text.substr(begin, end - begin);
}

namespace {

// The shortest round-trip digits of a finite double: value = 0.d1d2d3... * 10^(point).
// `point` is where the decimal point goes relative to the digits.
struct ShortestDigits {
  bool negative = false;
  std::string digits;  // no leading zeros, except "0" for zero
  int point = 0;
};

ShortestDigits shortest_digits(double value) {
  char buffer[64];
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  (void)ec;  // 64 bytes hold any double in scientific form
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));

  ShortestDigits result;
  if (!text.empty() && text.front() == '-') {
    result.negative = true;
    text.remove_prefix(1);
  }
  std::size_t e = text.find('e');
  for (char c : text.substr(0, e)) {
    if (c != '.') result.digits += c;
  }
  int exponent = 0;
  std::string_view exponent_text = text.substr(e + 1);
  if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  result.point = exponent + 1;
  return result;
}

// Writes NaN and the infinities; returns false for a finite value.
bool write_non_finite(double value, std::string& sink) {
  if (std::isnan(value)) {
    sink += "NaN";
  } else if (std::isinf(value)) {
    sink += value < 0 ? "-inf" : "inf";
  } else {
    return false;
  }
  return true;
}

// The digits placed around the decimal point, with no exponent.
void write_decimal(const ShortestDigits& d, bool force_fraction, std::string& sink) {
  if (d.negative) sink += '-';
  const auto count = static_cast<int>(d.digits.size());
  if (d.point <= 0) {
    sink += "0.";
    sink.append(static_cast<std::size_t>(-d.point), '0');
    sink += d.digits;
  } else if (d.point >= count) {
    sink += d.digits;
    sink.append(static_cast<std::size_t>(d.point - count), '0');
    if (force_fraction) sink += ".0";
  } else {
    sink.append(d.digits, 0, static_cast<std::size_t>(d.point));
    sink += '.';
    sink.append(d.digits, static_cast<std::size_t>(d.point));
  }
}

void write_exponent(const ShortestDigits& d, std::string& sink) {
  if (d.negative) sink += '-';
  sink += d.digits[0];
  if (d.digits.size() > 1) {
    sink += '.';
    sink.append(d.digits, 1);
  }
  sink += 'e';
  sink += std::to_string(d.point - 1);
}

}  // namespace

void write_number_debug(double value, std::string& sink) {
  if (write_non_finite(value, sink)) return;
  double magnitude = std::fabs(value);
  ShortestDigits d = shortest_digits(value);
  if (magnitude != 0 && (magnitude < 1e-4 || magnitude >= 1e16)) {
    write_exponent(d, sink);
  } else {
    write_decimal(d, true, sink);
  }
}

void write_number_text(double value, std::string& sink) {
  if (write_non_finite(value, sink)) return;
  write_decimal(shortest_digits(value), false, sink);
}

std::size_t number_text_size(double value) {
  if (std::isnan(value)) return 3;
  if (std::isinf(value)) return value < 0 ? 4 : 3;
  // Whole numbers below 2^53 are written digit for digit, so counting digits is enough.
  double magnitude = std::fabs(value);
  if (magnitude < 9007199254740992.0 && magnitude == std::trunc(magnitude)) {
    std::size_t size = std::signbit(value) ? 2 : 1;
    for (auto n = static_cast<std::uint64_t>(magnitude); n >= 10; n /= 10) ++size;
    return size;
  }
  char buffer[64];
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  (void)ec;  // 64 bytes hold any double in scientific form
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  std::size_t sign = text.front() == '-' ? 1 : 0;
  std::size_t e = text.find('e');
  // "d.ddd" or "d": the digits, less the point.
  auto digits = static_cast<long>(e - sign) - (e - sign > 1 ? 1 : 0);
  int exponent = 0;
  std::string_view exponent_text = text.substr(e + 1);
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  long point = exponent + 1;
  // As write_decimal places them: "0." and zeros before, zeros after, or a point between.
  if (point <= 0) return sign + static_cast<std::size_t>(2 - point + digits);
  if (point >= digits) return sign + static_cast<std::size_t>(point);
  return sign + static_cast<std::size_t>(digits + 1);
}

std::size_t number_text_size_bound(double value) {
  if (!std::isfinite(value)) return number_text_size(value);
  double magnitude = std::fabs(value);
  if (magnitude < 9007199254740992.0 && magnitude == std::trunc(magnitude)) {
    return number_text_size(value);  // counted, not formatted
  }
  // 2^low <= magnitude < 2^high.
  auto bits = std::bit_cast<std::uint64_t>(magnitude);
  auto field = static_cast<int>(bits >> 52);
  int low = field == 0 ? -1074 : field - 1023;
  int high = field == 0 ? -1022 : low + 1;
  // floor(k * log10(2)) for |k| below 2600.
  auto floor_log10_of_power_of_two = [](int k) { return (k * 78913) >> 18; };
  // The place of the decimal point after the first digit, with a digit of room either way for
  // the rounding of the shortest digits (at most 17 of them).
  int point_at_most = floor_log10_of_power_of_two(high) + 2;
  int point_at_least = floor_log10_of_power_of_two(low);
  // As number_text_size: the digits with zeros after them, "d.ddd", or "0.", zeros and digits.
  int size = std::max({point_at_most, 18, 19 - point_at_least});
  return static_cast<std::size_t>(size) + (std::signbit(value) ? 1 : 0);
}

namespace {

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// Digits and at most one point, at least one digit; then an optional exponent with at least
// one digit. `exponent_at` receives the index of the e/E, or the length when there is none.
bool is_decimal_word(std::string_view word, std::size_t& exponent_at) {
  std::size_t at = 0, digits = 0;
  bool point = false;
  for (; at < word.size(); ++at) {
    char c = word[at];
    if (is_ascii_digit(c)) {
      ++digits;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return false;
  exponent_at = at;
  if (at == word.size()) return true;
  if (word[at] != 'e' && word[at] != 'E') return false;
  ++at;
  if (at < word.size() && (word[at] == '+' || word[at] == '-')) ++at;
  if (at == word.size()) return false;
  for (; at < word.size(); ++at) {
    if (!is_ascii_digit(word[at])) return false;
  }
  return true;
}

// Decimal exponent of the leading significant digit of a checked word (value = d.ddd * 10^that),
// saturating, so that an out-of-range parse can tell overflow from underflow.
long long leading_exponent(std::string_view word, std::size_t exponent_at) {
  constexpr long long kCap = 1LL << 40;
  long long integer_digits = 0, leading_zeros = 0;
  bool seen_point = false, seen_significant = false;
  for (std::size_t i = 0; i < exponent_at; ++i) {
    char c = word[i];
    if (c == '.') {
      seen_point = true;
      continue;
    }
    if (!seen_point) integer_digits = std::min(integer_digits + 1, kCap);
    if (!seen_significant && c == '0') leading_zeros = std::min(leading_zeros + 1, kCap);
    if (c != '0') seen_significant = true;
  }
  long long exponent = 0;
  std::size_t at = exponent_at + 1;
  bool negative = false;
  if (at < word.size() && (word[at] == '+' || word[at] == '-')) negative = word[at++] == '-';
  for (; at < word.size(); ++at) exponent = std::min(exponent * 10 + (word[at] - '0'), kCap);
  return integer_digits - 1 - leading_zeros + (negative ? -exponent : exponent);
}

}  // namespace

std::optional<double> parse_number(std::string_view word) {
  bool negative = false;
  if (!word.empty() && (word.front() == '+' || word.front() == '-')) {
    negative = word.front() == '-';
    word.remove_prefix(1);
  }
  auto sign = [&](double v) { return negative ? -v : v; };
  // Most number words are a few digits: below 10^15 they are exact as doubles, as from_chars
  // would make them.
  constexpr std::size_t kExactDigits = 15;
  if (!word.empty() && word.size() <= kExactDigits &&
      std::all_of(word.begin(), word.end(), is_ascii_digit)) {
    std::uint64_t digits = 0;
    for (char c : word) digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
    return sign(static_cast<double>(digits));
  }
  if (equals_ignoring_case(word, "inf") || equals_ignoring_case(word, "infinity")) {
    return sign(std::numeric_limits<double>::infinity());
  }
  if (equals_ignoring_case(word, "nan")) return sign(std::numeric_limits<double>::quiet_NaN());

  std::size_t exponent_at = 0;
  if (!is_decimal_word(word, exponent_at)) return std::nullopt;
  double value = 0;
  auto [end, ec] =
      std::from_chars(word.data(), word.data() + word.size(), value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves the value untouched here; the magnitude decides which end it ran off.
    value = leading_exponent(word, exponent_at) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || end != word.data() + word.size()) {
    return std::nullopt;
  }
  return sign(value);
}

std::optional<std::uint64_t> parse_u64(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (!is_ascii_digit(c)) return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace zunta
