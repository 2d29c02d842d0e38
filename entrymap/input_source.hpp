// Where the line reader's bytes come from: the text of the input, addressed by its position in
// that text (the file's own positions for a plain file, the decompressed stream's for BGZF).
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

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

// A stream without positions (a pipe) whose first bytes were already read: they come first,
// then the rest of the descriptor (not owned). Positioned reads fail, as they do on a pipe.
class PrefixedFdSource final : public InputSource {
 public:
  PrefixedFdSource(std::string_view prefix, int fd, const HostError& onError)
      : prefix_(prefix), rest_(fd, onError), onError_(onError) {}

  std::size_t read(char* dst, std::size_t n) override {
    const std::size_t k = std::min(n, prefix_.size());
    std::memcpy(dst, prefix_.data(), k);
    prefix_.remove_prefix(k);
    return k == n ? k : k + rest_.read(dst + k, n - k);
  }
  std::size_t readAt(std::uint64_t, char*, std::size_t) override { raise(onError_); }
  void seek(std::uint64_t) override { raise(onError_); }

 private:
  std::string_view prefix_;
  FdSource rest_;
  HostError onError_;
};

}  // namespace seqseek::entrymap
