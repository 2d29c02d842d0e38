// The 64-bit hash of the lookup table and of the fingerprints. Its values are stored in sidecar
// files, so it must never change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

namespace seqseek::index {

namespace hashing {

inline constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;

inline std::uint64_t start(std::size_t size, std::uint64_t seed) { return seed ^ (size * kMul); }

inline std::uint64_t step(std::uint64_t h, const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  h = (h ^ w) * kMul;
  return h ^ (h >> 29);
}

// The last n bytes (fewer than 8) of a text of `size` bytes ending at p + n, as a little-endian
// number, read without a byte-wise copy: from the 8 bytes that end the text when it has them,
// else from loads that may overlap.
inline std::uint64_t finish(std::uint64_t h, const char* p, std::size_t n, std::size_t size) {
  std::uint64_t tail = 0;
  if (n > 0 && size >= 8) {
    std::memcpy(&tail, p + n - 8, 8);
    tail >>= 8 * (8 - n);
  } else if (n >= 4) {
    std::uint32_t low, high;
    std::memcpy(&low, p, 4);
    std::memcpy(&high, p + n - 4, 4);
    tail = low | (std::uint64_t{high} << (8 * (n - 4)));
  } else if (n > 0) {
    const auto byte = [p](std::size_t k) {
      return std::uint64_t{static_cast<unsigned char>(p[k])};
    };
    tail = byte(0) | byte(n / 2) << (8 * (n / 2)) | byte(n - 1) << (8 * (n - 1));
  }
  h = (h ^ tail) * kMul;
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93ull;
  h ^= h >> 32;
  return h;
}

}  // namespace hashing

inline std::uint64_t hashBytes(std::string_view bytes, std::uint64_t seed = 0) {
  std::uint64_t h = hashing::start(bytes.size(), seed);
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  for (; n >= 8; p += 8, n -= 8) h = hashing::step(h, p);
  return hashing::finish(h, p, n, bytes.size());
}

// hashBytes of a text of `size` bytes fed in pieces, for a text read a piece at a time.
class HashStream {
 public:
  HashStream(std::size_t size, std::uint64_t seed) : h_(hashing::start(size, seed)) {}
  void update(const char* p, std::size_t n) {
    while (n > 0 && (held_ > 0 || n < 8)) {  // complete the word begun in the last piece
      word_[held_++] = *p++;
      --n;
      if (held_ == 8) {
        h_ = hashing::step(h_, word_);
        held_ = 0;
      }
    }
    for (; n >= 8; p += 8, n -= 8) h_ = hashing::step(h_, p);
    for (; n > 0; --n) word_[held_++] = *p++;
  }
  std::uint64_t finish() const {
    char tail[8] = {};
    std::memcpy(tail, word_, held_);
    return hashing::finish(h_, tail, held_, held_);
  }

 private:
  std::uint64_t h_;
  char word_[8] = {};
  std::size_t held_ = 0;
};

}  // namespace seqseek::index
