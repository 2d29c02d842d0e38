#include "index/index_writer.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace seqseek::index {

template <class Offset>
EntryIndexWriter<Offset>::EntryIndexWriter(UniqueFd index, const std::string& indexPath,
                                           bool contiguous, bool writeKeys,
                                           const HostError& onError, std::size_t offsetBudget)
    : fd_(std::move(index)),
      contiguous_(contiguous),
      writeKeys_(writeKeys),
      onError_(onError),
      out_(fd_.get(), onError),
      // Without keys nothing comes between the header and the table, so the offsets stream
      // straight into the file.
      offsets_(writeKeys ? nullptr : &out_, indexPath, writeKeys ? offsetBudget : (1u << 16),
               onError) {}

template <class Offset>
EntryIndexWriter<Offset>::~EntryIndexWriter() {
  if (finished_) return;
  // Keep what a stopped or failed call had written of the header area and the key lines, but no
  // offsets, whether streamed during the scan or partly written by writeTable: a table only
  // ever follows a finished header. The cut never makes the file longer than it is.
  std::uint64_t keep = tableStart_ != 0 ? tableStart_
                       : writeKeys_     ? out_.written()
                                        : std::min<std::uint64_t>(out_.written(), kHeaderSize);
  (void)out_.flushQuietly();
  struct stat st;
  if (::fstat(fd_.get(), &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uint64_t>(st.st_size) > keep)
    (void)::ftruncate(fd_.get(), static_cast<off_t>(keep));
}

template <class Offset>
void EntryIndexWriter<Offset>::reserveHeader() {
  static const char zeros[kHeaderSize] = {};
  out_.write(zeros, kHeaderSize);
}

template <class Offset>
void EntryIndexWriter<Offset>::writeTable(std::uint32_t entryCount, std::uint8_t widthByte,
                                          std::string_view entryDelimiter) {
  const std::uint64_t tablePosition = writeKeys_ ? out_.written() : kHeaderSize;
  tableStart_ = tablePosition;
  offsets_.drainTo(out_);
  out_.flush();
  Header header;
  header.count = entryCount;
  header.hasKeys = writeKeys_;
  header.tablePosition = tablePosition;
  header.boundaryList = contiguous_;
  header.widthByte = widthByte;
  header.entryDelimiter = entryDelimiter;
  writeAt(fd_.get(), 0, encodeHeader(header).data(), kHeaderSize, onError_);
}

template <class Offset>
void EntryIndexWriter<Offset>::close() {
  finished_ = true;
  if (!fd_.close()) raise(onError_);
}

template class EntryIndexWriter<std::uint32_t>;
template class EntryIndexWriter<std::uint64_t>;

}  // namespace seqseek::index
