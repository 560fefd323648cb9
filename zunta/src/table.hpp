// The function table: user-function names to their alternatives, the whole of what a State
// keeps between runs. Its hashing, like that of every hashed set of the core, is SipHash under
// random keys. A parse reads the table's names in place (through `contains`) while the workers
// classify words; only a definition that runs changes it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "limits.hpp"
#include "token.hpp"

namespace zunta {

struct Alternative {
  TokenList condition;
  TokenList body;
};
using Alternatives = std::vector<Alternative>;

// What the evaluator compiles of a function's alternatives (plan.hpp).
struct FunctionPlan;

struct HashKeys {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
};

// SipHash-2-4 of `data` under the 128-bit key (k0, k1), keys read little-endian as in the paper.
std::uint64_t siphash24(HashKeys keys, std::string_view data);
std::uint64_t siphash24(HashKeys keys, std::uint64_t value);

// The calling thread's current key pair (seeded once per thread from getrandom); its first key
// is advanced by one for the next call.
HashKeys next_hash_keys();

struct KeyedStringHash {
  using is_transparent = void;
  HashKeys keys;
  std::size_t operator()(std::string_view s) const { return siphash24(keys, s); }
};

struct KeyedIndexHash {
  HashKeys keys;
  std::size_t operator()(std::uint64_t v) const { return siphash24(keys, v); }
};

// A first test of name membership that needs no hashing: one bit per mix of a name's length
// and end bytes. A clear bit means no name of the set has that mix; a set bit means maybe. Most
// words of a program are no name, and most of them are turned away here.
class NameFilter {
 public:
  void add(std::string_view name) {
    bits_[bit_of(name) / 64] |= std::uint64_t{1} << (bit_of(name) % 64);
  }
  bool may_contain(std::string_view name) const {
    const std::size_t bit = bit_of(name);
    return (bits_[bit / 64] >> (bit % 64)) & 1u;
  }

 private:
  static constexpr std::size_t kBits = kNameFilterBits;
  static std::size_t bit_of(std::string_view name) {
    if (name.empty()) return 0;
    auto first = static_cast<unsigned char>(name.front());
    auto last = static_cast<unsigned char>(name.back());
    std::size_t mixed = (name.size() * 0x9E37u) ^ (first * 0x85EBu) ^ (last * 0xC2B2u);
    return (mixed ^ (mixed >> 12)) % kBits;
  }

  std::array<std::uint64_t, kBits / 64> bits_{};
};

class FunctionTable {
 public:
  // A function's alternatives, and their plan once an evaluation has compiled it: it is kept
  // until the entry is replaced. Plans are the evaluator's cache, so a table is evaluated by
  // one thread at a time.
  struct Entry {
    Alternatives alternatives;
    mutable std::shared_ptr<FunctionPlan> plan;
  };

  FunctionTable() : FunctionTable(next_hash_keys()) {}
  explicit FunctionTable(HashKeys keys) : hash_keys_(keys), entries_(0, KeyedStringHash{keys}) {}
  // Plans refer to each other within one table: a table moves, but is not copied.
  FunctionTable(const FunctionTable&) = delete;
  FunctionTable& operator=(const FunctionTable&) = delete;
  FunctionTable(FunctionTable&&) = default;
  FunctionTable& operator=(FunctionTable&&) = default;

  // Stores `alternatives` (non-empty, ending with the default) under `name`, discarding any
  // entry held under that name.
  void replace(std::string name, Alternatives alternatives);
  // The alternatives stored under `name`, or null.
  const Alternatives* lookup(std::string_view name) const;
  // The entry stored under `name`, or null.
  const Entry* find(std::string_view name) const;
  // Changes at every replace: plans compiled before may refer to entries that are gone.
  std::uint64_t generation() const { return generation_; }
  // Whether a function is stored under `name`. Safe from many threads at once while nothing
  // changes the table, as during a parse.
  bool contains(std::string_view name) const {
    return filter_.may_contain(name) && entries_.find(name) != entries_.end();
  }
  // Copies of all stored names, in no particular order.
  std::vector<std::string> names() const;
  std::size_t size() const { return entries_.size(); }
  HashKeys hash_keys() const { return hash_keys_; }

 private:
  HashKeys hash_keys_;
  NameFilter filter_;  // of every name stored; names are never removed, so it never clears
  std::unordered_map<std::string, Entry, KeyedStringHash, std::equal_to<>> entries_;
  std::uint64_t generation_ = 0;
};

}  // namespace zunta
