/*
 * Splits a streamed name at kNameKept: earlier bytes are copied and later ones only feed an
 * incremental XXH3 hash, so the key does not depend on how the name was cut into pieces.
 */
#include "common/name_key.hpp"

#include <algorithm>

// Compiled into this file alone, so that nothing needs the xxHash library at run time.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace seqseek {

struct NameKeyBuilder::RestHash {
  XXH3_state_t state;
};

NameKeyBuilder::NameKeyBuilder() = default;
NameKeyBuilder::~NameKeyBuilder() = default;

void NameKeyBuilder::start() {
  key_.kept.clear();
  key_.length = 0;
  key_.restHash = 0;
  hashing_ = false;
}

void NameKeyBuilder::append(std::string_view piece) {
  key_.length += piece.size();
  if (key_.kept.size() < kNameKept) {
    const std::size_t n = std::min(piece.size(), kNameKept - key_.kept.size());
    key_.kept.append(piece.substr(0, n));
    piece.remove_prefix(n);
  }
  // With 65530 bytes already kept, a 10-byte piece adds 5 to kept and leaves 5 here for the hash.
  if (piece.empty()) return;
  if (!hashing_) {
    if (!rest_) rest_ = std::make_unique<RestHash>();
    XXH3_64bits_reset(&rest_->state);
    hashing_ = true;
  }
  XXH3_64bits_update(&rest_->state, piece.data(), piece.size());
}

const NameKey& NameKeyBuilder::finish() {
  if (hashing_) key_.restHash = XXH3_64bits_digest(&rest_->state);
  hashing_ = false;
  return key_;
}

}  // namespace seqseek
