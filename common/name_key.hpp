// Names of any length (read names, reference names) compared whole in bounded memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace seqseek {

// The bytes of a name that are kept as they are.
inline constexpr std::size_t kNameKept = 65535;

// A name as it is compared: its first kNameKept bytes, its length, and a 64-bit hash of the
// bytes past the kept ones (0 when there are none). Equal names give equal keys; two names
// that differ past their kept bytes give equal keys only when their hashes collide.
struct NameKey {
  std::string kept;
  std::uint64_t length = 0;
  std::uint64_t restHash = 0;

  bool operator==(const NameKey&) const = default;
};

// For hash tables keyed by NameKey.
struct NameKeyHash {
  std::size_t operator()(const NameKey& key) const noexcept {
    return std::hash<std::string>{}(key.kept) ^
           static_cast<std::size_t>((key.restHash + key.length) * 0x9E3779B97F4A7C15u);
  }
};

// Builds the NameKey of a name from its pieces as they stream: start, append each piece,
// finish. The hash state is made only once a name runs past kNameKept bytes, and kept for the
// names after it.
class NameKeyBuilder {
 public:
  NameKeyBuilder();
  ~NameKeyBuilder();
  NameKeyBuilder(const NameKeyBuilder&) = delete;
  NameKeyBuilder& operator=(const NameKeyBuilder&) = delete;

  // Forgets the name before.
  void start();
  void append(std::string_view piece);
  // The key of the pieces appended since start(); valid until the next start().
  const NameKey& finish();

 private:
  struct RestHash;
  NameKey key_;
  std::unique_ptr<RestHash> rest_;
  bool hashing_ = false;
};

}  // namespace seqseek
