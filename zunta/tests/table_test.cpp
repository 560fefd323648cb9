// The function table and its hashing: SipHash against the reference vectors, keys per table
// and per thread, replacing, looking up and listing names.
#include "table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace zunta {
namespace {

// The key of the reference vectors: bytes 00..0f, read little-endian.
constexpr HashKeys kReferenceKeys{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};

std::string counting_bytes(std::size_t length) {
  std::string bytes;
  for (std::size_t i = 0; i < length; ++i) bytes += static_cast<char>(i);
  return bytes;
}

TEST(TableTest, SipHashMatchesTheReferenceVectors) {
  EXPECT_EQ(siphash24(kReferenceKeys, counting_bytes(15)), 0xa129ca6149be45e5ULL);
  EXPECT_EQ(siphash24(kReferenceKeys, counting_bytes(0)), 0x726fdb47dd0e0e31ULL);
}

TEST(TableTest, SipHashOfANumberHashesItsLittleEndianBytes) {
  for (std::uint64_t value : {0ULL, 1ULL, 0x0706050403020100ULL, ~0ULL}) {
    std::string bytes;
    for (int i = 0; i < 8; ++i) bytes += static_cast<char>(value >> (8 * i));
    EXPECT_EQ(siphash24(kReferenceKeys, value), siphash24(kReferenceKeys, bytes)) << value;
  }
}

TEST(TableTest, SipHashDependsOnKeyAndEveryByte) {
  const std::string message = counting_bytes(15);
  const std::uint64_t reference = siphash24(kReferenceKeys, message);
  EXPECT_NE(siphash24({kReferenceKeys.k0 + 1, kReferenceKeys.k1}, message), reference);
  EXPECT_NE(siphash24({kReferenceKeys.k0, kReferenceKeys.k1 + 1}, message), reference);
  for (std::size_t i = 0; i < message.size(); ++i) {
    std::string changed = message;
    changed[i] ^= 1;
    EXPECT_NE(siphash24(kReferenceKeys, changed), reference) << "byte " << i;
  }
  // The length is hashed too: a trailing NUL changes the hash.
  EXPECT_NE(siphash24(kReferenceKeys, message + std::string(1, '\0')), reference);
}

TEST(TableTest, EachTableOfAThreadGetsTheNextFirstKey) {
  HashKeys first = next_hash_keys();
  HashKeys second = next_hash_keys();
  EXPECT_EQ(second.k0, first.k0 + 1);
  EXPECT_EQ(second.k1, first.k1);

  FunctionTable a, b;
  EXPECT_EQ(b.hash_keys().k0, a.hash_keys().k0 + 1);
  EXPECT_EQ(a.hash_keys().k1, first.k1);
  EXPECT_EQ(FunctionTable(kReferenceKeys).hash_keys().k0, kReferenceKeys.k0);
}

TEST(TableTest, ThreadsSeedTheirOwnKeys) {
  HashKeys here = next_hash_keys();
  HashKeys there;
  std::thread([&] { there = next_hash_keys(); }).join();
  // Independent 128-bit random seeds; equality would mean the seeding is shared.
  EXPECT_FALSE(here.k0 == there.k0 && here.k1 == there.k1);
  EXPECT_NE(here.k1, there.k1);
}

Alternatives single_body(double number) {
  return {Alternative{{Token::value(1)}, {Token::value(number)}}};
}

double body_number(const Alternatives* alternatives) {
  return alternatives->back().body.at(0).number();
}

TEST(TableTest, ReplaceLookupAndNames) {
  FunctionTable table;
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(table.lookup("f"), nullptr);
  EXPECT_TRUE(table.names().empty());

  table.replace("f", single_body(1));
  table.replace("", single_body(2));  // an empty name is a name like any other
  table.replace("F", single_body(3));
  Alternatives two = {Alternative{{Token::atom("c")}, {Token::value(4)}},
                      Alternative{{Token::value(1)}, {Token::value(5)}}};
  table.replace("g\xC3\xA9", two);

  ASSERT_NE(table.lookup("f"), nullptr);
  EXPECT_EQ(body_number(table.lookup("f")), 1);
  EXPECT_EQ(body_number(table.lookup("")), 2);
  EXPECT_EQ(body_number(table.lookup("F")), 3);
  ASSERT_EQ(table.lookup("g\xC3\xA9")->size(), 2u);
  EXPECT_EQ(table.lookup("g\xC3\xA9")->front().body.at(0).number(), 4);
  for (std::string_view missing : {"f ", "ff", "g", "ge\xCC\x81", "G\xC3\xA9"}) {
    EXPECT_EQ(table.lookup(missing), nullptr) << missing;
    EXPECT_FALSE(table.contains(missing)) << missing;
  }
  for (std::string_view present : {"f", "", "F", "g\xC3\xA9"}) {
    EXPECT_TRUE(table.contains(present)) << present;
  }

  // Replacing discards every alternative held before.
  table.replace("g\xC3\xA9", single_body(6));
  ASSERT_EQ(table.lookup("g\xC3\xA9")->size(), 1u);
  EXPECT_EQ(body_number(table.lookup("g\xC3\xA9")), 6);

  std::vector<std::string> names = table.names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"", "F", "f", "g\xC3\xA9"}));
  EXPECT_EQ(table.size(), 4u);
}

TEST(TableTest, ManyNamesUnderDifferentKeys) {
  // The same names under two keys: lookups agree whatever the hashing.
  FunctionTable a(kReferenceKeys), b({~0ULL, 12345});
  for (int i = 0; i < 500; ++i) {
    a.replace("n" + std::to_string(i), single_body(i));
    b.replace("n" + std::to_string(i), single_body(i));
  }
  for (int i = 0; i < 500; ++i) {
    std::string name = "n" + std::to_string(i);
    EXPECT_EQ(body_number(a.lookup(name)), i);
    EXPECT_EQ(body_number(b.lookup(name)), i);
    EXPECT_TRUE(a.contains(name) && b.contains(name)) << name;
    // n600 to n999: the same length and end bytes as n100 to n499, so only the lookup itself
    // can say no.
    if (i >= 100) {
      const std::string missing = "n" + std::to_string(i + 500);
      EXPECT_FALSE(a.contains(missing) || b.contains(missing)) << missing;
    }
  }
  EXPECT_FALSE(a.contains("n500") || b.contains("n500"));
  EXPECT_EQ(a.names().size(), 500u);
}

}  // namespace
}  // namespace zunta
