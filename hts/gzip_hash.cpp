/*
 * Feeds byte ranges in order into one heap-held XXH3-64 state, so the digest depends on the bytes
 * and not on how they were split.
 */
#include "hts/gzip_hash.hpp"

#include <xxhash.h>

#include <new>

namespace seqseek::hts {

ContentHash::ContentHash() : state_(XXH3_createState()) {
  if (!state_) throw std::bad_alloc();
  XXH3_64bits_reset(state_);
}

ContentHash::~ContentHash() { XXH3_freeState(state_); }

void ContentHash::update(const void* data, std::size_t n) noexcept {
  XXH3_64bits_update(state_, data, n);
}

std::uint64_t ContentHash::digest() const noexcept { return XXH3_64bits_digest(state_); }

}  // namespace seqseek::hts
