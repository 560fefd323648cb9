// Text helpers of every stage: UTF-8 walked one character at a time (any bytes decode), the
// Unicode properties taken from ICU, trimming, and number text both ways (std::to_chars and
// std::from_chars).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zunta {

// One decoded character of a UTF-8 text. Invalid bytes decode one at a time as U+FFFD, so
// every text can be walked, whatever it holds.
struct Utf8Char {
  char32_t code_point;
  std::size_t length;  // bytes taken, 1 to 4
};
Utf8Char decode_utf8_sequence(std::string_view text, std::size_t at);
// Texts are mostly ASCII, so that case is answered inline.
inline Utf8Char decode_utf8(std::string_view text, std::size_t at) {
  if (at < text.size() && static_cast<unsigned char>(text[at]) < 0x80) {
    return {static_cast<unsigned char>(text[at]), 1};
  }
  return decode_utf8_sequence(text, at);
}
// The character that ends just before byte `at`, where a character begins (or the text ends),
// decoded as a walk from the start of the text decodes it.
Utf8Char decode_utf8_before(std::string_view text, std::size_t at);
void append_utf8(char32_t code_point, std::string& out);
std::size_t count_chars(std::string_view text);

bool is_white_space(char32_t c);    // Unicode White_Space
bool is_decimal_digit(char32_t c);  // Unicode general category Nd
bool needs_unicode_escape(
    char32_t c);  // Grapheme_Extend, or not printable (Cc Cf Cs Co Cn Zl Zp, Zs but space)

// `text` without the White_Space characters at both ends. Looks only at the characters it
// removes and at the two that stop it, so a long line costs no more than a short one.
std::string_view trim_white_space(std::string_view text);

// Number forms of a double.
void write_number_debug(double value, std::string& sink);  // 1.0, 1e16, 1.5e-5, NaN, -inf
void write_number_text(double value, std::string& sink);   // 1, 0.5, -0, 10000000000000000
// The length of what write_number_text writes, without writing it.
std::size_t number_text_size(double value);
// At least number_text_size, and at most 21 bytes more, found from the exponent alone without
// the digits (exact for whole numbers below 2^53 and for NaN and the infinities).
std::size_t number_text_size_bound(double value);

// The number a whole word spells (optional sign, then inf/infinity/nan in any case, or an ASCII
// decimal mantissa with an optional exponent), correctly rounded; none when the word has
// another form.
std::optional<double> parse_number(std::string_view word);

// An ASCII decimal digit run (leading zeros allowed) as an unsigned 64-bit number; none when a
// character is not an ASCII digit or the value is above 18446744073709551615.
std::optional<std::uint64_t> parse_u64(std::string_view digits);

}  // namespace zunta
