#include "traitsweep/column_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/fd_io.hpp"
#include "traitsweep/errors.hpp"

namespace seqseek::traitsweep {

ColumnFile::ColumnFile(const char* path)
    : path_(path),
      // Non-blocking, so that a FIFO or a device cannot hold the open; only a regular file is
      // kept, and for it the flag changes nothing.
      fd_(::open(path, O_RDWR | O_APPEND | O_CLOEXEC | O_NONBLOCK)),
      buf_(new char[kBufferSize]) {
  if (!fd_) raise(kCannotOpenIdxFile);
  // The restore cuts the file back to its length: only a regular file has one. A FIFO would
  // also block the first full write, with the call as its only reader.
  struct stat st;
  if (::fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode)) raise(kCannotOpenIdxFile);
  recordedLength_ = static_cast<std::uint64_t>(st.st_size);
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
