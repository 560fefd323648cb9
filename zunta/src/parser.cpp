// The parser: a program text into statements. The lexer's passes run first; the result is cut
// into lines, each block's lines are joined, and every statement text is told apart (definition,
// block definition, expression) and its pieces of code tokenized in text order. Tokenizing
// splits a piece at spaces, classifies the words on the worker pool, and folds brace groups.
#include "parser.hpp"

#include <algorithm>
#include <cstring>

#include "failure.hpp"
#include "interrupt.hpp"
#include "lexer.hpp"
#include "limits.hpp"
#include "parser_internal.hpp"
#include "pool.hpp"
#include "stdlib.hpp"
#include "text.hpp"
#include "utils.hpp"

namespace zunta {

// ---- Operators ----

namespace {

// The first occurrence of an operator, searched by its second byte: the operators' '<' and '-'
// are much rarer in code than the space they begin with.
std::size_t find_operator(std::string_view text, std::string_view op) {
  for (std::size_t from = 1; from < text.size();) {
    const void* hit = std::memchr(text.data() + from, op[1], text.size() - from);
    if (hit == nullptr) return std::string_view::npos;
    const std::size_t second =
        static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    if (text.substr(second - 1, op.size()) == op) return second - 1;
    from = second + 1;
  }
  return std::string_view::npos;
}

}  // namespace

OperatorFlags detect_operators(std::string_view line) {
  OperatorFlags flags{};
  for (std::size_t i = 0; i < flags.size(); ++i) {
    flags[i] = find_operator(line, kOperators.entries[i]) != std::string_view::npos;
  }
  return flags;
}

OperatorSpans find_operators(std::string_view text) {
  OperatorSpans spans;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    std::size_t at = find_operator(text, kOperators.entries[i]);
    if (at != std::string_view::npos)
      spans[i] = OperatorSpan{at, at + kOperators.entries[i].size()};
  }
  return spans;
}

// ---- Known names ----

void AddedNames::add(std::string_view name) {
  // A null view marks a free slot; the empty name must not look like one.
  if (name.data() == nullptr) name = std::string_view("", 0);
  if ((count_ + 1) * 2 > slots_.size()) grow();
  filter_.add(name);
  insert(siphash24(keys_, name), name);
  ++count_;
}

void AddedNames::insert(std::uint64_t hash, std::string_view name) {
  std::size_t at = hash & mask();
  while (slots_[at].name.data() != nullptr) at = (at + 1) & mask();
  slots_[at] = Slot{hash, name};
}

void AddedNames::grow() {
  std::vector<Slot> old =
      std::exchange(slots_, std::vector<Slot>(std::max<std::size_t>(16, slots_.size() * 2)));
  for (const Slot& slot : old) {
    if (slot.name.data() != nullptr) insert(slot.hash, slot.name);
  }
}

// ---- Lines and statement texts ----

std::vector<std::string_view> cut_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  for (std::size_t start = 0;;) {
    std::size_t feed = text.find('\n', start);
    if (feed == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, feed - start));
    start = feed + 1;
  }
}

void drop_blank_lines(std::vector<std::string_view>& lines) {
  std::erase_if(lines, [](std::string_view line) { return trim_white_space(line).empty(); });
}

StatementTexts join_blocks(std::span<const std::string_view> lines) {
  StatementTexts texts;
  std::string pending;
  bool block_open = false;
  for (std::string_view line : lines) {
    const OperatorFlags flags = detect_operators(line);
    if (flags[OperatorList::kBlock] && !block_open) {
      pending = line;
      block_open = true;
    } else if (flags[OperatorList::kSeparator] && block_open) {
      pending += '\n';
      pending += line;
    } else if (block_open) {
      pending += '\n';
      pending += line;
      texts.add_joined(std::move(pending));
      pending.clear();
      block_open = false;
    } else {
      texts.add_line(line);
    }
  }
  // A block still open at the end of the text ends there.
  if (block_open) texts.add_joined(std::move(pending));
  return texts;
}

// ---- Statements ----

namespace {

Statement parse_definition(std::string_view text, const OperatorSpan& op, KnownNames& known) {
  const std::string_view name = text.substr(0, op.start);
  // Known before its body is tokenized, so that the body can call the function itself.
  known.add(name);
  TokenList body = tokenize_text(text.substr(op.end), known);
  return Statement{std::string(name), std::nullopt, std::move(body)};
}

Statement parse_block_definition(std::string_view text, const OperatorSpan& op, KnownNames& known) {
  const std::string_view name = text.substr(0, op.start);
  known.add(name);
  std::vector<std::string_view> lines;
  BlockLines reader(text.substr(op.end));
  while (std::optional<std::string_view> line = reader.next_block_line()) lines.push_back(*line);
  if (lines.empty()) {
    fail_missing_value("the block definition of '" + std::string(name) + "' has no default body");
  }
  std::span<const std::string_view> alternative_lines(lines.data(), lines.size() - 1);
  Alternatives alternatives = collect_alternatives(alternative_lines, known);
  TokenList body = tokenize_text(lines.back(), known);
  return Statement{std::string(name), std::move(alternatives), std::move(body)};
}

Statement parse_expression(std::string_view text, const KnownNames& known) {
  return Statement{std::nullopt, std::nullopt, tokenize_text(text, known)};
}

}  // namespace

std::vector<Statement> parse_statements(std::span<const std::string_view> texts,
                                        KnownNames& known) {
  std::vector<Statement> statements;
  statements.reserve(texts.size());
  for (std::string_view text : texts) {
    check_interrupt();
    statements.push_back(parse_statement(text, known));
  }
  return statements;
}

Statement parse_statement(std::string_view text, KnownNames& known) {
  const OperatorSpans spans = find_operators(text);
  const auto& definition = spans[OperatorList::kDefinition];
  const auto& block = spans[OperatorList::kBlock];
  const auto& separator = spans[OperatorList::kSeparator];
  if (definition && (block || separator)) return parse_expression(text, known);
  if (definition) return parse_definition(text, *definition, known);
  if (block) return parse_block_definition(text, *block, known);
  return parse_expression(text, known);
}

bool lacks_block_marker(std::string_view trimmed_line) {
  return trimmed_line.find(kOperators.entries[OperatorList::kBlock]) == std::string_view::npos;
}

std::optional<std::string_view> BlockLines::next_block_line() {
  while (rest_) {
    std::string_view piece = *rest_;
    std::size_t feed = piece.find('\n');
    if (feed == std::string_view::npos) {
      rest_.reset();
    } else {
      rest_ = piece.substr(feed + 1);
      piece = piece.substr(0, feed);
    }
    std::string_view trimmed = trim_white_space(piece);
    if (!trimmed.empty() && lacks_block_marker(trimmed)) return trimmed;
  }
  return std::nullopt;
}

Alternatives collect_alternatives(std::span<const std::string_view> lines,
                                  const KnownNames& known) {
  Alternatives alternatives;
  alternatives.reserve(lines.size());
  parse_alternatives(lines, known, alternatives);
  return alternatives;
}

void parse_alternatives(std::span<const std::string_view> lines, const KnownNames& known,
                        Alternatives& alternatives) {
  for (std::string_view line : lines) {
    check_interrupt();
    std::vector<TokenList> parts = tokenize_parts(line, known);
    if (parts.size() < 2) {
      fail_index_check(1, parts.size(),
                       "the parts of the block line '" + std::string(line) + "' cut at ' -> '");
    }
    // Parts after the body were tokenized (their failures count) and are dropped.
    alternatives.push_back(Alternative{std::move(parts[0]), std::move(parts[1])});
  }
}

std::vector<TokenList> tokenize_parts(std::string_view line, const KnownNames& known) {
  std::vector<TokenList> parts;
  LineParts rest{line};
  while (std::optional<TokenList> part = next_tokenized_part(rest, known)) {
    parts.push_back(std::move(*part));
  }
  return parts;
}

std::optional<TokenList> next_tokenized_part(LineParts& parts, const KnownNames& known) {
  if (parts.done) return std::nullopt;
  std::string_view part = parts.rest;
  const std::string_view separator = kOperators.entries[OperatorList::kSeparator];
  std::size_t at = part.find(separator);
  if (at == std::string_view::npos) {
    parts.done = true;
  } else {
    parts.rest = part.substr(at + separator.size());
    part = part.substr(0, at);
  }
  return tokenize_text(part, known);
}

std::vector<Statement> parse_program(const FunctionTable& table, std::string_view text) {
  const std::string program =
      rewrite_keywords(rewrite_string_literals(space_brackets(std::string(text))));
  KnownNames known(table);
  if (program.find('\n') == std::string::npos) {
    // A single line is one statement text, a block or not, unless it is blank.
    if (trim_white_space(program).empty()) return {};
    const std::string_view line = program;
    return parse_statements(std::span(&line, 1), known);
  }
  std::vector<std::string_view> lines = cut_lines(program);
  drop_blank_lines(lines);
  const StatementTexts texts = join_blocks(lines);
  return parse_statements(texts.texts(), known);
}

// ---- Word classification ----

StrippedWord strip_newlines(std::string_view word) {
  // Words are short: a plain loop beats a library search here.
  if (std::none_of(word.begin(), word.end(), [](char c) { return c == '\n'; })) {
    return StrippedWord(word);
  }
  std::string stripped;
  stripped.reserve(word.size());
  for (char c : word) {
    if (c != '\n') stripped += c;
  }
  return StrippedWord(std::move(stripped));
}

namespace {

// The end of the run of decimal digits (Unicode Nd) that begins at `at`; `at` when none does.
std::size_t digit_run_end(std::string_view word, std::size_t at) {
  while (at < word.size()) {
    Utf8Char c = decode_utf8(word, at);
    bool digit = c.code_point < 0x80 ? (c.code_point >= '0' && c.code_point <= '9')
                                     : is_decimal_digit(c.code_point);
    if (!digit) break;
    at += c.length;
  }
  return at;
}

std::size_t next_char(std::string_view word, std::size_t at) {
  return at + decode_utf8(word, at).length;
}

// The leftmost digit run, from `at` on, that `follows` accepts (given the run's end). A match
// starting inside a run ends where the run ends, so only run starts need trying.
template <typename Follows>
std::optional<DigitCaptures> first_digit_run(std::string_view word, Follows follows) {
  for (std::size_t at = 0; at < word.size();) {
    std::size_t end = digit_run_end(word, at);
    if (end == at) {
      at = next_char(word, at);
      continue;
    }
    if (std::optional<std::string_view> second = follows(end)) {
      return DigitCaptures{word.substr(at, end - at), *second};
    }
    at = end;
  }
  return std::nullopt;
}

bool has_two_stops_at(std::string_view word, std::size_t at) {
  return word.substr(at, 2) == "..";
}

}  // namespace

std::optional<DigitCaptures> match_range_pattern(std::string_view word) {
  return first_digit_run(word, [word](std::size_t end) -> std::optional<std::string_view> {
    if (!has_two_stops_at(word, end)) return std::nullopt;
    std::size_t second_end = digit_run_end(word, end + 2);
    if (second_end == end + 2) return std::nullopt;
    return word.substr(end + 2, second_end - end - 2);
  });
}

std::optional<DigitCaptures> match_from_pattern(std::string_view word) {
  return first_digit_run(word, [word](std::size_t end) -> std::optional<std::string_view> {
    if (!has_two_stops_at(word, end)) return std::nullopt;
    return std::string_view{};
  });
}

std::optional<DigitCaptures> match_to_pattern(std::string_view word) {
  for (std::size_t at = word.find(".."); at != std::string_view::npos;
       at = word.find("..", at + 1)) {
    std::size_t end = digit_run_end(word, at + 2);
    if (end > at + 2) return DigitCaptures{word.substr(at + 2, end - at - 2), {}};
  }
  return std::nullopt;
}

std::optional<DigitCaptures> match_position_pattern(std::string_view word) {
  return first_digit_run(
      word, [](std::size_t) -> std::optional<std::string_view> { return std::string_view{}; });
}

namespace {

std::uint64_t parameter_number(std::string_view digits, std::string_view word) {
  std::optional<std::uint64_t> number = parse_u64(digits);
  if (!number) {
    fail_number_too_large(digits, "the parameter reference '" + std::string(word) + "'");
  }
  return *number;
}

}  // namespace

std::pair<std::uint64_t, std::uint64_t> parse_range_bounds(const DigitCaptures& match,
                                                           std::string_view word) {
  std::uint64_t first = parameter_number(match.first, word);
  std::uint64_t second = parameter_number(match.second, word);
  return {first, second};
}

std::string_view substring_by_chars(std::string_view text, std::size_t start, std::size_t end) {
  if (end <= start) return {};
  std::size_t at = 0;
  std::size_t index = 0;
  for (; index < start && at < text.size(); ++index) at = next_char(text, at);
  const std::size_t from = at;
  for (; index < end && at < text.size(); ++index) at = next_char(text, at);
  return text.substr(from, at - from);
}

namespace {

Token classify_parameter(std::string_view word) {
  if (std::optional<DigitCaptures> m = match_range_pattern(word)) {
    auto [first, second] = parse_range_bounds(*m, word);
    return Token::parameter(ParameterRange::full(second, first));
  }
  if (std::optional<DigitCaptures> m = match_from_pattern(word)) {
    return Token::parameter(ParameterRange::from(parameter_number(m->first, word)));
  }
  if (std::optional<DigitCaptures> m = match_to_pattern(word)) {
    return Token::parameter(ParameterRange::to(parameter_number(m->first, word)));
  }
  if (std::optional<DigitCaptures> m = match_position_pattern(word)) {
    std::uint64_t position = parameter_number(m->first, word);
    return Token::parameter(ParameterRange::full(position, position));
  }
  return Token::atom(std::string(word));
}

Token classify_quoted_name(const KnownNames& known, std::string_view word) {
  std::string_view name = substring_by_chars(word, 1, count_chars(word) - 1);
  if (known.contains(name)) return Token::container_literal(std::string(name));
  if (std::optional<BuiltinFunction> fn = lookup_builtin(name)) return Token::function_literal(*fn);
  fail("Unknown function: " + std::string(name));
}

// The character of a literal 'c': one Unicode scalar value between two single quotes.
std::optional<char32_t> character_literal(std::string_view word) {
  if (word.size() < 3 || word.front() != '\'' || word.back() != '\'') return std::nullopt;
  std::string_view middle = word.substr(1, word.size() - 2);
  Utf8Char c = decode_utf8(middle, 0);
  if (c.length != middle.size()) return std::nullopt;
  // An invalid byte decodes as U+FFFD of one byte; the character itself takes three.
  if (c.code_point == 0xFFFD && c.length != 3) return std::nullopt;
  return c.code_point;
}

// Every number form begins with a digit, a sign, a point or the i or n of inf and nan: the
// other words need not be read as numbers at all.
bool could_be_number(std::string_view word) {
  if (word.empty()) return false;
  switch (word.front()) {
    case '+':
    case '-':
    case '.':
    case 'i':
    case 'I':
    case 'n':
    case 'N':
      return true;
    default:
      return word.front() >= '0' && word.front() <= '9';
  }
}

}  // namespace

Token classify_word(const KnownNames& known, std::string_view word) {
  if (could_be_number(word)) {
    if (std::optional<double> number = parse_number(word)) return Token::value(*number);
  }
  StrippedWord stripped = strip_newlines(word);
  const std::string_view s = stripped.view();
  if (known.contains(s)) return Token::container(std::move(stripped).take());
  if (s.size() >= 2 && s.front() == '$') return classify_parameter(s);
  if (s.size() >= 3 && s.front() == '`' && s.back() == '`') return classify_quoted_name(known, s);
  if (std::optional<char32_t> c = character_literal(s)) return Token::character(*c);
  if (BracketWords::contains(s)) return Token::special(s.front());
  if (std::optional<BuiltinFunction> fn = lookup_builtin(s)) return Token::function(*fn);
  return Token::atom(std::string(word));
}

// ---- Tokenizing ----

namespace {

void split_words_into(std::string_view text, std::vector<std::string_view>& words) {
  words.clear();
  words.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), ' ')) + 1);
  auto add = [&words](std::string_view word) {
    if (word == "'" && !words.empty() && words.back() == "'") {
      // The two halves of ' ' stand one space apart in the text: view them as one word.
      words.back() = std::string_view(words.back().data(), 3);
    } else {
      words.push_back(word);
    }
  };
  std::size_t start = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != ' ') continue;
    add(text.substr(start, at - start));
    start = at + 1;
  }
  add(text.substr(start));
}

}  // namespace

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  split_words_into(text, words);
  return words;
}

TokenList tokenize_text(std::string_view text, const KnownNames& known) {
  // Kept per thread so that a piece costs no allocation for its word list; a list grown past
  // kKeptWordCapacity by a huge piece is given back afterwards.
  thread_local std::vector<std::string_view> words;
  split_words_into(text, words);
  struct GiveBack {
    std::vector<std::string_view>& words;
    ~GiveBack() {
      if (words.capacity() > kKeptWordCapacity) std::vector<std::string_view>().swap(words);
    }
  } give_back{words};
  TokenList classified;
  classify_words_parallel(words, known, classified);
  // Without a "{" folding finds nothing and returns the list as it is: spare it the pass.
  bool has_brace = std::any_of(classified.begin(), classified.end(),
                               [](const Token& t) { return t.is_bracket('{'); });
  return has_brace ? group_braces(std::move(classified)) : classified;
}

ClassifiedRun join_classified_halves(const ClassifiedRun& left, const ClassifiedRun& right) {
  if (right.first == left.first + left.written) {
    return {left.first, left.count + right.count, left.written + right.written};
  }
  return left;
}

namespace {

// Classifies words [first, last) in order into their slots. A failing word ends the leaf and
// its failure leaves with it, its report already written; the pool carries it to the caller.
ClassifiedRun classify_leaf_words(std::span<const std::string_view> words, const KnownNames& known,
                                  std::span<Token> slots, std::size_t first, std::size_t last) {
  for (std::size_t i = first; i < last; ++i) slots[i] = classify_word(known, words[i]);
  return {first, last - first, last - first};
}

// The pool hands out pieces of kLeafWords words (the last may be shorter): a piece this size is
// classified whole by the thread that takes it, since handing fewer words to another worker
// costs more than classifying them.
void collect_classified_tokens(std::span<const std::string_view> words, const KnownNames& known,
                               TokenList& target) {
  const std::size_t base = target.size();
  target.resize(base + words.size());
  // Reached from here on only through `slots`, which no one resizes until the map is over.
  const std::span<Token> slots(target.data() + base, words.size());
  const std::size_t leaf_count = (words.size() + kLeafWords - 1) / kLeafWords;
  std::vector<ClassifiedRun> leaves;
  try {
    leaves.resize(std::max<std::size_t>(leaf_count, 1));
    if (words.size() < 2) {
      leaves[0] = classify_leaf_words(words, known, slots, 0, words.size());
    } else {
      auto classify_leaf = [&](std::size_t leaf) {
        const std::size_t first = leaf * kLeafWords;
        const std::size_t last = std::min(first + kLeafWords, words.size());
        leaves[leaf] = classify_leaf_words(words, known, slots, first, last);
      };
      // Of several failing leaves the pool raises the leftmost's, so the leftmost failing
      // word's.
      worker_pool().run(leaf_count, classify_leaf);
    }
  } catch (...) {
    target.resize(base);
    throw;
  }
  ClassifiedRun run = leaves[0];
  for (std::size_t leaf = 1; leaf < leaves.size(); ++leaf) {
    run = join_classified_halves(run, leaves[leaf]);
  }
  if (run.written != words.size()) {
    target.resize(base);
    fail("expected " + std::to_string(words.size()) + " total writes, but got " +
         std::to_string(run.written));
  }
}

}  // namespace

void classify_words_parallel(std::span<const std::string_view> words, const KnownNames& known,
                             TokenList& target) {
  worker_count();  // the first tokenizing of the process starts the pool, even for one word
  collect_classified_tokens(words, known, target);
}

}  // namespace zunta
