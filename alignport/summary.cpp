// "baminfo" and "saminfo": whether an alignment file is sorted by coordinate, and how many
// records each reference has, in one sequential pass.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "alignport/errors.hpp"
#include "alignport/services.hpp"
#include "common/fd_io.hpp"
#include "common/host_error.hpp"
#include "common/name_key.hpp"
#include "common/unique_fd.hpp"

namespace seqseek::alignport {
namespace {

constexpr kvSize kPathCapacity = 512;
// "saminfo" registers at most this many reference names besides "*"; records of further new
// names are counted in the slot of the last one registered.
constexpr std::size_t kMaxSamNames = 255;

kvArray* countColumn(const std::vector<std::uint64_t>& counts) {
  kvArray* column = kvCreateDoubleMatrix(counts.size(), 1);
  auto* data = static_cast<double*>(kvGetData(column));
  for (std::size_t i = 0; i < counts.size(); ++i) data[i] = static_cast<double>(counts[i]);
  return column;
}

// The order test of "baminfo": reference numbers never decrease, records without a reference
// come after every record with one, positions never decrease within a reference.
struct BamOrder {
  bool sorted = true;
  std::int32_t previousRef = -2;
  std::int64_t lastPos = 0;

  void add(std::int32_t ref, std::int64_t pos) {
    if (ref == previousRef) {
      if (ref < 0) return;
      if (pos > lastPos)
        lastPos = pos;
      else if (pos < lastPos)
        sorted = false;
    } else if (ref < 0) {
      previousRef = -1;
      lastPos = 0;
    } else if (ref > previousRef && previousRef != -1) {
      previousRef = ref;
      // The block's first position is where the comparison starts, so that a block whose
      // second record lies before its first is seen to be out of order.
      lastPos = pos;
    } else {
      sorted = false;
    }
  }
};

// The order test of "saminfo", over slots numbered by first occurrence: each reference name
// forms one block, positions never decrease within a block, and "*" (slot 0) comes last. The
// order of the blocks among themselves is free.
struct SamOrder {
  bool sorted = true;
  long previousSlot = -1;
  std::int64_t highestPos = 0;

  void add(std::size_t slot, std::int64_t pos) {
    const long s = static_cast<long>(slot);
    if (s == previousSlot) {
      if (s == 0) return;
      if (pos > highestPos)
        highestPos = pos;
      else if (pos < highestPos)
        sorted = false;
    } else if (s == 0) {
      previousSlot = 0;
      highestPos = 0;
    } else if (s <= previousSlot || previousSlot == 0) {
      sorted = false;
    } else {
      previousSlot = s;
      highestPos = pos;  // as in BamOrder: the block's first position counts
    }
  }
};

// SAM text read by blocks through one buffer, so that a line or field of any length costs no
// more than the buffer. A line that runs on past its first block polls for a stop at each
// further block it reads, so one endless line still ends at a stop.
class SamText {
 public:
  static constexpr std::size_t kBlockSize = std::size_t{1} << 20;

  explicit SamText(int fd) : fd_(fd), buf_(new char[kBlockSize]) {}

  // Marks the start of a line, for the stop polls inside long lines.
  void startLine() noexcept { blocksInLine_ = 0; }

  // The next byte (0 to 255) without taking it, or -1 at the end of the file. Raises
  // saminfo::kCannotReadFile when the file cannot be read.
  int peek() {
    if (cursor_ < end_ || refill()) return static_cast<unsigned char>(buf_[cursor_]);
    return -1;
  }
  void advance() noexcept { ++cursor_; }

  // The bytes buffered from the cursor on, empty only at the end of the file.
  std::string_view window() {
    if (cursor_ == end_ && !refill()) return {};
    return {buf_.get() + cursor_, end_ - cursor_};
  }
  void consume(std::size_t n) noexcept { cursor_ += n; }

  // The next n bytes (n far below the block size), fewer only at the end of the file.
  std::string_view lookAhead(std::size_t n) {
    if (end_ - cursor_ < n) {
      std::memmove(buf_.get(), buf_.get() + cursor_, end_ - cursor_);
      end_ -= cursor_;
      cursor_ = 0;
      while (end_ < n && readMore()) {
      }
    }
    return {buf_.get() + cursor_, std::min(n, end_ - cursor_)};
  }

 private:
  bool refill() {
    cursor_ = end_ = 0;
    return readMore();
  }
  bool readMore() {
    const ssize_t n = readFull(fd_, buf_.get() + end_, kBlockSize - end_);
    if (n < 0) raise(saminfo::kCannotReadFile);
    if (n == 0) return false;
    end_ += static_cast<std::size_t>(n);
    if (++blocksInLine_ > 1) pollStop(kIterruptedByUser);
    return true;
  }

  int fd_;
  std::unique_ptr<char[]> buf_;
  std::size_t cursor_ = 0;
  std::size_t end_ = 0;
  std::size_t blocksInLine_ = 0;
};

void skipSpaces(SamText& in) {
  while (in.peek() == ' ') in.advance();
}

// Takes the rest of the line, its line feed included.
void skipLine(SamText& in) {
  for (std::string_view w = in.window(); !w.empty(); w = in.window()) {
    const void* lf = std::memchr(w.data(), '\n', w.size());
    if (lf) {
      in.consume(static_cast<std::size_t>(static_cast<const char*>(lf) - w.data()) + 1);
      return;
    }
    in.consume(w.size());
  }
}

bool atBlankRest(SamText& in) {
  const int c = in.peek();
  return c == '\n' || c == '\r';
}

// Passes over the header lines (and blank lines among them) and leaves the stream after the
// leading spaces of the first line that is no header line. A line whose rest after its leading
// spaces (line feed included) is at most 4 bytes is reported as corruption, the first line
// after the header included.
void skipSamHeader(SamText& in) {
  for (;;) {
    in.startLine();
    if (in.peek() < 0) return;
    skipSpaces(in);
    if (atBlankRest(in)) {
      skipLine(in);
      continue;
    }
    const std::string_view head = in.lookAhead(5);
    if (head.size() <= 4 || head.substr(0, 4).find('\n') != std::string_view::npos)
      raise(kCorruptedSamFile);
    if (head[0] != '@') return;
    skipLine(in);
  }
}

// Whitespace as scanf's conversions skip it.
bool isScanSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads the fields of a SAM data line as they stream, the way sscanf(line, "%*s%*d%s%d",
// name, &pos) does: skip a word (QNAME) and an integer (FLAG), take a word (RNAME) and an
// integer (POS). The input ends at the line feed (which is left unread) or at a zero byte.
class SamFieldScanner {
 public:
  explicit SamFieldScanner(SamText& in) : in_(in) {}

  // True when both name and pos were read; the name's key is then in name.finish().
  bool scan(NameKeyBuilder& name, std::int64_t& pos) {
    std::int64_t flag;
    return word(nullptr) && integer(flag) && word(&name) && integer(pos);
  }

 private:
  bool atEnd() {
    const int c = in_.peek();
    return c <= 0 || c == '\n';
  }
  void skipSpace() {
    while (!atEnd() && isScanSpace(in_.peek())) in_.advance();
  }
  // A word, handed to out when there is one to keep.
  bool word(NameKeyBuilder* out) {
    skipSpace();
    if (atEnd()) return false;
    if (out) out->start();
    for (;;) {
      const std::string_view w = in_.window();
      std::size_t n = 0;
      while (n < w.size() && w[n] != '\0' && !isScanSpace(static_cast<unsigned char>(w[n]))) ++n;
      if (out) out->append(w.substr(0, n));
      in_.consume(n);
      if (n < w.size() || w.empty()) return true;
    }
  }
  // An optional sign and at least one decimal digit; saturates far beyond any position.
  bool integer(std::int64_t& out) {
    skipSpace();
    bool negative = false;
    int c = in_.peek();
    if (c == '+' || c == '-') {
      negative = c == '-';
      in_.advance();
      c = in_.peek();
    }
    if (c < '0' || c > '9') return false;
    constexpr std::int64_t kCap = std::numeric_limits<std::int64_t>::max() / 16;
    std::int64_t v = 0;
    for (; c >= '0' && c <= '9'; in_.advance(), c = in_.peek())
      if (v < kCap) v = v * 10 + (c - '0');
    out = negative ? -v : v;
    return true;
  }

  SamText& in_;
};

// Reference names in the order of first occurrence; slot 0 is "*".
class SamNameTable {
 public:
  SamNameTable() { names_.push_back({"*", 1, 0}); }

  std::size_t slotOf(const NameKey& name) {
    // Records of one name mostly come in runs: try the slot of the last line first.
    if (names_[last_] == name) return last_;
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (names_[i] == name) return last_ = i;
    }
    if (names_.size() <= kMaxSamNames) {
      names_.push_back(name);
      return last_ = names_.size() - 1;
    }
    return kMaxSamNames;
  }

  const std::vector<NameKey>& names() const { return names_; }

 private:
  std::vector<NameKey> names_;
  std::size_t last_ = 0;
};

}  // namespace

namespace services {

void baminfo(int outputCount, kvArray* outputs[], int inputCount, const kvArray* inputs[],
             samfile_t*, bam_index_t*) {
  if (inputCount != 1) raise(baminfo::kInvalidNumInputArg);
  if (outputCount > 2) raise(baminfo::kInvalidNumOutputArg);
  char path[kPathCapacity];
  readText(inputs[0], path, sizeof path, kInvalidBamFileName);
  hts::SamFile file(hts::samopen(path, "rb", nullptr));
  if (!file) raise(kCannotOpenInFile);
  hts::readPositionsOnly(file.get());
  hts::Bam1 record = hts::newRecord();

  const bool wantCounts = outputCount >= 2;
  std::vector<std::uint64_t> counts;  // slot 0: no reference; slot k + 1: reference k
  BamOrder order;
  int r;
  while ((r = hts::samread(file.get(), record.get())) >= 0) {
    pollStop(kIterruptedByUser);
    const std::int32_t tid = record->core.tid;
    const std::size_t slot = static_cast<std::size_t>(tid + 1);
    if (counts.size() < slot + 1) counts.resize(slot + 1, 0);
    ++counts[slot];
    if (order.sorted) order.add(tid, record->core.pos);
    if (!order.sorted && !wantCounts) break;
  }
  // A truncated or malformed file is reported, not summarised from its readable part.
  if (r < -1) raise(kCorruptedBamFile);

  outputs[0] = kvCreateLogicalScalar(order.sorted);
  if (wantCounts) outputs[1] = countColumn(counts);
}

void saminfo(int outputCount, kvArray* outputs[], int inputCount, const kvArray* inputs[],
             samfile_t*, bam_index_t*) {
  if (inputCount != 1) raise(saminfo::kInvalidNumInputArg);
  if (outputCount > 3) raise(saminfo::kInvalidNumOutputArg);
  char path[kPathCapacity];
  readText(inputs[0], path, sizeof path, kInvalidSamFileName);
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) raise(kCannotOpenSamFile);
  struct stat st;
  if (::fstat(fd.get(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    raise(saminfo::kNotRegularFile);
  SamText in(fd.get());
  skipSamHeader(in);

  const bool wantCounts = outputCount >= 2;
  SamNameTable table;
  std::vector<std::uint64_t> counts(1, 0);
  SamOrder order;
  NameKeyBuilder name;
  for (in.startLine(); in.peek() >= 0; in.startLine()) {
    pollStop(kIterruptedByUser);
    skipSpaces(in);
    std::int64_t pos;
    if (!atBlankRest(in) && SamFieldScanner(in).scan(name, pos)) {
      const std::size_t slot = table.slotOf(name.finish());
      if (counts.size() < slot + 1) counts.resize(slot + 1, 0);
      ++counts[slot];
      if (order.sorted) order.add(slot, pos);
      if (!order.sorted && !wantCounts) break;
    }
    skipLine(in);
  }

  outputs[0] = kvCreateLogicalScalar(order.sorted);
  if (wantCounts) outputs[1] = countColumn(counts);
  if (outputCount >= 3) {
    kvArray* names = kvCreateCellMatrix(counts.size(), 1);
    outputs[2] = names;
    const std::vector<NameKey>& known = table.names();
    for (std::size_t k = 0; k < counts.size() && k < known.size(); ++k)
      kvSetCell(names, k, kvCreateString(known[k].kept.c_str()));
  }
}

}  // namespace services
}  // namespace seqseek::alignport
