// The whole-file content hash of a gzip source (XXH3-64), fed piece by piece.
#pragma once

#include <cstddef>
#include <cstdint>

struct XXH3_state_s;

namespace seqseek::hts {

class ContentHash {
 public:
  ContentHash();
  ~ContentHash();
  ContentHash(const ContentHash&) = delete;
  ContentHash& operator=(const ContentHash&) = delete;
  void update(const void* data, std::size_t n) noexcept;
  std::uint64_t digest() const noexcept;

 private:
  XXH3_state_s* state_;
};

}  // namespace seqseek::hts
