// Where the line reader's bytes come from: the text of the input, addressed by its position in
// that text (the file's own positions for a plain file, the decompressed stream's for BGZF).
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "common/fd_io.hpp"
#include "common/host_error.hpp"

namespace seqseek::entrymap {

class InputSource {
 public:
  // Copies the next bytes of the text, up to n, into dst and moves past them; fewer than n only
  // at the end of the text, 0 there.
  virtual std::size_t read(char* dst, std::size_t n) = 0;
  // Copies up to n bytes of the text from position pos into dst without moving the reading
  // position; fewer only at the end of the text.
  virtual std::size_t readAt(std::uint64_t pos, char* dst, std::size_t n) = 0;
  // Makes pos the position the next read starts at.
  virtual void seek(std::uint64_t pos) = 0;

 protected:
  ~InputSource() = default;
};

// A plain file through its descriptor (not owned). Every failure raises onError.
class FdSource final : public InputSource {
 public:
  FdSource(int fd, const HostError& onError) : fd_(fd), onError_(onError) {}

  std::size_t read(char* dst, std::size_t n) override { return checked(readFull(fd_, dst, n)); }
  std::size_t readAt(std::uint64_t pos, char* dst, std::size_t n) override {
    return checked(readFullAt(fd_, pos, dst, n));
  }
  void seek(std::uint64_t pos) override {
    if (::lseek(fd_, static_cast<off_t>(pos), SEEK_SET) < 0) raise(onError_);
  }

 private:
  std::size_t checked(ssize_t got) const {
    if (got < 0) raise(onError_);
    return static_cast<std::size_t>(got);
  }

  int fd_;
  HostError onError_;
};

}  // namespace seqseek::entrymap
