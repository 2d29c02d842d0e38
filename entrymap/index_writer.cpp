#include "entrymap/index_writer.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "entrymap/errors.hpp"
#include "entrymap/offset.hpp"

namespace seqseek::entrymap {

template <class Offset>
EntryIndexWriter<Offset>::EntryIndexWriter(UniqueFd index, const std::string& indexPath,
                                           bool contiguous, bool writeKeys,
                                           std::size_t offsetBudget)
    : fd_(std::move(index)),
      contiguous_(contiguous),
      writeKeys_(writeKeys),
      out_(fd_.get(), kCannotWriteIdxFile),
      // Without keys nothing comes between the header and the table, so the offsets stream
      // straight into the file.
      offsets_(writeKeys ? nullptr : &out_, indexPath, writeKeys ? offsetBudget : (1u << 16),
               kCannotWriteIdxFile) {}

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
void EntryIndexWriter<Offset>::writeTable(const ScanCounts& counts,
                                          const IndexerArguments& args) {
  const std::uint64_t tablePosition = writeKeys_ ? out_.written() : kHeaderSize;
  tableStart_ = tablePosition;
  offsets_.drainTo(out_);
  out_.flush();

  unsigned char header[kHeaderSize] = {};
  std::memcpy(header, "ZQRidx\x01", 7);
  std::memcpy(header + 7, " 2.0", 4);
  storeLittleEndian<std::uint32_t>(header + 12, counts.entryCount);
  storeLittleEndian<std::uint64_t>(header + 16, writeKeys_ ? kHeaderSize : 0);
  storeLittleEndian<std::uint64_t>(header + 24, tablePosition);
  header[32] = contiguous_ ? 1 : 0;
  header[33] = args.offsetWidth;
  // The entry checks the delimiter's length; cut here too so the header can never overflow.
  std::size_t n = std::min(args.entryDelimiter.size(), kMaxEntryDelimiter);
  std::memcpy(header + 34, args.entryDelimiter.data(), n);
  header[34 + n] = '\t';
  writeAt(fd_.get(), 0, header, kHeaderSize, kCannotWriteIdxFile);
}

template <class Offset>
void EntryIndexWriter<Offset>::close() {
  finished_ = true;
  if (!fd_.close()) raise(kCannotWriteIdxFile);
}

template class EntryIndexWriter<std::uint32_t>;
template class EntryIndexWriter<std::uint64_t>;

}  // namespace seqseek::entrymap
