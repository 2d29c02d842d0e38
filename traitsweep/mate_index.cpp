// MateIndex: links the two lines of a properly paired read when both are entries of the call.
// A line whose FLAG has the four low bits 0011 (paired, properly paired, read and mate mapped)
// either waits in the pending table under its QNAME or completes the record waiting there; a
// name seen a third time starts a new record. Values are 1-based entry numbers, 0 for none.

#include <cstdint>

#include "traitsweep/features.hpp"

namespace seqseek::traitsweep {

MateIndex::MateIndex(std::uint32_t entryCount) { results_.reserve(entryCount); }

void MateIndex::add(const NameKey& qname, std::uint16_t flag) {
  const auto i = static_cast<std::uint32_t>(results_.size());
  if ((flag & 0xF) != 3) {
    results_.push_back(0);
    return;
  }
  auto it = pending_.find(qname);
  if (it == pending_.end()) {
    pending_.emplace(qname, i);
    results_.push_back(0);
    return;
  }
  const std::uint32_t j = it->second;
  pending_.erase(it);
  results_[j] = i + 1;
  results_.push_back(j + 1);
}

}  // namespace seqseek::traitsweep
