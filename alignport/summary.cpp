// "baminfo" and "saminfo": whether an alignment file is sorted by coordinate, and how many
// records each reference has, in one sequential pass.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "alignport/errors.hpp"
#include "alignport/services.hpp"
#include "common/host_error.hpp"
#include "common/unique_file.hpp"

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
      if (pos > lastPos) lastPos = pos;
      else if (pos < lastPos) sorted = false;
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
      if (pos > highestPos) highestPos = pos;
      else if (pos < highestPos) sorted = false;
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

// Whitespace as scanf's conversions skip it.
bool isScanSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads the fields of a SAM data line the way sscanf(line, "%*s%*d%s%d", name, &pos) does:
// skip a word (QNAME) and an integer (FLAG), take a word (RNAME) and an integer (POS). The
// input ends at the line's end or at a zero byte. True when both name and pos were read; the
// name is a view into the line, of any length.
class SamFieldScanner {
 public:
  explicit SamFieldScanner(std::string_view line) : p_(line.data()), end_(p_ + line.size()) {}

  bool scan(std::string_view& name, std::int64_t& pos) {
    std::int64_t flag;
    std::string_view qname;
    return word(qname) && integer(flag) && word(name) && integer(pos);
  }

 private:
  bool atEnd() const { return p_ == end_ || *p_ == '\0'; }
  void skipSpace() {
    while (!atEnd() && isScanSpace(*p_)) ++p_;
  }
  bool word(std::string_view& out) {
    skipSpace();
    if (atEnd()) return false;
    const char* from = p_;
    while (!atEnd() && !isScanSpace(*p_)) ++p_;
    out = std::string_view(from, static_cast<std::size_t>(p_ - from));
    return true;
  }
  // An optional sign and at least one decimal digit; saturates far beyond any position.
  bool integer(std::int64_t& out) {
    skipSpace();
    bool negative = false;
    if (!atEnd() && (*p_ == '+' || *p_ == '-')) negative = *p_++ == '-';
    if (atEnd() || *p_ < '0' || *p_ > '9') return false;
    constexpr std::int64_t kCap = std::numeric_limits<std::int64_t>::max() / 16;
    std::int64_t v = 0;
    for (; !atEnd() && *p_ >= '0' && *p_ <= '9'; ++p_)
      if (v < kCap) v = v * 10 + (*p_ - '0');
    out = negative ? -v : v;
    return true;
  }

  const char* p_;
  const char* end_;
};

// Whole lines of a stream, of any length, with the line end kept.
class WholeLines {
 public:
  explicit WholeLines(std::FILE* f) : f_(f) {}
  ~WholeLines() { std::free(buf_); }
  WholeLines(const WholeLines&) = delete;
  WholeLines& operator=(const WholeLines&) = delete;

  // False at the end of the stream; raises saminfo::kCannotReadFile when the stream failed.
  bool next(std::string_view& line) {
    ssize_t n = ::getline(&buf_, &capacity_, f_);
    if (n < 0) {
      if (std::ferror(f_)) raise(saminfo::kCannotReadFile);
      return false;
    }
    line = std::string_view(buf_, static_cast<std::size_t>(n));
    return true;
  }

 private:
  std::FILE* f_;
  char* buf_ = nullptr;
  std::size_t capacity_ = 0;
};

std::string_view skipBlanks(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && line[i] == ' ') ++i;
  return line.substr(i);
}

bool isBlank(std::string_view rest) {
  return !rest.empty() && (rest[0] == '\n' || rest[0] == '\r');
}

// Passes over the header lines (and blank lines among them) and leaves the stream at the start
// of the line after the last header line. The first line that is no header line is read here
// too, so a short one is reported as corruption.
void skipSamHeader(std::FILE* f, WholeLines& lines) {
  off_t resume = ::ftello(f);
  std::string_view line;
  while (lines.next(line)) {
    std::string_view rest = skipBlanks(line);
    if (isBlank(rest)) continue;
    if (rest.size() <= 4) raise(kCorruptedSamFile);
    if (rest[0] != '@') break;
    resume = ::ftello(f);
  }
  if (resume < 0 || ::fseeko(f, resume, SEEK_SET) != 0) raise(saminfo::kCannotReadFile);
}

// Reference names in the order of first occurrence; slot 0 is "*".
class SamNameTable {
 public:
  SamNameTable() { names_.emplace_back("*"); }

  std::size_t slotOf(std::string_view name) {
    // Records of one name mostly come in runs: try the slot of the last line first.
    if (names_[last_] == name) return last_;
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (names_[i] == name) return last_ = i;
    }
    if (names_.size() <= kMaxSamNames) {
      names_.emplace_back(name);
      return last_ = names_.size() - 1;
    }
    return kMaxSamNames;
  }

  const std::vector<std::string>& names() const { return names_; }

 private:
  std::vector<std::string> names_;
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
  UniqueFile f(std::fopen(path, "rb"));
  if (!f) raise(kCannotOpenSamFile);
  struct stat st;
  if (::fstat(fileno(f.get()), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    raise(saminfo::kNotRegularFile);
  std::setvbuf(f.get(), nullptr, _IOFBF, std::size_t{1} << 20);
  WholeLines lines(f.get());
  skipSamHeader(f.get(), lines);

  const bool wantCounts = outputCount >= 2;
  SamNameTable table;
  std::vector<std::uint64_t> counts(1, 0);
  SamOrder order;
  std::string_view line;
  while (lines.next(line)) {
    pollStop(kIterruptedByUser);
    std::string_view rest = skipBlanks(line);
    if (isBlank(rest)) continue;
    std::string_view name;
    std::int64_t pos;
    if (!SamFieldScanner(rest).scan(name, pos)) continue;
    const std::size_t slot = table.slotOf(name);
    if (counts.size() < slot + 1) counts.resize(slot + 1, 0);
    ++counts[slot];
    if (order.sorted) order.add(slot, pos);
    if (!order.sorted && !wantCounts) break;
  }

  outputs[0] = kvCreateLogicalScalar(order.sorted);
  if (wantCounts) outputs[1] = countColumn(counts);
  if (outputCount >= 3) {
    kvArray* names = kvCreateCellMatrix(counts.size(), 1);
    outputs[2] = names;
    const std::vector<std::string>& known = table.names();
    for (std::size_t k = 0; k < counts.size() && k < known.size(); ++k)
      kvSetCell(names, k, kvCreateString(known[k].c_str()));
  }
}

}  // namespace services
}  // namespace seqseek::alignport
