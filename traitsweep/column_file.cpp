#include "traitsweep/column_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "common/fd_io.hpp"
#include "traitsweep/errors.hpp"

namespace seqseek::traitsweep {

ColumnFile::ColumnFile(const char* path)
    : path_(path),
      fd_(::open(path, O_RDWR | O_APPEND | O_CLOEXEC)),
      buf_(new char[kBufferSize]) {
  if (!fd_) raise(kCannotOpenIdxFile);
  // Devices such as /dev/full have no end to move to; their length counts as 0.
  off_t end = ::lseek(fd_.get(), 0, SEEK_END);
  recordedLength_ = end < 0 ? 0 : static_cast<std::uint64_t>(end);
}

ColumnFile::~ColumnFile() {
  if (fd_) restore();
}

void ColumnFile::flush() {
  if (!writeAll(fd_.get(), buf_.get(), size_)) raise(kCannotWriteIdxFile);
  size_ = 0;
}

void ColumnFile::commit() {
  flush();
  if (!fd_.close()) {
    // A close that reports an error may have lost written bytes: cut the file back by its
    // path, since the descriptor is gone.
    UniqueFd again(::open(path_.c_str(), O_WRONLY | O_CLOEXEC));
    if (again) (void)::ftruncate(again.get(), static_cast<off_t>(recordedLength_));
    raise(kCannotWriteIdxFile);
  }
}

void ColumnFile::restore() noexcept {
  size_ = 0;
  // Nothing more can be done when the cut fails (a device, for instance): the error being
  // raised is what the caller learns.
  (void)::ftruncate(fd_.get(), static_cast<off_t>(recordedLength_));
  fd_.reset();
}

}  // namespace seqseek::traitsweep
