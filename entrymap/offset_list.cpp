/*
 * Packs file positions as little-endian offsets into a fixed buffer, which empties into the direct
 * writer or, without one, a temporary file when a push finds it full. Draining copies spilled
 * bytes before buffered ones, keeping push order.
 */
#include "entrymap/offset_list.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "common/offset.hpp"

namespace seqseek::entrymap {

// The budget is rounded down to whole offsets, at least one: 10 bytes become 8 for 4-byte offsets,
// so used_ meets budget_ exactly.
template <class Offset>
OffsetList<Offset>::OffsetList(FdWriter* direct, std::string spillBeside,
                               std::size_t budgetBytes, const HostError& onError)
    : direct_(direct),
      spillBeside_(std::move(spillBeside)),
      onError_(onError),
      budget_(std::max(budgetBytes / sizeof(Offset), std::size_t{1}) * sizeof(Offset)),
      buf_(new unsigned char[budget_]) {}

template <class Offset>
void OffsetList<Offset>::push(std::uint64_t pos) {
  if (used_ == budget_) spill();
  storeLittleEndian(buf_.get() + used_, toOffset<Offset>(pos));
  used_ += sizeof(Offset);
  ++count_;
}

template <class Offset>
void OffsetList<Offset>::spill() {
  FdWriter* out = direct_;
  if (!out) {
    // Created at the first spill, so a list that fits its buffer needs no file.
    if (!temp_) {
      temp_.emplace(spillBeside_, onError_);
      tempOut_.emplace(temp_->fd(), onError_);
    }
    out = &*tempOut_;
  }
  out->write(buf_.get(), used_);
  used_ = 0;
}

template <class Offset>
void OffsetList<Offset>::drainTo(FdWriter& out) {
  if (tempOut_) {
    tempOut_->flush();
    std::vector<char> chunk(FdWriter::kDefaultCapacity);
    const std::uint64_t total = tempOut_->written();
    for (std::uint64_t at = 0; at < total;) {
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), total - at));
      ssize_t got = ::pread(temp_->fd(), chunk.data(), want, static_cast<off_t>(at));
      if (got < 0 && errno == EINTR) continue;
      // Zero bytes before total is an error too; otherwise the loop would never end.
      if (got <= 0) raise(onError_);
      out.write(chunk.data(), static_cast<std::size_t>(got));
      at += static_cast<std::uint64_t>(got);
    }
  }
  // With a direct writer, earlier offsets have already gone there and only this rest remains.
  out.write(buf_.get(), used_);
  used_ = 0;
}

template class OffsetList<std::uint32_t>;
template class OffsetList<std::uint64_t>;

}  // namespace seqseek::entrymap
