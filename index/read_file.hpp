// A file the reader reads by position: a local path through its descriptor (never blocking on a
// FIFO, refusing what is no regular file), or a URL through hFILE's ranged reads and their cache
// of blocks (hts/hfile_source.hpp). The index file and a plain source are both read this way.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/unique_fd.hpp"
#include "hts/gzip_error.hpp"
#include "hts/gzip_source.hpp"
#include "index/entry_index.hpp"

namespace seqseek::index {

// A remote file that cannot be read: the text names the URL and the HTTP status or the
// system's reason; `code` is the errno htslib gave (ENOENT for 404, EACCES for 403, ...), ESTALE
// for a file that changed on the server while it was read (a kStale fault).
class RemoteFailure : public Error {
 public:
  RemoteFailure(const std::string& what, std::string url, int status, int code)
      : Error(what, code == ESTALE ? Fault::kStale : Fault::kOther),
        url(std::move(url)),
        status(status),
        code(code) {}
  std::string url;
  int status;  // the HTTP status; 0 when none came
  int code;
};

// The reader's error for one of the gzip layer's: RemoteFailure for a remote read's, Error for
// the others.
[[noreturn]] void raiseReaderError(const hts::GzipError& e);

class ReadFile {
 public:
  ReadFile();
  // Opens `name`. Raises Error "NAME: <cannotOpen>: reason" or "NAME: not a regular file" for a
  // local path, RemoteFailure for a URL.
  ReadFile(const std::string& name, std::string_view cannotOpen);
  // Reads the local file open as fd (taken over), which `name` names in errors. Raises Error
  // when it is no regular file.
  ReadFile(UniqueFd fd, const std::string& name);
  // Reads the remote file that `remote` (shared) reads.
  explicit ReadFile(std::shared_ptr<const hts::ByteSource> remote);
  ReadFile(ReadFile&&) noexcept;
  ReadFile& operator=(ReadFile&&) noexcept;
  ~ReadFile();

  bool remote() const noexcept { return remote_ != nullptr; }
  bool open() const noexcept { return fd_ || remote_; }
  int fd() const noexcept { return fd_.get(); }  // -1 for a remote file
  // For a remote file: a regular file of its size, with its fingerprint as the modification
  // time (hts::HFileSource::stamp), device and inode 0.
  const struct stat& status() const noexcept { return status_; }
  std::uint64_t size() const noexcept { return static_cast<std::uint64_t>(status_.st_size); }
  // The ranged reader of a remote file; null for a local one.
  const hts::ByteSource* bytes() const noexcept;
  std::shared_ptr<const hts::ByteSource> sharedBytes() const noexcept { return remote_; }

  // Up to n bytes at pos, fewer only at the end of the file; -1 with errno when a local read
  // fails. Raises RemoteFailure when a remote one does.
  ssize_t readAt(std::uint64_t pos, void* out, std::size_t n) const;

 private:
  UniqueFd fd_;
  std::shared_ptr<const hts::ByteSource> remote_;
  struct stat status_ {};
};

}  // namespace seqseek::index
