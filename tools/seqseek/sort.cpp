// seqseek sort: a SAM, BAM or CRAM file sorted by coordinate into a BAM file, through the alignment
// layer's sort (sorted pieces in temporary files beside the output once memory is full).
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "alignport/hts/sort.hpp"
#include "common/pending_file.hpp"
#include "common/same_file.hpp"
#include "front/interrupt_stop.hpp"
#include "tools/seqseek/alignment.hpp"
#include "tools/seqseek/command.hpp"
#include "tools/seqseek/convert.hpp"
#include "tools/seqseek/progress.hpp"

namespace seqseek::cli {
namespace {

constexpr const char kUsage[] = R"(Usage: seqseek sort [OPTIONS] FILE

Sorts the records of the SAM, BAM or CRAM file FILE by coordinate into a BAM file, as samtools sort
does: by reference, then position, then strand, records equal in all three in their order in
FILE, and records without a reference last; the header says SO:coordinate. The output is
NAME.sorted.bam beside FILE (NAME: FILE less its extension) unless -o names it; it is written
under a temporary name and renamed once complete.

Options:
  -o, --output FILE   write FILE, whose name ends in .bam
  -m, --memory SIZE   bytes of records held in memory before sorted pieces go to temporary
                      files beside the output (a K, M or G may follow; default 500M)
      --write-index   also write the BAI of the output, OUTPUT.bai (OUTPUT.csi when positions
                      pass what a BAI holds)
      --reference FASTA
                      CRAM: the reference its sequences are stored against (else the one
                      htslib finds: REF_CACHE, REF_PATH, the header's UR field)
  -q, --quiet         no summary line
  -h, --help          print this help

One summary line (seconds of wall time, the output) goes to stderr. Ctrl-C stops the sort and
leaves nothing behind.
Exit status: 0 done, 1 the file could not be sorted, 2 misuse.
)";

// What parseSort settles for sortFile: by then output is filled in and ends in .bam with something
// before it. An empty reference means none was given.
struct SortRequest {
  std::string input;
  std::string output;
  // The 500M of the usage text in decimal units, as parseMemory counts them.
  std::size_t memory = 500000000;
  bool writeIndex = false;
  bool quiet = false;
  std::string reference;
};

// Takes a decimal number with an optional suffix in powers of 1000, not 1024: "768M" gives
// 768000000 and "1.5k" gives 1500.
std::size_t parseMemory(const char* text) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  double scale = 1;
  if (*end == 'k' || *end == 'K')
    scale = 1e3, ++end;
  else if (*end == 'm' || *end == 'M')
    scale = 1e6, ++end;
  else if (*end == 'g' || *end == 'G')
    scale = 1e9, ++end;
  // A lone "M" moves end past the letter and so passes the first two tests, but its value is 0 and
  // fails the third. Writing !(value > 0) also refuses NaN, and the upper bound refuses infinity
  // and keeps the conversion to size_t in range.
  if (end == text || *end != '\0' || !(value > 0) || value * scale > 1e15)
    throw UsageError(std::string("-m takes a size such as 768M, not '") + text + "'");
  // Rounding up keeps a tiny size such as 0.5 from turning into a budget of 0.
  return static_cast<std::size_t>(std::ceil(value * scale));
}

SortRequest parseSort(int argc, char** argv, bool& help) {
  // Options without a short letter are numbered from 256, above any character code, so they cannot
  // collide with the letters in the switch.
  enum { kWriteIndex = 256, kReference };
  static const option kOptions[] = {{"output", required_argument, nullptr, 'o'},
                                    {"reference", required_argument, nullptr, kReference},
                                    {"memory", required_argument, nullptr, 'm'},
                                    {"write-index", no_argument, nullptr, kWriteIndex},
                                    {"quiet", no_argument, nullptr, 'q'},
                                    {"help", no_argument, nullptr, 'h'},
                                    {nullptr, 0, nullptr, 0}};
  SortRequest r;
  opterr = 0;
  optind = 1;
  int c;
  // The leading colon makes getopt return ':' for a missing value instead of '?', which lets the
  // two mistakes have different messages.
  while ((c = getopt_long(argc, argv, ":o:m:qh", kOptions, nullptr)) != -1) {
    switch (c) {
      case 'o':
        r.output = optarg;
        break;
      case 'm':
        r.memory = parseMemory(optarg);
        break;
      case kWriteIndex:
        r.writeIndex = true;
        break;
      case kReference:
        r.reference = optarg;
        break;
      case 'q':
        r.quiet = true;
        break;
      case 'h':
        help = true;
        return r;
      case ':':
        throw UsageError(std::string(argv[optind - 1]) + " needs a value");
      default:
        throw UsageError(std::string("unknown option '") + argv[optind - 1] + "'");
    }
  }
  if (optind + 1 != argc) throw UsageError(optind == argc ? "no FILE given" : "give one FILE");
  r.input = argv[optind];
  // The default name is filled in before the check below, so it has to meet the same rule as one
  // given with -o.
  if (r.output.empty()) r.output = sortedName(r.input);
  // At least five characters, so ".bam" alone is refused; the length test also runs first, which
  // keeps size() - 4 from wrapping on a short name. sortFile depends on this when it cuts off the
  // last four characters.
  if (r.output.size() < 5 || r.output.compare(r.output.size() - 4, 4, ".bam") != 0)
    throw UsageError("-o takes a file name ending in .bam, not '" + r.output + "'");
  return r;
}

// The sort layer calls this with options.stopData, so that pointer must be the InterruptStop set
// beside it in sortFile.
bool stopRequested(void* data) { return static_cast<front::InterruptStop*>(data)->takeStop(); }

// Sorts; returns the exit status with any error reported.
int sortFile(const SortRequest& r) {
  // "out/a.bam" gives "out/a": the sort is handed the output name without its extension.
  const std::string prefix = r.output.substr(0, r.output.size() - 4);
  // Tested before anything is created, so a refusal leaves the input untouched.
  if (sameFile(r.input.c_str(), r.output.c_str())) {
    std::fprintf(stderr, "seqseek sort: %s: is the input file: it would be replaced\n",
                 r.output.c_str());
    return kDataError;
  }
  const AlignmentFormat format = alignmentFormatOf(r.input);
  if (format == AlignmentFormat::kNone) {
    if (::access(r.input.c_str(), R_OK) != 0)
      std::fprintf(stderr, "seqseek sort: %s: cannot open: %s\n", r.input.c_str(),
                   std::strerror(errno));
    else
      std::fprintf(stderr, "seqseek sort: %s: neither SAM, BAM nor CRAM\n", r.input.c_str());
    return kDataError;
  }
  // Lives through both the conversion and the sort, so one interrupt handler serves the two
  // stages.
  front::InterruptStop stop;
  // SAM text is sorted through a BAM copy that only its descriptor keeps, so that it goes away
  // on every path.
  std::string bam = r.input;
  // Declared outside the block because the copy has no name of its own: closing this descriptor
  // before the sort has finished would lose the data.
  UniqueFd copy;
  if (format == AlignmentFormat::kSam) {
    copy = createUnlinked(r.output);
    if (!copy) {
      std::fprintf(stderr, "seqseek sort: cannot create a file beside %s: %s\n", r.output.c_str(),
                   std::strerror(errno));
      return kDataError;
    }
    ConvertRequest c;
    c.input = r.input;
    // With descriptor 5 both names become "/proc/self/fd/5": the conversion writes there and the
    // sort below reads from it in place of the SAM text.
    c.output = bam = "/proc/self/fd/" + std::to_string(copy.get());
    c.format = RecordFormat::kBam;
    c.direct = true;
    // Carries the name the user knows, as the descriptor path would mean nothing in a message.
    c.shownOutput = r.output;
    c.command = "seqseek sort";
    if (convertAlignments(c, stop) != kDone) return kDataError;
  }
  // Follows the /proc link to the copy, so the size is that of the BAM data being sorted, not of
  // the SAM text. If the call fails the size stays 0 and the progress line merely leaves out the
  // percentage.
  struct stat st {};
  ::stat(bam.c_str(), &st);
  hts::SortOptions options;
  options.memoryBudget = r.memory;
  options.stop = stopRequested;
  options.stopData = &stop;
  options.reference = r.reference.empty() ? nullptr : r.reference.c_str();
  hts::SortResult result;
  {
    Progress progress(bam, static_cast<std::uint64_t>(st.st_size), !r.quiet && ::isatty(2));
    result = hts::sortByCoordinate(bam.c_str(), prefix.c_str(), options);
  }
  switch (result) {
    case hts::SortResult::kDone:
      return kDone;
    case hts::SortResult::kStopped:
      std::fprintf(stderr, "seqseek sort: stopped; %s was not written\n", r.output.c_str());
      break;
    // Both failures blame the input and name r.input, not bam, which may be the descriptor path.
    // CRAM gets its own wording from unreadableRecords.
    case hts::SortResult::kCannotOpenInput:
    case hts::SortResult::kReadFailed:
      std::fprintf(stderr, "seqseek sort: %s: cannot read it: %s\n", r.input.c_str(),
                   format == AlignmentFormat::kCram ? unreadableRecords(format)
                                                    : "the file is damaged or truncated");
      break;
    case hts::SortResult::kWriteFailed:
    case hts::SortResult::kNotSupported:
      std::fprintf(stderr, "seqseek sort: cannot write %s or its temporary files beside it\n",
                   r.output.c_str());
      break;
  }
  // Every result other than kDone arrives here, a stop by the user included.
  return kDataError;
}

}  // namespace

int sortMain(int argc, char** argv) {
  SortRequest r;
  if (std::optional<int> answered = readCommandLine("sort", kUsage, parseSort, argc, argv, r))
    return *answered;
  // Taken before sortFile, so the seconds include converting SAM text and writing the index.
  const auto started = std::chrono::steady_clock::now();
  if (const int status = sortFile(r); status != kDone) return status;
  std::string index = r.output + ".bai";
  if (r.writeIndex) {
    // Runs only after a successful sort; if indexing fails, its status is returned and no summary
    // is printed, though the sorted output already exists.
    if (const int status = indexAlignments(r.output, index, true, "seqseek sort", true);
        status != kDone)
      return status;
  }
  if (!r.quiet) {
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - started;
    // The temporary string behind c_str() lasts until the end of this full expression, so it is
    // still valid while fprintf reads it.
    std::fprintf(stderr, "seqseek sort: %.2f s: %s%s\n", seconds.count(), r.output.c_str(),
                 r.writeIndex ? (", " + index).c_str() : "");
  }
  return kDone;
}

}  // namespace seqseek::cli
