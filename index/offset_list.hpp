// The offsets of an index's table, in table order, in a fixed memory budget.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/unique_fd.hpp"
#include "index/fd_writer.hpp"
#include "index/format.hpp"

namespace seqseek::index {

// Offsets of the width Offset, stored little-endian as the table holds them. Past the memory
// budget they go either straight to the index file (when nothing has to precede them there) or
// to an unlinked temporary file beside it, which drainTo copies back in order.
template <class Offset>
class OffsetList {
 public:
  // direct: the index file's writer, positioned where the table begins, or null to spill to a
  // temporary file made beside spillBeside. Raises onError when a write fails.
  OffsetList(FdWriter* direct, std::string spillBeside, std::size_t budgetBytes,
             const HostError& onError);
  OffsetList(const OffsetList&) = delete;
  OffsetList& operator=(const OffsetList&) = delete;

  void push(std::uint64_t pos) {
    if (used_ == capacity_) makeRoom();
    storeLittleEndian(buf_.get() + used_, toOffset<Offset>(pos));
    used_ += sizeof(Offset);
    ++count_;
  }
  // Writes every offset pushed so far, in order, to out.
  void drainTo(FdWriter& out);
  std::uint64_t size() const noexcept { return count_; }

 private:
  // Doubles the buffer while it is below the budget, so a small file costs little memory;
  // at the budget, writes the buffer out.
  void makeRoom();
  void spill();

  FdWriter* direct_;
  std::string spillBeside_;
  HostError onError_;
  std::size_t budget_;
  std::size_t capacity_;
  std::unique_ptr<unsigned char[]> buf_;
  std::size_t used_ = 0;
  std::uint64_t count_ = 0;
  UniqueFd temp_;  // the spill file, made and unlinked at once
  std::optional<FdWriter> tempOut_;
};

}  // namespace seqseek::index
