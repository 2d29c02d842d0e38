// seqseek convert: the records of a SAM, BAM or CRAM file as SAM, BAM, FASTQ or FASTA.
#include "tools/seqseek/convert.hpp"

#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <htslib/sam.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "alignport/hts/bam.hpp"
#include "alignport/hts/threads.hpp"
#include "common/fd_io.hpp"
#include "common/pending_file.hpp"
#include "common/same_file.hpp"
#include "front/interrupt_stop.hpp"
#include "front/sequenced_reads.hpp"
#include "index/entry_index.hpp"
#include "tools/seqseek/alignment.hpp"
#include "tools/seqseek/command.hpp"

namespace seqseek::cli {
namespace {

// The raw string ends at the first closing parenthesis followed directly by a double quote, so the
// help text must not contain that pair.
constexpr const char kUsage[] = R"(Usage: seqseek convert [OPTIONS] INPUT OUTPUT

Copies the records of the SAM, BAM or CRAM file INPUT into OUTPUT as SAM (with its header), BAM,
FASTQ or FASTA. The format comes from OUTPUT's name (.sam, .bam, .fastq or .fq, .fasta or .fa)
unless -O names it; OUTPUT - is standard output (SAM unless -O says otherwise; not BAM). A file
is written under a temporary name and renamed once complete.
FASTQ and FASTA are written as samtools fastq and fasta write them: secondary and supplementary
records and records without a sequence are left out, a read on the reverse strand is turned
back (its sequence reverse-complemented, its qualities reversed), and /1 or /2 follows the
name of the first or second read of a pair.

Options:
  -O, --output-format FORMAT  sam, bam, fastq or fasta
      --no-header             SAM: the records only
  -n                          FASTQ, FASTA: the names as they are, without /1 and /2
      --reference FASTA       CRAM: the reference its sequences are stored against (else the
                              one htslib finds: REF_CACHE, REF_PATH, the header's UR field)
  -h, --help                  print this help

Exit status: 0 done, 1 a file could not be read or written (nothing is left at OUTPUT), 2 misuse.
)";

std::optional<RecordFormat> formatNamed(std::string_view name) {
  if (name == "sam") return RecordFormat::kSam;
  if (name == "bam") return RecordFormat::kBam;
  if (name == "fastq" || name == "fq") return RecordFormat::kFastq;
  if (name == "fasta" || name == "fa") return RecordFormat::kFasta;
  return std::nullopt;
}

// The dot must lie in the last path component: in "runs.v2/out" a slash follows it, so there is no
// extension. Only the last extension counts, and case matters: "out.fastq.gz" and "out.BAM" both
// give nothing.
std::optional<RecordFormat> formatOfName(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return std::nullopt;
  return formatNamed(std::string_view(path).substr(dot + 1));
}

// Text output in large pieces to a descriptor: standard output, or the temporary file.
class TextOut {
 public:
  // The 64 KiB beyond the flush limit leave room for the record that crosses it, so the buffer
  // seldom has to grow.
  explicit TextOut(int fd) : fd_(fd) { buffer_.reserve(kFlushAt + (1 << 16)); }
  std::string& buffer() { return buffer_; }
  // True also when there was nothing to flush yet; false means a write failed.
  bool maybeFlush() { return buffer_.size() < kFlushAt || flush(); }
  // The buffer is emptied even when the write fails, so a failed flush cannot be retried; the
  // callers give up with errno's text.
  bool flush() {
    const bool ok = writeAll(fd_, buffer_.data(), buffer_.size());
    buffer_.clear();
    return ok;
  }

 private:
  static constexpr std::size_t kFlushAt = 1 << 20;
  int fd_;
  std::string buffer_;
};

// Carries a finished message up to convertAlignments, which catches it by this type. It does not
// derive from std::exception, so a handler for that would miss it.
struct Failure {
  std::string text;
};

[[noreturn]] void fail(std::string text) { throw Failure{std::move(text)}; }

// Reads every record of `in` into `record`, handing each to write; raises Failure on a damaged
// input or a stop.
template <class Write>
void eachRecord(hts::samfile_t* in, bam1_t* record, const ConvertRequest& r, StopPoll& stop,
                Write&& write) {
  // SAM input is labelled BAM here too, which does no harm: the value only chooses between the
  // CRAM message and the general one below.
  const AlignmentFormat format = in->isCram ? AlignmentFormat::kCram : AlignmentFormat::kBam;
  int got;
  std::uint64_t n = 0;
  // samread gives -1 at the end of the file and a lower number for an error, which is why the test
  // after the loop is for less than -1.
  while ((got = hts::samread(in, record)) >= 0) {
    // Polled before the record is handed on, so a stop takes effect between two records and never
    // in the middle of one.
    if (stop.takeStop())
      fail("stopped; " + (r.shownOutput.empty() ? r.output : r.shownOutput) + " was not written");
    ++n;
    write(record);
  }
  // Here n counts the records read well, so the bad one is n + 1: after 41 good records the
  // message names record 42.
  if (got < -1)
    fail(r.input + ": cannot read record " + std::to_string(n + 1) + ": " +
         (format == AlignmentFormat::kCram ? unreadableRecords(format)
                                           : "the file is damaged or truncated"));
}

// Text formats go to textFd and leave bamPath alone; BAM is opened by htslib under bamPath and
// leaves textFd alone. The caller has to supply the one that the format uses.
void copyRecords(const ConvertRequest& r, StopPoll& stop, int textFd, const std::string& bamPath) {
  const AlignmentFormat format = alignmentFormatOf(r.input);
  if (format == AlignmentFormat::kNone) {
    // kNone also stands for a file that cannot be read, so access() separates that case, with its
    // errno, from a readable file of another kind.
    if (::access(r.input.c_str(), R_OK) != 0)
      fail(r.input + ": cannot open: " + std::strerror(errno));
    fail(r.input + ": neither SAM, BAM nor CRAM");
  }
  hts::ThreadPool pool(hts::workerThreads());  // outlives every file attached to it
  const char* reference = r.reference.empty() ? nullptr : r.reference.c_str();
  hts::SamFile in(
      hts::samopen(r.input.c_str(), format == AlignmentFormat::kSam ? "r" : "rb", reference));
  if (!in)
    fail(r.input + ": cannot read its header" +
         (reference ? " or its reference " + r.reference : std::string()));
  pool.attach(in.get());
  // One record is reused for the whole file, so a write callback must finish with it, or copy it,
  // before it returns.
  hts::Bam1 record = hts::newRecord();
  if (r.format == RecordFormat::kBam) {
    hts::SamFile out(hts::samopen(bamPath.c_str(), "wb", in->header));
    if (!out) fail("cannot create " + r.output);
    pool.attach(out.get());
    eachRecord(in.get(), record.get(), r, stop, [&](const bam1_t* b) {
      if (hts::samwrite(out.get(), b) < 0) fail("cannot write " + r.output);
    });
    // Closing writes out the blocks still buffered, so a full disk may show only here. release()
    // hands the file over first, so that the wrapper does not close it a second time.
    if (hts::samclose(out.release()) < 0) fail("cannot write " + r.output);
    return;
  }
  TextOut out(textFd);
  std::string& text = out.buffer();
  if (r.format == RecordFormat::kSam) {
    // The header only goes into the buffer; with no records at all, the flush at the end is what
    // writes it.
    if (r.header) text.append(in->header->text, std::strlen(in->header->text));
    eachRecord(in.get(), record.get(), r, stop, [&](const bam1_t* b) {
      hts::FormattedLine line(hts::bam_format1(in->header, b));
      if (!line) fail(r.input + ": a record names a reference its header lacks");
      // The formatted line has no line end of its own, so one is added.
      text.append(line.get());
      text += '\n';
      if (!out.maybeFlush()) fail("cannot write " + r.output + ": " + std::strerror(errno));
    });
  } else {
    front::SequencedReads reads(r.format == RecordFormat::kFasta, r.pairSuffix);
    eachRecord(in.get(), record.get(), r, stop, [&](const bam1_t* b) {
      reads.add(b, text);
      if (!out.maybeFlush()) fail("cannot write " + r.output + ": " + std::strerror(errno));
    });
    // Has to come before the last flush, or text that it appends would never reach the descriptor.
    reads.finish(text);
  }
  // Writes the remainder that stayed under the flush limit; a small file is written entirely here.
  if (!out.flush()) fail("cannot write " + r.output + ": " + std::strerror(errno));
}

// The format is optional here because the request's own default is SAM, which could not be told
// from a missing -O.
struct ConvertCommandLine {
  ConvertRequest request;
  std::optional<RecordFormat> format;
};

ConvertCommandLine parseConvert(int argc, char** argv, bool& help) {
  // Values from 256 up cannot collide with the character codes of the short options.
  enum { kNoHeader = 256, kReference };
  static const option kOptions[] = {{"output-format", required_argument, nullptr, 'O'},
                                    {"no-header", no_argument, nullptr, kNoHeader},
                                    {"reference", required_argument, nullptr, kReference},
                                    {"help", no_argument, nullptr, 'h'},
                                    {nullptr, 0, nullptr, 0}};
  ConvertCommandLine c;
  // getopt prints nothing itself; misuse is reported through UsageError, together with the usage.
  opterr = 0;
  optind = 1;
  int opt;
  // The leading colon makes getopt return ':' for a missing value, apart from the '?' of an
  // unknown option.
  while ((opt = getopt_long(argc, argv, ":O:nh", kOptions, nullptr)) != -1) {
    switch (opt) {
      case 'O':
        c.format = formatNamed(optarg);
        if (!c.format)
          throw UsageError(std::string("unknown format '") + optarg +
                           "' (sam, bam, fastq or fasta)");
        break;
      case kNoHeader:
        c.request.header = false;
        break;
      case kReference:
        c.request.reference = optarg;
        break;
      case 'n':
        c.request.pairSuffix = false;
        break;
      case 'h':
        help = true;
        return c;
      case ':':
        throw UsageError(std::string(argv[optind - 1]) + " needs a value");
      default:
        throw UsageError(std::string("unknown option '") + argv[optind - 1] + "'");
    }
  }
  if (optind + 2 != argc) throw UsageError("give INPUT and OUTPUT");
  c.request.input = argv[optind];
  c.request.output = argv[optind + 1];
  if (!c.format) {
    // Standard output has no name to judge by, so it defaults to SAM. An explicit -O wins over any
    // extension.
    c.format = c.request.output == "-" ? RecordFormat::kSam : formatOfName(c.request.output);
    if (!c.format)
      throw UsageError("cannot tell the format from the name " + c.request.output + ": give -O");
  }
  c.request.format = *c.format;
  // Checked once the format is settled, which for "-" can be BAM only through -O bam.
  if (c.request.output == "-" && c.request.format == RecordFormat::kBam)
    throw UsageError("BAM goes to a file: name OUTPUT");
  return c;
}

}  // namespace

// Every Failure raised below ends here as one line on stderr and kDataError. The output is either
// written in place (standard output, or a direct request) or through a pending file that takes its
// name on commit.
int convertAlignments(const ConvertRequest& r, StopPoll& stop) {
  const char* command = r.command.c_str();
  try {
    // Has to precede any opening of the output: with a direct text output, O_TRUNC would empty the
    // input before a record was read.
    if (r.output != "-" && sameFile(r.input.c_str(), r.output.c_str()))
      fail(r.output + ": is the input file: it would be replaced");
    if (r.output == "-" || r.direct) {
      // Nothing is opened here for standard output, which is passed on as descriptor 1 and so is
      // not closed by UniqueFd, nor for BAM, which htslib opens by name.
      UniqueFd own(r.output == "-" || r.format == RecordFormat::kBam
                       ? -1
                       : ::open(r.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
      copyRecords(r, stop, r.output == "-" ? 1 : own.get(), r.output);
      return kDone;
    }
    PendingFile pending(r.output);
    if (!pending.ok()) fail("cannot create " + r.output + ": " + std::strerror(pending.error()));
    // Both handles to the temporary file are passed; the format decides which is used. A Failure
    // leaves before commit, so an incomplete copy is never renamed to the output's name.
    copyRecords(r, stop, pending.fd(), pending.path());
    if (!pending.commit()) fail("cannot write " + r.output + ": " + std::strerror(pending.error()));
    return kDone;
  } catch (const Failure& f) {
    std::fprintf(stderr, "%s: %s\n", command, f.text.c_str());
    return kDataError;
  }
}

int convertMain(int argc, char** argv) {
  ConvertCommandLine c;
  if (std::optional<int> answered = readCommandLine("convert", kUsage, parseConvert, argc, argv, c))
    return *answered;
  // Set up only after the command line is accepted; eachRecord polls it through the whole copy.
  front::InterruptStop stop;
  return convertAlignments(c.request, stop);
}

}  // namespace seqseek::cli
