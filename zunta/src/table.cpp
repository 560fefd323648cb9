// The function table and the keyed hashing that every hashed set of the core uses: SipHash-2-4,
// with keys drawn from the OS per thread and advanced for every new table.
#include "table.hpp"

#include <errno.h>
#include <sys/random.h>

#include <bit>
#include <random>

namespace zunta {

namespace {

std::uint64_t load_le64(const unsigned char* bytes) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  explicit SipState(HashKeys keys)
      : v0(keys.k0 ^ 0x736f6d6570736575ULL),
        v1(keys.k1 ^ 0x646f72616e646f6dULL),
        v2(keys.k0 ^ 0x6c7967656e657261ULL),
        v3(keys.k1 ^ 0x7465646279746573ULL) {}

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void absorb(std::uint64_t m) {
    v3 ^= m;
    round();
    round();
    v0 ^= m;
  }

  std::uint64_t finish() {
    v2 ^= 0xff;
    for (int i = 0; i < 4; ++i) round();
    return v0 ^ v1 ^ v2 ^ v3;
  }
};

// The OS random source; std::random_device only if getrandom is unavailable.
HashKeys random_keys() {
  unsigned char bytes[16];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      std::random_device device;
      for (; filled < sizeof bytes; ++filled) bytes[filled] = static_cast<unsigned char>(device());
    }
  }
  return {load_le64(bytes), load_le64(bytes + 8)};
}

}  // namespace

std::uint64_t siphash24(HashKeys keys, std::string_view data) {
  SipState state(keys);
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t whole = data.size() / 8 * 8;
  for (std::size_t at = 0; at < whole; at += 8) state.absorb(load_le64(bytes + at));

  // The last block: the remaining bytes, with the length's low byte on top.
  std::uint64_t last = static_cast<std::uint64_t>(data.size() & 0xff) << 56;
  for (std::size_t i = whole; i < data.size(); ++i) {
    last |= static_cast<std::uint64_t>(bytes[i]) << (8 * (i - whole));
  }
  state.absorb(last);
  return state.finish();
}

std::uint64_t siphash24(HashKeys keys, std::uint64_t value) {
  // Exactly the 8 little-endian bytes of the value, as the byte form would hash them.
  SipState state(keys);
  state.absorb(value);
  state.absorb(std::uint64_t{8} << 56);
  return state.finish();
}

HashKeys next_hash_keys() {
  thread_local HashKeys current = random_keys();
  HashKeys keys = current;
  ++current.k0;
  return keys;
}

void FunctionTable::replace(std::string name, Alternatives alternatives) {
  filter_.add(name);
  entries_.insert_or_assign(std::move(name), Entry{std::move(alternatives), nullptr});
  ++generation_;
}

const FunctionTable::Entry* FunctionTable::find(std::string_view name) const {
  auto found = entries_.find(name);
  return found == entries_.end() ? nullptr : &found->second;
}

const Alternatives* FunctionTable::lookup(std::string_view name) const {
  const Entry* entry = find(name);
  return entry == nullptr ? nullptr : &entry->alternatives;
}

std::vector<std::string> FunctionTable::names() const {
  std::vector<std::string> names;
  names.reserve(entries_.size());
  for (const auto& entry : entries_) names.push_back(entry.first);
  return names;
}

}  // namespace zunta
