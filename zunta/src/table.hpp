// The function table: user-function names to their alternatives, under randomly keyed hashing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "token.hpp"

namespace zunta {

struct Alternative {
  TokenList condition;
  TokenList body;
};
using Alternatives = std::vector<Alternative>;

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

class FunctionTable {
 public:
  FunctionTable() : FunctionTable(next_hash_keys()) {}
  explicit FunctionTable(HashKeys keys) : hash_keys_(keys), entries_(0, KeyedStringHash{keys}) {}

  // Stores `alternatives` (non-empty, ending with the default) under `name`, discarding any
  // entry held under that name.
  void replace(std::string name, Alternatives alternatives);
  // The alternatives stored under `name`, or null.
  const Alternatives* lookup(std::string_view name) const;
  // Copies of all stored names, in no particular order.
  std::vector<std::string> names() const;
  std::size_t size() const { return entries_.size(); }
  HashKeys hash_keys() const { return hash_keys_; }

 private:
  HashKeys hash_keys_;
  std::unordered_map<std::string, Alternatives, KeyedStringHash, std::equal_to<>> entries_;
};

}  // namespace zunta
