// The lexer's inner steps, for the lexer itself and its tests: which brackets stand for
// characters of their own, the rewriting of one string literal and of one keyword, and the
// keyword table fixed at compile time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lexer.hpp"

namespace zunta {

// True when the bracket byte at `at` stands for a character of its own (see space_brackets).
// `literal_open` and `literal_close` are the positions of the last two double quote marks of
// the bracket's line, or npos when the line has fewer than two.
bool is_literal_bracket(std::string_view text, std::size_t at, std::size_t literal_open,
                        std::size_t literal_close);

// Appends the rewritten line: `before`, "{ ", the character literals of `literal` joined by
// single spaces, " }", `after`.
void replace_string_literal(std::string_view before, std::string_view literal,
                            std::string_view after, std::string& out);

// The replacement of one run: its keyword's value, or the run itself.
std::string_view replace_keyword(std::string_view run);

namespace keyword_table {

struct Entry {
  std::string_view key;
  std::string_view value;
};
inline constexpr std::array<Entry, 2> kEntries{{{"TRUE", "1"}, {"FALSE", "0"}}};
inline constexpr std::size_t kSlotCount = 4;
inline constexpr std::size_t kShortest = 4;
inline constexpr std::size_t kLongest = 5;

constexpr std::size_t slot_of(std::string_view word, std::uint32_t seed) {
  std::uint32_t h = seed;
  for (char c : word) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return (h ^ (h >> 16)) % kSlotCount;
}

// The first seed under which the keys land in different slots.
constexpr std::uint32_t find_seed() {
  for (std::uint32_t seed = 2166136261u;; ++seed) {
    if (slot_of(kEntries[0].key, seed) != slot_of(kEntries[1].key, seed)) return seed;
  }
}
inline constexpr std::uint32_t kSeed = find_seed();

constexpr std::array<Entry, kSlotCount> build_slots() {
  std::array<Entry, kSlotCount> slots{};
  for (const Entry& e : kEntries) slots[slot_of(e.key, kSeed)] = e;
  return slots;
}
inline constexpr std::array<Entry, kSlotCount> kSlots = build_slots();

}  // namespace keyword_table

// The two keywords in a perfect-hash table fixed at compile time: one hash, one slot, one
// byte-for-byte compare.
struct KeywordTable {
  static constexpr std::optional<std::string_view> lookup(std::string_view word) {
    using namespace keyword_table;
    if (word.size() < kShortest || word.size() > kLongest) return std::nullopt;
    const Entry& entry = kSlots[slot_of(word, kSeed)];
    if (!entry.key.empty() && entry.key == word) return entry.value;
    return std::nullopt;
  }
};

static_assert(KeywordTable::lookup("TRUE") == "1" && KeywordTable::lookup("FALSE") == "0");
static_assert(!KeywordTable::lookup("True") && !KeywordTable::lookup("FALS"));

}  // namespace zunta
