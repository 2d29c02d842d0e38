// Reference: a one-byte code per RNAME, in order of first appearance among the call's entries.
// "*" (no reference) is 0; the 255th new name and every later one share 255, and are not kept,
// so the table never holds more than 256 names.

#include <cstdint>

#include "traitsweep/features.hpp"

namespace seqseek::traitsweep {

ReferenceCodes::ReferenceCodes() { codes_.emplace(NameKey{"*", 1, 0}, 0); }

std::uint8_t ReferenceCodes::code(const NameKey& name) {
  auto it = codes_.find(name);
  if (it != codes_.end()) return it->second;
  if (counter_ == 255) return 255;
  ++counter_;
  codes_.emplace(name, counter_);
  return counter_;
}

}  // namespace seqseek::traitsweep
