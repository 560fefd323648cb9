// The reference evaluator: the language's evaluation steps written out one for one. It
// rescans the whole list at every step and copies every argument span, so it is slow by
// design; it is the oracle that `evaluate` (evaluator.hpp) is held against in the tests, the
// fuzzer and the benchmarks, and is not part of the Python module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include "evaluator.hpp"
#include "table.hpp"
#include "token.hpp"
#include "utils.hpp"

namespace zunta {

// Counts steps, nesting depth and list sizes at the same points as `evaluate`.
TokenList evaluate_reference(const FunctionTable& table, TokenList tokens);

// Carries out one call the way the reference evaluator does: the callee's arguments are
// list[start, end), the called token list[end], and `arguments` is a copy of those tokens.
// Conditions of user functions are evaluated with `evaluate_reference`.
void apply_function(const FunctionTable& table, TokenList& list, CalleeTarget target,
                    std::size_t start, std::size_t end, TokenList arguments);

// The scan of a user call's tried tokens for the argument positions its references consume:
// only Parameter tokens standing at the top level count, and each position is yielded once.
struct PositionScan {
  std::span<const Token> tried;
  std::size_t cursor = 0;   // next tried token to look at
  std::uint64_t count = 0;  // number of arguments
  // Positions of the reference being read that are still to come, [next, last], all below
  // `count`; empty when next > last.
  std::uint64_t next = 1;
  std::uint64_t last = 0;
  // The first named position at or beyond `count`, the one a call fails on. Such positions are
  // noted, never enumerated, so a range reaching 2^64 - 1 costs no more than its in-range part.
  std::optional<std::uint64_t> first_beyond;
  // Keyed afresh for every scan, like every hashed set of the core.
  std::unordered_set<std::uint64_t, KeyedIndexHash> yielded{0, KeyedIndexHash{next_hash_keys()}};
};

// A fresh scan of `tried` for a call with `count` arguments, with nothing yielded yet.
PositionScan dedup_parameter_indices(std::span<const Token> tried, std::uint64_t count);
// The next position below the argument count that the scan has not yielded before, or none
// when the tried tokens are used up.
std::optional<std::uint64_t> next_consumed_index(PositionScan& scan);
// Runs the scan to its end and gives the list index, start + (count - 1 - position), of each
// position yielded, in the order yielded.
std::vector<std::size_t> collect_consumed_slots(PositionScan& scan, std::size_t start);

}  // namespace zunta
