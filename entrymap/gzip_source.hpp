// Plain gzip input: its text as the line reader's source, decompressed once while checkpoints
// are collected, and the checkpoint index saved beside the input once the text has been read.
// Positions are those of the decompressed text, so the index holds text positions.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/unique_fd.hpp"
#include "entrymap/input_source.hpp"
#include "hts/gzip_source.hpp"
#include "hts/gzip_stream.hpp"

namespace seqseek::entrymap {

// The input read by position, with its descriptor's offset kept at the furthest byte read, so
// that a progress display watching the descriptor sees the decompression advance. Safe to call
// from the stream's two threads.
class WatchedFile final : public hts::ByteSource {
 public:
  // Raises CannotReadInFile when fd (taken over) is no regular file.
  WatchedFile(const std::string& path, UniqueFd fd);
  const std::string& name() const noexcept override { return file_.name(); }
  hts::SourceStamp stamp() const noexcept override { return file_.stamp(); }
  std::size_t readAt(std::uint64_t pos, void* buf, std::size_t n) const override;

 private:
  int fd_;
  hts::FileSource file_;
  mutable std::atomic<std::uint64_t> furthest_{0};
};

class GzipSource final : public InputSource {
 public:
  // Reads the gzip file open as fd (taken over), which path names; a checkpoint every spacing
  // bytes of text (0: the default), its windows waiting beside indexPath, where the checkpoint
  // index goes. Raises CannotReadInFile when the file cannot be read.
  GzipSource(const std::string& path, UniqueFd fd, std::uint32_t spacing,
             const std::string& indexPath);
  // Reads the gzip file that `source` reads (a remote file's ranged reads, shared), as the other
  // constructor does.
  GzipSource(std::shared_ptr<const hts::ByteSource> source, std::uint32_t spacing,
             const std::string& indexPath);
  ~GzipSource();
  GzipSource(const GzipSource&) = delete;
  GzipSource& operator=(const GzipSource&) = delete;

  // Raise CannotReadInFile when the data is damaged or cut short.
  std::size_t read(char* dst, std::size_t n) override;
  std::size_t readAt(std::uint64_t pos, char* dst, std::size_t n) override;
  void seek(std::uint64_t pos) override { pos_ = pos; }

  // Reads on to the end of the text and saves the checkpoint index at the path given at
  // construction (under a temporary name, then renamed). Returns 0, or the errno of a folder
  // that refuses the file. Raises CannotReadInFile for damaged data.
  int saveCheckpoints();

  // What was wrong with the data when a read raised, in words naming the file and the
  // compressed byte; empty otherwise.
  const std::string& fault() const noexcept { return fault_; }

 private:
  template <class F>
  auto guarded(F&& f);
  bool nextPiece();
  // A thread that decompresses the next pieces while the scan reads this one.
  struct Ahead;

  std::string indexPath_;
  std::shared_ptr<const hts::ByteSource> file_;  // a WatchedFile for a local file
  std::unique_ptr<hts::GzipStream> stream_;
  std::unique_ptr<Ahead> ahead_;  // with more than one worker thread
  std::string_view piece_;        // the stream's last piece: text [pieceStart_, pieceStart_ + size)
  std::uint64_t pieceStart_ = 0;
  std::uint64_t pos_ = 0;  // where the next read() starts
  std::string fault_;
};

}  // namespace seqseek::entrymap
