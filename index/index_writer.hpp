// Writing an entry-index file: the 512-byte header, the key list, and the offset table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/host_error.hpp"
#include "common/unique_fd.hpp"
#include "index/entry_sink.hpp"
#include "index/fd_writer.hpp"
#include "index/format.hpp"
#include "index/offset_list.hpp"

namespace seqseek::index {

// Writes one index file, owning its descriptor. Keys are written while the scan runs; offsets
// are held in a fixed budget (see OffsetList) and written after them by writeTable, then the
// header over the reserved area. Every failed write raises onError.
//
// Destroyed unfinished (an error or a stop during the call), it leaves the file as the call had
// written it: the zero header area and the key lines so far, no offsets.
template <class Offset>
class EntryIndexWriter final : public EntrySink {
 public:
  static constexpr std::size_t kDefaultBudget = std::size_t{32} << 20;

  // indexPath names the file, for the spill file made beside it when the offsets outgrow
  // their budget.
  EntryIndexWriter(UniqueFd index, const std::string& indexPath, bool contiguous, bool writeKeys,
                   const HostError& onError, std::size_t offsetBudget = kDefaultBudget);
  ~EntryIndexWriter();
  EntryIndexWriter(const EntryIndexWriter&) = delete;
  EntryIndexWriter& operator=(const EntryIndexWriter&) = delete;

  // The 512 zero bytes of the header area.
  void reserveHeader();

  void appendKey(std::string_view key) override {
    out_.write(key);
    out_.put('\n');
  }
  void appendKeyLines(std::string_view lines) override { out_.write(lines); }
  void addEntry(std::uint64_t start, std::uint64_t end) override {
    offsets_.push(start);
    if (!contiguous_) offsets_.push(end);
  }
  void addStart(std::uint64_t start) override { offsets_.push(start); }
  void addStarts(const std::uint64_t* starts, std::size_t n) override {
    for (std::size_t i = 0; i < n; ++i) offsets_.push(starts[i]);
  }
  void addEntries(const std::uint64_t* pairs, std::size_t n) override {
    for (std::size_t i = 0; i < n; ++i) addEntry(pairs[2 * i], pairs[2 * i + 1]);
  }
  void addClosing(std::uint64_t position) override {
    if (contiguous_) offsets_.push(position);
  }

  // Writes the offset table after the key list, then the header: entryCount entries, the
  // offset width byte as the caller gave it, and the entry delimiter.
  void writeTable(std::uint32_t entryCount, std::uint8_t widthByte,
                  std::string_view entryDelimiter);
  // Closes the file; raises onError when the close reports a failed write.
  void close();

 private:
  UniqueFd fd_;
  bool contiguous_;
  bool writeKeys_;
  HostError onError_;
  bool finished_ = false;
  std::uint64_t tableStart_ = 0;  // where writeTable began the table; 0 before
  FdWriter out_;
  OffsetList<Offset> offsets_;
};

}  // namespace seqseek::index
