// Reading a file line by line over a file descriptor, in large blocks, with the positions of
// every line and no system call per line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "common/host_error.hpp"
#include "entrymap/input_source.hpp"

namespace seqseek::entrymap {

// One line as the reader yields it: its first bytes and where it lies in the file. A line runs
// up to and including its newline, or to the end of the file for a last line without one; a
// carriage return before the newline is part of the line.
struct Line {
  // The line's first bytes, contiguous, valid until the next call on the reader. It holds the
  // whole line unless the line is longer than the reader's head limit; then it holds at least
  // the first headLimit bytes, and the rest can be read with LineReader::readAt.
  std::string_view head;
  std::uint64_t start = 0;  // position of the line's first byte
  std::uint64_t end = 0;    // position just past its newline (or the end of the file)

  std::uint64_t size() const noexcept { return end - start; }
  bool whole() const noexcept { return head.size() == end - start; }
};

// Hears of the lines a bulk skip passes, for checks that want them without a call per line.
class PassedLines {
 public:
  // Whole lines in order: `bytes` ends in a newline and holds `newlines` of them.
  virtual void lines(std::string_view bytes, std::uint64_t newlines) = 0;
  // One line whose bytes are not at hand (it was read across blocks): its length with its
  // line end, whether that is CR LF, and whether a newline ends it.
  virtual void line(std::uint64_t length, bool crlf, bool ended) = 0;

 protected:
  ~PassedLines() = default;
};

// Lines of a file, front to back. Line ends are found 64 bytes at a time and listed for a stretch
// of the buffer at once, so that a line costs no search call of its own. A line of any length is
// one line: its end is found over successive blocks while only its head is kept, so a line of
// hundreds of megabytes needs no more memory than a short one, and a stop is polled at every block
// read inside such a line. Reads retry on EINTR; a read error raises the error given at
// construction (it is never taken for the end of the file).
class LineReader {
 public:
  static constexpr std::size_t kDefaultBlockSize = std::size_t{1} << 18;
  static constexpr std::size_t kDefaultHeadLimit = std::size_t{1} << 20;

  // Reads from fd (not owned: the caller keeps the descriptor open while the reader is used),
  // starting at the descriptor's current offset, which is taken as position 0 unless
  // startPosition says otherwise. Tests set blockSize to a few bytes to put a block boundary
  // at every place of a line.
  LineReader(int fd, const HostError& onReadError, std::uint64_t startPosition = 0,
             std::size_t blockSize = kDefaultBlockSize, std::size_t headLimit = kDefaultHeadLimit);
  // Reads the text of source (not owned) from its position 0, which raises its own errors.
  explicit LineReader(InputSource& source, std::size_t blockSize = kDefaultBlockSize,
                      std::size_t headLimit = kDefaultHeadLimit);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Reads the next line into line; false at the end of the file (line is then left as it was).
  bool next(Line& line) {
    if (endsAt_ < endsCount_) {
      take(line, ends_[endsAt_++]);
      return true;
    }
    return nextScan(line);
  }

  // Moves over the next n lines without yielding them, as n calls of next() would; returns how
  // many there were (fewer than n only at the end of the file).
  std::size_t skipLines(std::size_t n) {
    if (endsCount_ - endsAt_ >= n) {
      endsAt_ += n;
      cursor_ = ends_[endsAt_ - 1];
      return n;
    }
    return skipLinesSlow(n);
  }

  // Moves over whole lines whose first byte is not marker, without yielding them, and returns
  // how many it passed. Afterwards the next line read begins with marker, or the file has
  // ended. Lines are found by counting newlines over whole blocks, far faster than one next()
  // per line when such lines are many and short (sequence lines between FASTA headers).
  // `passed`, when given, hears of every line passed. With a limit, it also stops before the
  // first line that starts at or after it.
  std::uint64_t skipLinesNotStartingWith(char marker, PassedLines* passed = nullptr,
                                         std::uint64_t limit = ~std::uint64_t{0});

  // Moves over the whole lines already in the buffer whose first byte other than a blank
  // (0x20) is not marker, without yielding them, and returns how many it passed: a line of
  // blanks counts as beginning with its newline. It stops before the first line that does begin
  // with marker, or before the buffered bytes end in a line whose newline is not read yet. It
  // never reads the file, so it raises nothing; callers read on with next().
  std::uint64_t skipBufferedLinesNotOpeningWith(char marker);

  // The position just past the last line read: where the next line starts. Before the first
  // read it is the start position.
  std::uint64_t position() const noexcept { return origin_ + cursor_; }

  // Makes the next line start at pos. Inside the buffered bytes only the cursor moves;
  // otherwise the descriptor is repositioned and the buffer refilled on the next read.
  // Raises the read error when the descriptor cannot seek there.
  void seek(std::uint64_t pos);

  // Makes the reader poll `stop` at every block it reads inside a line longer than its buffer
  // (raising IterruptedByUser for a stop); without it such lines are read unpolled.
  void pollStopsWith(StopPoll& stop) noexcept { stop_ = &stop; }

  // Copies up to n bytes from file position pos into dst without moving the reader (pread);
  // returns the number copied, fewer only at the end of the file. For the bytes of a line
  // beyond its head, and for positioned reads. Raises the read error on failure.
  std::size_t readAt(std::uint64_t pos, char* dst, std::size_t n) const;

 private:
  // Buffer offsets that reads start at are multiples of this, and a newline search loads this
  // many bytes at a time: the kernel copies into an aligned destination several times faster.
  static constexpr std::size_t kAlign = 64;

  struct AlignedDelete {
    void operator()(char* p) const noexcept { ::operator delete[](p, std::align_val_t{kAlign}); }
  };

  // The line from cursor_ up to buffer offset stop.
  void take(Line& line, std::size_t stop) noexcept {
    line.head = std::string_view(buf_.get() + cursor_, stop - cursor_);
    line.start = origin_ + cursor_;
    cursor_ = stop;
    line.end = origin_ + cursor_;
  }
  // Forgets the newlines found ahead of the cursor; called whenever the cursor or the buffer
  // moves other than by next().
  void resetScan() noexcept {
    endsAt_ = endsCount_ = 0;
    scan_ = cursor_;
    window_ = kMinWindow;
  }
  bool nextScan(Line& line);
  void tellLine(PassedLines& passed, const Line& line) const;
  std::size_t skipLinesSlow(std::size_t n);
  bool nextSlow(Line& line);
  LineReader(std::unique_ptr<FdSource> own, InputSource* source, std::uint64_t startPosition,
             std::size_t blockSize, std::size_t headLimit);
  bool nextLong(Line& line, std::uint64_t start);
  std::size_t readSome(char* dst, std::size_t n) { return source_->read(dst, n); }

  StopPoll* stop_ = nullptr;
  std::unique_ptr<FdSource> ownSource_;  // the descriptor's source, when given a descriptor
  InputSource* source_;
  std::size_t blockSize_;
  std::size_t headLimit_;
  std::size_t capacity_;  // the longest line kept whole, from where it starts in buf_
  std::unique_ptr<char[], AlignedDelete> buf_;
  // buf_[i] holds the byte at file position origin_ + i for i in [valid_, filled_). Bytes below
  // valid_ are the kept head of a long line and do not follow that rule.
  std::uint64_t origin_;
  std::size_t valid_ = 0;
  std::size_t cursor_ = 0;
  std::size_t filled_ = 0;
  bool eof_ = false;
  // The newlines in [cursor_, scan_) are exactly those listed in ends_[endsAt_, endsCount_), each
  // as the buffer offset just past it, in order.
  static constexpr std::size_t kEnds = 256;
  // Bytes the next collection looks at, between these bounds.
  static constexpr std::size_t kMinWindow = 128;
  static constexpr std::size_t kMaxWindow = 64 * kEnds;
  std::size_t scan_ = 0;
  std::size_t window_ = kMinWindow;
  std::size_t endsAt_ = 0;
  std::size_t endsCount_ = 0;
  std::uint32_t ends_[kEnds];
};

// The newline search inside LineReader, one variant per instruction set, named for its tests.
namespace line_ends {
// Looks at buf from offset at to end in 64-byte chunks, reading up to 63 bytes past end (the
// buffer must hold them), and appends to ends[count...] the offset just past each newline found,
// in order. Stops before a chunk when fewer than 64 of the capacity entries are free. Returns the
// offset it scanned up to: end, or the start of the first chunk not looked at.
using CollectFn = std::size_t (*)(const char* buf, std::size_t at, std::size_t end,
                                  std::uint32_t* ends, std::size_t& count, std::size_t capacity);
struct Collector {
  const char* name;
  CollectFn collect;
};
// The variants this processor runs, the fastest last; the reader uses that one.
std::vector<Collector> available();
}  // namespace line_ends

}  // namespace seqseek::entrymap
