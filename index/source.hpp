// The indexed file, read through the offsets of its index: a plain file read by position, a
// BGZF file read through virtual offsets (and, for positions in its text, its .gzi), or a plain
// gzip file read by positions in its text through its checkpoint index.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/unique_fd.hpp"
#include "index/entry_index.hpp"
#include "index/read_file.hpp"

namespace seqseek::index {

class Source {
 public:
  virtual ~Source() = default;
  const std::string& path() const { return path_; }
  std::uint64_t fileSize() const { return size_; }
  virtual bool compressed() const = 0;
  // Whether the offsets of the index are BGZF virtual offsets (else positions in the text).
  virtual bool virtualOffsets() const { return false; }
  // The bytes of `span` (offsets of the index) in pieces of at most 256 KiB.
  virtual void copy(Span span, const Sink& sink) = 0;
  // Up to n bytes of `span` from its start, read through the offsets of the index (no .gzi
  // needed); `whole` tells whether they are all of it.
  virtual std::string head(Span span, std::size_t n, bool& whole) = 0;
  // The byte at an offset of the index, or -1 past the end of the data.
  virtual int byteAt(std::uint64_t offset) = 0;
  // The position in the (decompressed) text of an offset of the index.
  virtual std::uint64_t linear(std::uint64_t offset) = 0;
  // Up to n bytes of the text from position pos; fewer only at its end.
  virtual std::size_t readLinear(std::uint64_t pos, char* buffer, std::size_t n) = 0;
  // Whether `closing`, the last value of a boundary list, is the end of the data.
  virtual bool endsAt(std::uint64_t closing) = 0;
  // Whether an entry's end lies inside the file.
  virtual bool reaches(std::uint64_t end) = 0;
  // The whole text, front to back, in pieces of bounded size (decompressed on worker threads
  // for BGZF). Raises Error when it cannot be read.
  virtual void eachText(const Sink& sink) = 0;

  // "PATH changed after it was indexed: rebuild the index".
  [[noreturn]] void changed() const;

  // A remote source's ranged reader, which tells its fingerprint; null for a local one.
  const ReadFile* remoteFile() const {
    return remote_ && remote_->remote() ? remote_.get() : nullptr;
  }
  // The file as it was opened (the compressed bytes of a BGZF or gzip file), local or remote:
  // its fingerprint is taken of the very file that is read.
  const ReadFile& openedFile() const { return *remote_; }

 protected:
  Source(std::string path, std::uint64_t size) : path_(std::move(path)), size_(size) {}
  void keepRemote(std::shared_ptr<const ReadFile> remote) { remote_ = std::move(remote); }

 private:
  std::string path_;
  std::uint64_t size_;
  std::shared_ptr<const ReadFile> remote_;
};

// Opens the source, plain, BGZF or plain gzip; raises Error naming it when it cannot be read
// (or its gzip data is damaged while its checkpoint index is built). `notice` hears of a .gzi or
// a checkpoint index that is kept in memory; empty: stderr. `remote`, when given, is the ranged
// reads of that remote file, open already.
std::unique_ptr<Source> openSource(const std::string& path, Notice notice = {},
                                   std::shared_ptr<const hts::ByteSource> remote = nullptr);
// The BGZF source in `file` (local or remote).
std::unique_ptr<Source> openBgzfSource(const std::string& path,
                                       std::shared_ptr<const ReadFile> file, Notice notice);
// The plain gzip source in `file` (local or remote), read by positions in its text through its
// checkpoint index, which is loaded, or built when it is missing or cannot serve (beside a local
// file, in the cache folder for a remote one).
std::unique_ptr<Source> openGzipSource(const std::string& path,
                                       std::shared_ptr<const ReadFile> file, Notice notice);

}  // namespace seqseek::index
