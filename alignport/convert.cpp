// "bam2bam" and "sam2bam": copying the records of a SAM or BAM file into a new SAM, BAM, FASTQ
// or FASTA file, every record or a selection of them.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "alignport/errors.hpp"
#include "alignport/hts/bam.hpp"
#include "alignport/hts/threads.hpp"
#include "alignport/services.hpp"
#include "common/host_error.hpp"
#include "common/same_file.hpp"
#include "common/unique_file.hpp"

namespace seqseek::alignport {
namespace {

constexpr kvSize kPathCapacity = 512;
constexpr kvSize kFormatCapacity = 64;

// The errors of one service's probe.
struct ProbeErrors {
  const HostError& cannotOpen;
  const HostError& noReference;
  const HostError& noRecord;
};

// Whether every line of the header text is a header line. htslib ends a SAM header line at a
// zero byte and keeps the rest of it as a line of its own (empty, or no header line), which a
// BAM written with that header could not be read back with.
bool headerLinesOnly(const hts::bam_header_t* header) {
  const std::string_view text(header->text ? header->text : "", header->text ? header->l_text : 0);
  for (std::size_t at = 0; at < text.size();) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) nl = text.size();
    if (nl == at || text[at] != '@') return false;
    at = nl + 1;
  }
  return true;
}

// An input whose first record is read, and its header as it was before that read: the header
// the output takes (a SAM header that htslib reads only in part can grow as records are read).
struct ProbedInput {
  hts::SamFile in;
  hts::SamHdr header;
};

// Opens the input (on the pool, unless it is null), checks that its header lists a reference
// (and, for SAM text, holds header lines only) and reads its first record into record. The
// input is read once, so a pipe converts as well as a file.
ProbedInput openProbed(const char* path, const char* mode, bam1_t* record, hts::ThreadPool* pool,
                       const ProbeErrors& errors) {
  ProbedInput p{hts::SamFile(hts::samopen(path, mode, nullptr)), nullptr};
  if (!p.in) raise(errors.cannotOpen);
  if (p.in->header->n_targets == 0) raise(errors.noReference);
  if (std::strcmp(mode, "r") == 0 && !headerLinesOnly(p.in->header)) raise(errors.noReference);
  p.header.reset(sam_hdr_dup(p.in->header));
  if (!p.header) raise(errors.cannotOpen);
  if (pool) pool->attach(p.in.get());
  if (hts::samread(p.in.get(), record) < 0) raise(errors.noRecord);
  return p;
}

// Whether the record's reference numbers name references of the header. A SAM header that
// htslib reads only in part at first (a zero byte inside it) can gain references while records
// are read, after the output took its copy: a record on such a reference would make a BAM that
// cannot be read back, or SAM text naming no reference, so it is not written.
bool fitsHeader(const bam1_t* record, const hts::bam_header_t* header) {
  const bam1_core_t& c = record->core;
  return c.tid >= -1 && c.tid < header->n_targets && c.mtid >= -1 && c.mtid < header->n_targets;
}

// Writes one record to a SAM or BAM output; raises CannotWriteBAMFile when it cannot.
void writeRecord(hts::samfile_t* out, const bam1_t* record) {
  if (!fitsHeader(record, out->header) || hts::samwrite(out, record) < 0)
    raise(kCannotWriteBamFile);
}

// Closes a SAM or BAM output; data that cannot reach the disk (a full disk shows here) raises.
void closeOutput(hts::SamFile& out) {
  if (hts::samclose(out.release()) < 0) raise(kCannotWriteBamFile);
}

// Reads the next record into record: false at the end of the input. A read error raises
// corrupted, so that a cut or damaged input never converts in part as if it were whole; what was
// written before stays.
bool nextRecord(hts::samfile_t* in, bam1_t* record, const HostError& corrupted) {
  const int r = hts::samread(in, record);
  if (r < -1) raise(corrupted);
  return r >= 0;
}

// Reads the input through record, which holds its first record already, and hands write each
// record to copy: every record when the selection is empty, else those whose 1-based ordinals
// it lists. The selection is checked as
// its entries are consumed: an entry not above the last accepted one raises BadIndex after its
// record is written. Reading stops once every entry is consumed. Polls for a stop per record.
template <class Write>
void copyRecords(hts::samfile_t* in, bam1_t* record, const std::uint32_t* selection, std::size_t n,
                 const HostError& corrupted, Write&& write) {
  if (n == 0) {
    do {
      pollStop(kIterruptedByUser);
      write(record);
    } while (nextRecord(in, record, corrupted));
    return;
  }
  std::uint32_t ordinal = 1;
  std::uint32_t lastAccepted = 0;
  std::size_t consumed = 0;
  for (;;) {
    pollStop(kIterruptedByUser);
    const std::uint32_t entry = selection[consumed];
    if (ordinal >= entry) {
      write(record);
      if (lastAccepted >= entry) raise(kBadIndex);
      lastAccepted = entry;
      ++consumed;
    }
    if (consumed == n) return;
    if (!nextRecord(in, record, corrupted)) return;
    ++ordinal;
  }
}

// FASTQ or FASTA text of records, collected in a buffer of our own and written in large pieces.
// Records of any length are written whole. What has been collected reaches the file even when
// the copy ends on an error.
class FastxWriter {
 public:
  FastxWriter(UniqueFile file, bool fastq) : file_(std::move(file)), fastq_(fastq) {
    buffer_.reserve(kFlushAt + (1 << 16));
  }
  ~FastxWriter() {
    if (file_ && !buffer_.empty())
      (void)std::fwrite(buffer_.data(), 1, buffer_.size(), file_.get());
  }
  FastxWriter(const FastxWriter&) = delete;
  FastxWriter& operator=(const FastxWriter&) = delete;

  void write(const bam1_t* record) {
    const std::size_t length = record->core.l_qseq > 0 ? record->core.l_qseq : 0;
    const char* name = bam_get_qname(record);
    const std::size_t nameLength = std::strlen(name);
    const std::size_t at = buffer_.size();
    buffer_.resize(at + nameLength + length + 3 + (fastq_ ? length + 3 : 0));
    char* out = buffer_.data() + at;
    *out++ = fastq_ ? '@' : '>';
    out = std::copy_n(name, nameLength, out);
    *out++ = '\n';
    out = decodeSequence(bam_get_seq(record), length, out);
    *out++ = '\n';
    if (fastq_) {
      *out++ = '+';
      *out++ = '\n';
      const std::uint8_t* qual = bam_get_qual(record);
      for (std::size_t k = 0; k < length; ++k)
        out[k] = static_cast<char>(static_cast<std::uint8_t>(qual[k] + 33));
      out += length;
      *out++ = '\n';
    }
    if (buffer_.size() >= kFlushAt) flush();
  }

  // Writes what is left and closes the file; raises when any of it cannot be written.
  void finish() {
    flush();
    closeChecked(file_, kCannotWriteBamFile);
  }

 private:
  static constexpr std::size_t kFlushAt = 1 << 20;

  void flush() {
    if (buffer_.empty()) return;
    const std::size_t n = buffer_.size();
    const std::size_t written = std::fwrite(buffer_.data(), 1, n, file_.get());
    buffer_.clear();
    if (written != n) raise(kCannotWriteBamFile);
  }

  // The 4-bit codes, high half of each byte first, as letters of "=ACMGRSVTWYHKDBN", written
  // at out; returns the end of what was written.
  static char* decodeSequence(const std::uint8_t* packed, std::size_t length, char* out) {
    static constexpr auto kPairs = [] {
      constexpr char kLetters[] = "=ACMGRSVTWYHKDBN";
      std::array<std::array<char, 2>, 256> pairs{};
      for (int b = 0; b < 256; ++b) pairs[b] = {kLetters[b >> 4], kLetters[b & 0xf]};
      return pairs;
    }();
    for (std::size_t i = 0; i + 1 < length; i += 2, out += 2)
      std::memcpy(out, kPairs[packed[i / 2]].data(), 2);
    if (length % 2 != 0) *out++ = kPairs[packed[length / 2]][0];
    return out;
  }

  UniqueFile file_;
  bool fastq_;
  std::string buffer_;
};

}  // namespace

namespace services {

void bam2bam(int outputCount, kvArray*[], int inputCount, const kvArray* inputs[], samfile_t*,
             bam_index_t*) {
  if (inputCount != 5) raise(bam2bam::kInvalidNumInputArg);
  if (outputCount > 0) raise(bam2bam::kInvalidNumOutputArg);
  char inPath[kPathCapacity];
  char inFormat[kFormatCapacity];
  char outPath[kPathCapacity];
  char outFormat[kFormatCapacity];
  readText(inputs[0], inPath, sizeof inPath, kInvalidInputFileName);
  readText(inputs[1], inFormat, sizeof inFormat, kInvalidInputFormat);
  const bool samIn = std::strcmp(inFormat, "sam") == 0;
  if (!samIn && std::strcmp(inFormat, "bam") != 0) raise(kInvalidInputFormat);
  readText(inputs[2], outPath, sizeof outPath, kInvalidOutputFileName);
  readText(inputs[3], outFormat, sizeof outFormat, kInvalidOutputFormat);
  const std::string_view format(outFormat);
  if (format != "sam" && format != "bam" && format != "fastq" && format != "fasta")
    raise(kInvalidOutputFormat);

  const kvArray* selection = inputs[4];
  if (kvGetNumberOfDimensions(selection) > 2) raise(kSelectionInvalidSize);
  if (kvGetM(selection) > 1 && kvGetN(selection) > 1) raise(kSelectionInvalidSize);
  if (kvGetClassID(selection) != kvUINT32_CLASS || kvIsComplex(selection))
    raise(kSelectionInvalidType);
  const std::size_t n = kvGetNumberOfElements(selection);
  const auto* entries = static_cast<const std::uint32_t*>(kvGetData(selection));
  if (sameFile(inPath, outPath)) raise(bam2bam::kOutputIsInput);

  hts::ThreadPool pool(hts::workerThreads());  // outlives every file attached to it
  hts::Bam1 record = hts::newRecord();
  const char* inMode = samIn ? "r" : "rb";
  ProbedInput probed = openProbed(inPath, inMode, record.get(), &pool,
                                  {kCannotOpenSamFile, kCorruptedBamHeader, kBamCorruptedSamFile});
  hts::SamFile& in = probed.in;

  if (format == "sam" || format == "bam") {
    hts::SamFile out(hts::samopen(outPath, format == "sam" ? "w" : "wb", probed.header.get()));
    if (!out) raise(kCannotCreateOutputFile);
    pool.attach(out.get());
    copyRecords(in.get(), record.get(), entries, n, kBamCorruptedSamFile,
                [&out](const bam1_t* r) { writeRecord(out.get(), r); });
    in.reset();
    closeOutput(out);
    return;
  }
  UniqueFile file(std::fopen(outPath, "w"));
  if (!file) raise(kCannotCreateOutputFile);
  FastxWriter out(std::move(file), format == "fastq");
  copyRecords(in.get(), record.get(), entries, n, kBamCorruptedSamFile,
              [&out](const bam1_t* r) { out.write(r); });
  in.reset();
  out.finish();
}

void sam2bam(int outputCount, kvArray*[], int inputCount, const kvArray* inputs[], samfile_t*,
             bam_index_t*) {
  if (inputCount != 2) raise(sam2bam::kInvalidNumInputArg);
  if (outputCount > 0) raise(sam2bam::kInvalidNumOutputArg);
  char samPath[kPathCapacity];
  char bamPath[kPathCapacity];
  readText(inputs[0], samPath, sizeof samPath, kInvalidSamFileName);
  readText(inputs[1], bamPath, sizeof bamPath, kInvalidBamFileName);
  if (sameFile(samPath, bamPath)) raise(sam2bam::kOutputIsInput);

  hts::ThreadPool pool(hts::workerThreads());  // outlives every file attached to it
  hts::Bam1 record = hts::newRecord();
  // The text is parsed on this thread, where each line is seen whole: a record whose RNAME the
  // header lacks is counted for the warning below. The pool compresses the output.
  ProbedInput probed = openProbed(samPath, "r", record.get(), nullptr,
                                  {kCannotOpenSamFile, kCorruptedSamHeader, kCorruptedSamFile});
  hts::SamFile& in = probed.in;
  hts::SamFile out(hts::samopen(bamPath, "wb", probed.header.get()));
  if (!out) raise(kCannotCreateBamFile);
  pool.attach(out.get());
  copyRecords(in.get(), record.get(), nullptr, 0, kCorruptedSamFile,
              [&out](const bam1_t* r) { writeRecord(out.get(), r); });
  const std::uint64_t unknown = in->unknownReferences;
  in.reset();
  closeOutput(out);
  if (unknown > 0)
    zulPrintf(
        "sam2bam: Warning: %llu records name a reference that is not in the header; they "
        "are stored as unmapped.\n",
        static_cast<unsigned long long>(unknown));
}

}  // namespace services
}  // namespace seqseek::alignport
