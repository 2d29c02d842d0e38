// seqseek get: prints entries by key or number, FASTA and FASTQ regions as samtools faidx and
// fqidx print them, and the records of BAM regions as samtools view prints them.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "front/open.hpp"
#include "tools/seqseek/alignment.hpp"
#include "tools/seqseek/bed.hpp"
#include "tools/seqseek/command.hpp"
#include "tools/seqseek/get.hpp"

namespace seqseek::cli {
namespace {

// readCommandLine prints this text to stdout for --help and to stderr after a misuse message.
constexpr const char kUsage[] = R"(Usage: seqseek get [OPTIONS] INDEX_OR_FILE [NAME ...]

Prints the entries NAME of an indexed file, in the order given. A NAME is
  KEY               the entry with this key (the first, with a warning, when several have it)
  #N                the N-th entry, counted from 1, as stored (when no entry has the key #N)
  KEY:BEGIN-END     FASTA and FASTQ: bases BEGIN to END of the entry, 1-based and inclusive
  KEY:BEGIN, KEY:   FASTA and FASTQ: from BEGIN, or from the start, to the end of the entry
  {KEY}:BEGIN-END   the same for a key that holds a colon; {KEY} is the whole entry
Regions are read as samtools reads them, and a range past the end of an entry is cut at the
end. FASTA entries named by key or region are printed as >NAME and the bases wrapped at -l, as
samtools faidx prints them; FASTQ regions as samtools fqidx prints them (sequence and
qualities cut). Other entries are printed byte for byte as stored.
Given a data file instead of an index, FILE.idx beside it is used, and built when missing.
A URL (https://, http://, s3://, gs://...) is read by byte ranges: a data file's index is
URL.idx on the server, else one built into the cache folder by one stream of the file (the
folder is $SEQSEEK_CACHE_DIR, else $XDG_CACHE_HOME/seqseek, else ~/.cache/seqseek; nothing is
written to the server). A remote BAM or CRAM file is read with the index the server holds
beside it.

Given a BAM or CRAM file, each NAME is a region (REFERENCE, REFERENCE:BEGIN-END, ...) and the
records overlapping it are printed as SAM lines, as samtools view prints them. A BAM file's
index (FILE.bai, NAME.bai, FILE.csi or NAME.csi) is built as FILE.bai when there is none (as
FILE.csi when positions pass what a BAI holds), a CRAM file's (FILE.crai or NAME.crai) as
FILE.crai. A CRAM file's sequences are decoded against the FASTA --reference names, or else
the one htslib finds (REF_CACHE, REF_PATH, the header's UR field).

Options:
  -l, --length WIDTH     FASTA and FASTQ line width (default 60; 0: one line)
  -i, --reverse-complement
                         print the reverse complement (FASTA, FASTQ), the name suffixed /rc
      --fasta            print FASTQ entries as FASTA (the sequence only)
  -r, --region-file FILE read NAMEs from FILE, one per line
      --bed FILE         read regions from the BED file FILE (0-based, end exclusive); each is
                         printed as CHROM:BEGIN-END (1-based) followed by the BED name, and
                         reverse-complemented when its strand is -
      --all              print every entry of a key that several entries have
  -h, --header           BAM, CRAM: print the header first
      --reference FASTA  CRAM: the reference its sequences are stored against
  -q, --quiet            no warnings, notes or summary lines on stderr (errors still are)
      --help             print this help

Exit status: 0 done, 1 a NAME was not found or a file could not be read (named on stderr; the
other NAMEs are still printed), 2 misuse.
)";

// Each line is kept whole as a name, blanks included; only a trailing carriage return is dropped
// and empty lines are skipped. A file that cannot be opened is misuse, exit status 2, whereas a
// bad BED file gives status 1.
void readNamesFile(const std::string& file, std::vector<Wanted>& wanted) {
  std::ifstream in(file);
  if (!in) throw UsageError("cannot read the names file " + file);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) wanted.push_back(Wanted{std::move(line), false, 0, 0, {}, false});
  }
}

// Fills the options without opening the data file or the BED files. The order of o.wanted is the
// order of printing: names from the command line, then those of the -r files, then the BED regions
// that getMain appends afterwards.
GetOptions parseGet(int argc, char** argv, bool& help) {
  // Options with only a long form get values above every character code. Help is among them
  // because -h means the header here.
  enum { kAll = 256, kFasta, kBed, kHelp, kReference };
  static const option kOptions[] = {{"length", required_argument, nullptr, 'l'},
                                    {"reverse-complement", no_argument, nullptr, 'i'},
                                    {"fasta", no_argument, nullptr, kFasta},
                                    {"region-file", required_argument, nullptr, 'r'},
                                    {"bed", required_argument, nullptr, kBed},
                                    {"all", no_argument, nullptr, kAll},
                                    {"header", no_argument, nullptr, 'h'},
                                    {"quiet", no_argument, nullptr, 'q'},
                                    {"help", no_argument, nullptr, kHelp},
                                    {"reference", required_argument, nullptr, kReference},
                                    {nullptr, 0, nullptr, 0}};
  GetOptions o;
  std::vector<std::string> files;
  opterr = 0;
  optind = 1;
  int c;
  // The leading colon in the option string makes a missing value come back as ':' instead of '?'.
  while ((c = getopt_long(argc, argv, ":l:r:ihq", kOptions, nullptr)) != -1) {
    switch (c) {
      case 'l': {
        char* end = nullptr;
        o.width = std::strtol(optarg, &end, 10);
        // strtol stops at the first character it cannot use, so "60x" leaves end at the x and is
        // refused, as is an empty value. 0 passes and means one unwrapped line.
        if (*optarg == '\0' || *end != '\0' || o.width < 0)
          throw UsageError(std::string("-l takes a line width of 0 or more, not '") + optarg + "'");
        break;
      }
      case 'i':
        o.reverse = true;
        break;
      case kFasta:
        o.fasta = true;
        break;
      case 'r':
        // Only noted here and read after the loop, so "-r list.txt FILE chr1" still puts chr1
        // before the names in list.txt, and --help is answered without opening the list.
        files.emplace_back(optarg);
        break;
      case kBed:
        o.bedFiles.emplace_back(optarg);
        break;
      case kAll:
        o.all = true;
        break;
      case 'h':
        o.header = true;
        break;
      case 'q':
        o.quiet = true;
        break;
      case kReference:
        o.reference = optarg;
        break;
      case kHelp:
        help = true;
        return o;
      case ':':
        throw UsageError(std::string(argv[optind - 1]) + " needs a value");
      default:
        throw UsageError(std::string("unknown option '") + argv[optind - 1] + "'");
    }
  }
  if (optind >= argc) throw UsageError("no INDEX_OR_FILE given");
  // The first operand is the file and the ones after it are names; optind moves past it so that it
  // is not taken for a name as well.
  o.index = argv[optind++];
  for (; optind < argc; ++optind) o.wanted.push_back(Wanted{argv[optind], false, 0, 0, {}, false});
  for (const std::string& file : files) readNamesFile(file, o.wanted);
  // A BED file counts as a request before it is read, so one that holds only header lines passes
  // and prints nothing. An -r file without names does not count: alone, it is misuse.
  if (o.wanted.empty() && o.bedFiles.empty()) throw UsageError("no NAME given");
  return o;
}

// Appends the regions of the BED files to what is wanted; false, with the fault reported, when
// one cannot be read.
bool readBedFiles(GetOptions& o) {
  for (const std::string& file : o.bedFiles) {
    try {
      // The vector from readBed lives until the loop ends, so its strings can be moved out. The
      // regions of earlier files stay appended when a later file fails, but getMain then returns
      // before printing any.
      for (BedRegion& r : readBed(file))
        o.wanted.push_back({std::move(r.chrom), true, r.begin, r.end, std::move(r.name), r.minus});
    } catch (const BedError& e) {
      std::fprintf(stderr, "seqseek get: %s\n", e.what());
      return false;
    }
  }
  return true;
}

}  // namespace

// Only the start shifts: a 0-based exclusive end is the same number as a 1-based inclusive one.
// BED 99 to 200 on chr1 becomes "chr1:100-200".
std::string bedRegionName(const Wanted& w) {
  return w.name + ":" + std::to_string(w.begin + 1) + "-" + std::to_string(w.end);
}

int getMain(int argc, char** argv) {
  GetOptions o;
  if (std::optional<int> answered = readCommandLine("get", kUsage, parseGet, argc, argv, o))
    return *answered;
  // Done before the operand is opened, so a faulty BED file is reported before any remote request
  // or index build.
  if (!readBedFiles(o)) return kDataError;
  // Static because stdout still uses the buffer after getMain has returned, when the streams are
  // flushed at exit. setvbuf has to come before the first output on the stream.
  static char buffer[1 << 20];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  int status = kDone;
  Operand operand;
  try {
    // Opened once and shared: the format check below and openIndexOrFile both use the same remote
    // reads.
    operand = openOperand(o.index);
  } catch (const index::Error& e) {
    std::fprintf(stderr, "seqseek get: %s\n", e.what());
    return kDataError;
  }
  // The index test comes first, so a seqseek index is not probed as an alignment file. kNone
  // therefore covers both an index and a data file that is not SAM, BAM or CRAM.
  const AlignmentFormat format = front::looksLikeIndex(o.index)
                                     ? AlignmentFormat::kNone
                                     : alignmentFormatOf(o.index, operand.remote);
  if (format == AlignmentFormat::kBam || format == AlignmentFormat::kCram) {
    // BAM and CRAM are printed by region through their own kind of index, so no EntryIndex is
    // opened or built for them.
    status = printAlignments(o.index, format, o);
  } else if (format != AlignmentFormat::kNone) {
    // With BAM and CRAM handled above, only SAM text gets here.
    std::fprintf(stderr, "seqseek get: %s\n", unreadableByPosition(o.index, format).c_str());
    status = kDataError;
  } else {
    try {
      std::optional<index::EntryIndex> ix = openIndexOrFile(operand, o.quiet, "seqseek get");
      // An empty result means that a build failed and has already been reported, so no second
      // message is printed.
      if (!ix) return kDataError;
      ix->checkSource();
      status = printEntries(*ix, o);
    } catch (const index::Error& e) {
      // Entries printed before the error may still sit in the 1 MiB buffer; flushing first puts
      // them ahead of the message when both streams go to the same place.
      std::fflush(stdout);
      std::fprintf(stderr, "seqseek get: %s\n", e.what());
      status = kDataError;
    }
  }
  // With so large a buffer, a full disk or closed pipe may show only at this flush. ferror also
  // catches a write that failed earlier, when this last flush itself succeeds. Either one
  // overrides the status, so incomplete output never exits with 0.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::perror("seqseek get: writing the output");
    return kDataError;
  }
  return status;
}

}  // namespace seqseek::cli
