// The parser's inner steps, for the parser itself and its tests: operators, known names, lines
// and statement texts, block lines, word classification and tokenizing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <forward_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parser.hpp"
#include "table.hpp"
#include "token.hpp"

namespace zunta {

// ---- Operators ----

// The three operators, each found as a plain substring, byte for byte. A constant, read where
// it is needed.
struct OperatorList {
  static constexpr std::size_t kDefinition = 0;  // " <- "
  static constexpr std::size_t kBlock = 1;       // " <-|"
  static constexpr std::size_t kSeparator = 2;   // " -> "
  std::array<std::string_view, 3> entries{" <- ", " <-|", " -> "};
};
inline constexpr OperatorList kOperators{};

// Flag i: the line contains entry i somewhere.
using OperatorFlags = std::array<bool, 3>;
OperatorFlags detect_operators(std::string_view line);

// The byte span [start, end) of an operator's first occurrence.
struct OperatorSpan {
  std::size_t start = 0;
  std::size_t end = 0;
};
using OperatorSpans = std::array<std::optional<OperatorSpan>, 3>;
OperatorSpans find_operators(std::string_view text);

// ---- Known names ----

// The names a text defines, as views of the text: an open-addressing set of (hash, view)
// slots under a per-set random key, at most half full. The views must outlive the set; the
// texts of a parse (its copy of the program, its joined blocks) do.
class AddedNames {
 public:
  void add(std::string_view name);
  bool contains(std::string_view name) const {
    if (count_ == 0 || !filter_.may_contain(name)) return false;
    const std::uint64_t hash = siphash24(keys_, name);
    for (std::size_t at = hash & mask(); slots_[at].name.data() != nullptr;
         at = (at + 1) & mask()) {
      if (slots_[at].hash == hash && slots_[at].name == name) return true;
    }
    return false;
  }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::string_view name;  // a null view marks a free slot
  };
  std::size_t mask() const { return slots_.size() - 1; }
  void insert(std::uint64_t hash, std::string_view name);
  void grow();

  HashKeys keys_ = next_hash_keys();
  NameFilter filter_;
  std::vector<Slot> slots_;  // a power of two in size once anything was added
  std::size_t count_ = 0;
};

// The user-function names known at a point of the parse: the table's names, read in the table
// itself, and the names defined so far in the text. Only membership counts. Nothing of the
// table is copied, so a parse costs what its text costs, however many names the table holds.
class KnownNames {
 public:
  KnownNames() = default;
  explicit KnownNames(const FunctionTable& table) : table_(&table) {}
  // Viewed, not copied: `name` must outlive the set (see AddedNames).
  void add(std::string_view name) {
    if (!contains(name)) added_.add(name);
  }
  bool contains(std::string_view name) const {
    return added_.contains(name) || (table_ != nullptr && table_->contains(name));
  }

 private:
  const FunctionTable* table_ = nullptr;
  AddedNames added_;
};

// ---- Lines and statement texts ----

// The text cut at every line feed; a carriage return stays at the end of its line. There is
// always one line more than the text has line feeds.
std::vector<std::string_view> cut_lines(std::string_view text);
// Drops the lines that are empty after trimming white space; the others stay untrimmed.
void drop_blank_lines(std::vector<std::string_view>& lines);

// The statement texts of a program, in order. A single line is a view of the program text; a
// block's lines, joined by line feeds, are kept here.
class StatementTexts {
 public:
  void add_line(std::string_view line) { texts_.push_back(line); }
  void add_joined(std::string text) { texts_.push_back(joined_.emplace_front(std::move(text))); }
  std::span<const std::string_view> texts() const { return texts_; }

 private:
  // Stable addresses for the views in texts_, and no allocation for a text without blocks.
  std::forward_list<std::string> joined_;
  std::vector<std::string_view> texts_;
};

// Joins each block (a line with " <-|", the following lines with " -> " and the first line
// without one) into one statement text; every other line is a statement text by itself.
StatementTexts join_blocks(std::span<const std::string_view> lines);

// ---- Statements ----

std::vector<Statement> parse_statements(std::span<const std::string_view> texts, KnownNames& known);
// Adds the name of a definition of either kind to `known` before its code is tokenized.
Statement parse_statement(std::string_view text, KnownNames& known);

// The lines of a block from the text after its " <-|": cut at line feeds, trimmed, with the
// blank ones and those holding " <-|" skipped.
class BlockLines {
 public:
  explicit BlockLines(std::string_view rest) : rest_(rest) {}
  std::optional<std::string_view> next_block_line();

 private:
  std::optional<std::string_view> rest_;
};
bool lacks_block_marker(std::string_view trimmed_line);

// One Alternative per line, room made for all at once; `parse_alternatives` fills it.
Alternatives collect_alternatives(std::span<const std::string_view> lines, const KnownNames& known);
void parse_alternatives(std::span<const std::string_view> lines, const KnownNames& known,
                        Alternatives& alternatives);

// The tokens of each part of `line` cut at every " -> ", in order.
std::vector<TokenList> tokenize_parts(std::string_view line, const KnownNames& known);
// What is left of a block line to cut into parts; `done` once the last part is cut.
struct LineParts {
  std::string_view rest;
  bool done = false;
};
// Cuts the next part off `parts` (none left: nullopt) and tokenizes it.
std::optional<TokenList> next_tokenized_part(LineParts& parts, const KnownNames& known);

// ---- Word classification ----

// A word without its line feeds. It views the word when the word has none, so the common
// word costs no copy.
class StrippedWord {
 public:
  explicit StrippedWord(std::string_view word) : view_(word) {}
  explicit StrippedWord(std::string owned) : owned_(std::move(owned)), owns_(true) {}
  std::string_view view() const { return owns_ ? std::string_view(owned_) : view_; }
  std::string take() && { return owns_ ? std::move(owned_) : std::string(view_); }

 private:
  std::string_view view_;
  std::string owned_;
  bool owns_ = false;
};
StrippedWord strip_newlines(std::string_view word);

// The digit runs that a parameter pattern captured, as views of the stripped word. The
// patterns: range "(\d+)\.\.(\d+)", from "(\d+)\.\.", to "\.\.(\d+)", position "(\d+)", each
// searched unanchored, leftmost-first, with greedy runs of Unicode decimal digits.
struct DigitCaptures {
  std::string_view first;
  std::string_view second;  // the range pattern only
};
std::optional<DigitCaptures> match_range_pattern(std::string_view word);
std::optional<DigitCaptures> match_from_pattern(std::string_view word);
std::optional<DigitCaptures> match_to_pattern(std::string_view word);
std::optional<DigitCaptures> match_position_pattern(std::string_view word);

// The two numbers of a range match, in the order they stand; a run that is no unsigned
// 64-bit number fails the call, naming `word`.
std::pair<std::uint64_t, std::uint64_t> parse_range_bounds(const DigitCaptures& match,
                                                           std::string_view word);

// The characters [start, end) of `text` (Unicode scalar values, not bytes); empty when end is
// not above start; positions past the end stand for the end.
std::string_view substring_by_chars(std::string_view text, std::size_t start, std::size_t end);

// The four words that are bracket tokens.
struct BracketWords {
  static constexpr bool contains(std::string_view word) {
    return word.size() == 1 &&
           (word[0] == '(' || word[0] == ')' || word[0] == '{' || word[0] == '}');
  }
};

// One word of source text as one token: number, known name, parameter reference, quoted name,
// character, bracket, built-in name, or else a plain word, tested in this order. Fails for a
// quoted name that names no function and for a parameter number that does not convert.
Token classify_word(const KnownNames& known, std::string_view word);

// ---- Tokenizing ----

// The words of a piece: views split at every space (and only there), so there is one word
// more than spaces, empty words included; except that two neighbouring words that are each
// exactly "'" are the one word "' '", a character literal of the space.
std::vector<std::string_view> split_words(std::string_view text);

// One piece of code text as its folded TokenList.
TokenList tokenize_text(std::string_view text, const KnownNames& known);

// Appends one token per word to `target`, in word order; pieces of two or more words are
// classified on the worker pool. Of several failing words the leftmost's failure is raised.
void classify_words_parallel(std::span<const std::string_view> words, const KnownNames& known,
                             TokenList& target);

// A run of consecutive slots covered by a piece of the classification: its first slot, its
// number of slots and how many of them, from the first on, were written.
struct ClassifiedRun {
  std::size_t first = 0;
  std::size_t count = 0;
  std::size_t written = 0;
};
// The right run counts only when it starts right after the left run's last written slot.
ClassifiedRun join_classified_halves(const ClassifiedRun& left, const ClassifiedRun& right);

}  // namespace zunta
