/*
 * Collects encoded offsets in a buffer that grows up to a budget and is then emptied to a file
 * each time it fills. Spilled bytes are always older than buffered ones, which is what keeps table
 * order.
 */
#include "index/offset_list.hpp"

#include <algorithm>

#include "common/pending_file.hpp"

namespace seqseek::index {
namespace {

// A whole number of 8-byte offsets, so that doubling keeps every capacity a multiple of both
// widths until the budget caps it.
constexpr std::size_t kFirstCapacity = std::size_t{64} << 10;

}  // namespace

// The budget is rounded down to whole offsets, at least one, so push() meets used_ == capacity_
// exactly: 10 bytes become 8 for 8-byte offsets.
template <class Offset>
OffsetList<Offset>::OffsetList(FdWriter* direct, std::string spillBeside, std::size_t budgetBytes,
                               const HostError& onError)
    : direct_(direct),
      spillBeside_(std::move(spillBeside)),
      onError_(onError),
      budget_(std::max(budgetBytes / sizeof(Offset), std::size_t{1}) * sizeof(Offset)),
      capacity_(std::min(budget_, kFirstCapacity)),
      buf_(new unsigned char[capacity_]) {}

template <class Offset>
void OffsetList<Offset>::makeRoom() {
  if (capacity_ == budget_) {
    spill();
    return;
  }
  const std::size_t grown = std::min(budget_, capacity_ * 2);
  std::unique_ptr<unsigned char[]> bigger(new unsigned char[grown]);
  std::copy(buf_.get(), buf_.get() + used_, bigger.get());
  buf_ = std::move(bigger);
  capacity_ = grown;
}

template <class Offset>
void OffsetList<Offset>::spill() {
  FdWriter* out = direct_;
  if (!out) {
    if (!temp_) {
      temp_ = createUnlinked(spillBeside_);
      if (!temp_) raise(onError_);
      tempOut_.emplace(temp_.get(), onError_);
    }
    out = &*tempOut_;
  }
  out->write(buf_.get(), used_);
  used_ = 0;
}

template <class Offset>
void OffsetList<Offset>::drainTo(FdWriter& out) {
  if (tempOut_) {
    // copyFrom reads through the descriptor and would miss bytes still in tempOut_'s buffer.
    tempOut_->flush();
    out.copyFrom(temp_.get(), 0, tempOut_->written());
  }
  out.write(buf_.get(), used_);
  used_ = 0;
}

// The member bodies live here, so just these two widths link.
template class OffsetList<std::uint32_t>;
template class OffsetList<std::uint64_t>;

}  // namespace seqseek::index
