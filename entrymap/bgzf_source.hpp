// BGZF input: recognising it, its decompressed text as the line reader's source, and the
// positions of that text as BGZF virtual offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "entrymap/input_source.hpp"
#include "entrymap/scan_io.hpp"
#include "hts/bgzf_reader.hpp"
#include "hts/gzip_source.hpp"
#include "hts/handles.hpp"

namespace seqseek::entrymap {

// The virtual offset of the byte at offset inBlock of the BGZF block that starts at compressed
// offset blockStart: what bgzf_tell gives there and bgzf_seek takes.
constexpr std::uint64_t virtualOffset(std::uint64_t blockStart, std::uint64_t inBlock) noexcept {
  return blockStart << 16 | inBlock;
}

// The decompressed text of a BGZF file, its blocks inflated ahead of the scan by the shared
// BGZF reader's workers. The blocks read are remembered with their text positions, so that a text
// position can be turned into a virtual offset; the ones before the last position converted are
// forgotten, since callers convert positions in file order and read no further back than that.
// Every failure (a damaged or truncated file) raises CannotReadInFile.
class BgzfSource final : public InputSource {
 public:
  // Reads the file open as fd (not owned), decompressing on threads workers when that is more
  // than one. Raises CannotReadInFile when the file cannot be read or has lost its end-of-file
  // block (it was cut short at a block boundary).
  BgzfSource(int fd, int threads);
  // Reads `remote` (a remote file's ranged reads, shared): the blocks through the BGZF reader
  // over it, positioned reads through an hFILE of their own. Raises as the other constructor
  // does, with the remote failure's words in fault().
  BgzfSource(std::shared_ptr<const hts::ByteSource> remote, int threads);
  ~BgzfSource();
  BgzfSource(const BgzfSource&) = delete;
  BgzfSource& operator=(const BgzfSource&) = delete;

  // From now on `blocks` (when not null) hears of every block the first time it is read.
  void tellBlocksTo(BlockObserver* blocks) noexcept { observer_ = blocks; }

  std::size_t read(char* dst, std::size_t n) override;
  std::size_t readAt(std::uint64_t pos, char* dst, std::size_t n) override;
  void seek(std::uint64_t pos) override;

  // The virtual offset of text position pos, which lies within the text read so far and not
  // before the last position converted. The end of a block's text is the start of the next
  // block, and the end of the text is the start of what follows the last block with text (the
  // end-of-file block), as bgzf_tell has it after reading there.
  std::uint64_t toVirtual(std::uint64_t pos);

  // Why a remote file could not be read, naming its URL and the HTTP status; empty otherwise.
  const std::string& fault() const noexcept { return fault_; }

 private:
  using Handle = hts::Bgzf;
  struct Block {
    std::uint64_t textStart;  // text position of the block's first byte
    std::uint64_t address;    // compressed offset of the block
  };

  Handle openHandle();
  bool nextBlock();
  bool endsInEofBlock();
  // The sequential reader from a block's start.
  std::unique_ptr<hts::BgzfReader> readerFrom(std::uint64_t virtualStart) const;
  // The block holding text position pos (for the end of a block's text, the next block).
  const Block& blockAt(std::uint64_t pos) const;
  std::uint64_t virtualAt(std::uint64_t pos) const;

  void start();
  [[noreturn]] void remoteFailure(const std::string& what);
  // Raises CannotReadInFile, with the words of a failed remote read of h when there are some.
  [[noreturn]] void failedRead(const hts::Bgzf& h);

  int fd_ = -1;
  std::shared_ptr<const hts::ByteSource> remote_;  // instead of fd_, for a remote file
  std::string fault_;
  int threads_;
  BlockObserver* observer_ = nullptr;
  bool told_ = false;                      // a block was told to observer_
  std::uint64_t lastTold_ = 0;             // the address of the last one
  std::unique_ptr<hts::BgzfReader> main_;  // the sequential read, from a block's start
  std::uint64_t textEnd_ = 0;  // the offset after the last block with text (0: none yet)
  Handle side_;                // positioned reads, without threads; opened at the first one
  std::uint64_t sideAt_ = ~std::uint64_t{0};  // the text position side_ reads next
  std::deque<Block> blocks_;
  // The block being read: its text from main_, where it starts, and how much is taken.
  const char* data_ = nullptr;
  std::size_t length_ = 0;
  std::size_t cursor_ = 0;
  std::uint64_t textPos_ = 0;
  std::size_t skip_ = 0;  // bytes of the next block to pass, after a seek into its middle
  bool eof_ = false;
};

// Passes entries and keys on to out with every position turned into a virtual offset of source.
class VirtualOffsetSink final : public EntrySink {
 public:
  VirtualOffsetSink(EntrySink& out, BgzfSource& source) : out_(out), source_(source) {}

  void appendKey(std::string_view key) override { out_.appendKey(key); }
  void addEntry(std::uint64_t start, std::uint64_t end) override {
    const std::uint64_t from = source_.toVirtual(start);
    out_.addEntry(from, source_.toVirtual(end));
  }
  void addStart(std::uint64_t start) override { out_.addStart(source_.toVirtual(start)); }
  void addClosing(std::uint64_t position) override { out_.addClosing(source_.toVirtual(position)); }

 private:
  EntrySink& out_;
  BgzfSource& source_;
};

}  // namespace seqseek::entrymap
