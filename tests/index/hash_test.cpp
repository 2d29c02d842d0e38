// The lookup table's hash is stored in sidecar files: its values must stay those of the plain
// definition below, whatever the key's length and where it lies in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "index/hash.hpp"

namespace seqseek::test {
namespace {

// Mixes the length into the seed, then whole 8-byte words, then the remaining 0 to 7 bytes.
// Without the length, "a" and "a" followed by a zero byte would share the tail 0x61 and hash
// alike.
std::uint64_t plainHash(std::string_view bytes, std::uint64_t seed) {
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
  std::uint64_t h = seed ^ (bytes.size() * kMul);
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * kMul;
    h ^= h >> 29;
  }
  std::uint64_t tail = 0;
  // The cast to unsigned char keeps bytes of 0x80 and above from spreading their sign over the
  // higher bytes of the tail.
  for (std::size_t k = 0; k < n; ++k)
    tail |= std::uint64_t{static_cast<unsigned char>(p[k])} << (8 * k);
  h = (h ^ tail) * kMul;
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93ull;
  h ^= h >> 32;
  return h;
}

TEST(Hash, EveryLengthAndPlaceHashesAsThePlainDefinition) {
  std::mt19937_64 rng(5);
  std::string bytes(96, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  // Eight successive starts cover each alignment to an 8-byte word.
  for (std::size_t at = 0; at < 8; ++at)
    for (std::size_t n = 0; at + n <= bytes.size(); ++n)
      for (std::uint64_t seed : {std::uint64_t{0}, std::uint64_t{12345}})
        ASSERT_EQ(index::hashBytes({bytes.data() + at, n}, seed),
                  plainHash({bytes.data() + at, n}, seed))
            << "length " << n << " at " << at;
}

TEST(Hash, AStreamInPiecesHashesAsTheWhole) {
  std::mt19937_64 rng(7);
  std::string bytes(300, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  for (std::size_t n : {0, 3, 8, 13, 64, 299})
    for (std::size_t piece : {1, 3, 8, 11, 100}) {
      // The total length is given up front because it goes into the starting value.
      index::HashStream hash(n, 42);
      // Pieces of 3 and 11 split words between updates; for n = 0 there is no update at all.
      for (std::size_t at = 0; at < n; at += piece)
        hash.update(bytes.data() + at, std::min(piece, n - at));
      EXPECT_EQ(hash.finish(), index::hashBytes({bytes.data(), n}, 42)) << n << " " << piece;
    }
}

// Fixed numbers catch a change made to the hash and plainHash alike, which would leave existing
// sidecars unreadable by key.
TEST(Hash, ValuesThatSidecarsHoldStayTheSame) {
  const struct {
    const char* key;
    std::uint64_t hash;
  } cases[] = {
      {"", 0x0000000000000000ull},          {"a", 0xb1cdf7e284932025ull},
      {"read1", 0x02e263e24844da59ull},     {"chr1", 0xddf4fd576457f494ull},
      {"read12345", 0xfab89a5d8895c595ull}, {"A00123:8:H3:1:1101:1000:1000", 0xe5685d9441984f97ull},
  };
  for (const auto& c : cases) EXPECT_EQ(index::hashBytes(c.key), c.hash) << c.key;
}

}  // namespace
}  // namespace seqseek::test
