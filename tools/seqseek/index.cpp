// seqseek index: builds the entry index of a file through the one build of front/, with a
// user's defaults (the kind from the content, keys on, 8-byte offsets).
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "front/build.hpp"
#include "front/error.hpp"
#include "front/interrupt_stop.hpp"
#include "hts/hfile_source.hpp"
#include "tools/seqseek/alignment.hpp"
#include "tools/seqseek/command.hpp"
#include "tools/seqseek/progress.hpp"

namespace seqseek::cli {
namespace {

// Reads the command line of `seqseek index` and sends the file to one of two builders. indexMain
// gets an IndexRequest from parseIndex, which collects the options and throws UsageError on misuse
// before any input file is opened. It then asks what alignment format the file has: none leads to
// buildIndex, which runs front::buildIndex with progress and interrupt handling around it, while
// BAM and CRAM go to indexAlignments after the options that do not fit them are refused.
// buildIndex takes its message prefix from the request, so other callers can report under their
// own command name.
constexpr const char kUsage[] = R"(Usage: seqseek index [OPTIONS] FILE

Builds FILE.idx, the entry index of FILE: where every entry starts and ends, and its key.
The kind of file is told from its content unless -k says it: a first non-blank byte '>' is
fasta; a SAM header line (@HD, @SQ, @RG, @PG, @CO) or alignment line is a table keyed by read
name, its header skipped; '@' is fastq; a first line starting with LOCUS (GenBank) or ID (EMBL,
UniProt) is flat with records ended by // and keyed by accession.version; anything else is a
table of tab-separated fields keyed by the first. BAM, CRAM and other binary files, and files
named like FASTA or FASTQ that do not begin like one, are refused.
FASTA and FASTQ records are checked as they are read: a FASTA entry's lines must all be as long
as its first but the last, with one line-end style; a FASTQ record needs its '+' line, as many
quality characters ('!' to '~') as bases, and the file its last record whole. A malformed file is
refused naming the entry and the line, and no index is written.
A BGZF-compressed FILE (bgzip) is indexed through its blocks, and FILE.gzi is written with it.
A BAM file sorted by coordinate gets its BAI instead, FILE.bai, as samtools index writes it, or
FILE.csi when --csi asks for it or a record lies past what a BAI holds (2^29); a CRAM file its
CRAI, FILE.crai (an unsorted file is refused with the command that sorts it).
A FILE compressed with gzip is indexed by positions in its text, and its checkpoint index
FILE.gzx (what reads start from) is written in the same pass.
A FILE given as a URL (https://, http://, s3://, gs://...) is read once, front to back, and
nothing is written beside it: the index goes to -o INDEX, or else to the cache folder
($SEQSEEK_CACHE_DIR, else $XDG_CACHE_HOME/seqseek, else ~/.cache/seqseek), where seqseek get
finds it, and so do its .gzi or .gzx. --fai is refused for a URL.

Options:
  -o, --output INDEX         write INDEX instead of FILE.idx (FILE.bai for a BAM file,
                             FILE.crai for a CRAM file); for BAM a CSI when it ends in .csi
      --csi                  BAM: write the CSI index FILE.csi, as samtools index -c does
      --fai                  FASTA and FASTQ: also write FILE.fai, the index samtools faidx,
                             samtools fqidx, pysam and IGV read (with FILE.gzi when compressed)
  -k, --kind KIND            fasta, fastq, table, mrtab (rows of one key form an entry) or flat
      --no-keys              store no keys (entries are then fetched by number only)
      --narrow               4-byte offsets (files under 4 GiB); the default is 8 bytes
      --contiguous           tables and flat files: store one boundary per entry, not a pair
      --key-column N         tables: the key is field N, counted from 1 as cut -f does (default 1)
  -d, --delimiter CHAR       tables: the field delimiter (default a tab; \t also means a tab)
      --comment-prefix TEXT  tables: skip lines starting with TEXT
      --header-prefix TEXT   tables and flat files: skip leading lines starting with TEXT
      --key-marker TEXT      flat files: the key is the word after TEXT (default LOCUS or ID
                             as told from the content, else the entry's first word)
      --entry-delimiter TEXT flat files: lines starting with TEXT end an entry (default //)
      --no-check             index FASTA and FASTQ records without checking them
  -q, --quiet                no progress and no summary line
  -h, --help                 print this help

One summary line (entries, lines, seconds of wall time) goes to stderr; on a terminal a
progress line is redrawn while the file is read. Ctrl-C stops the build and leaves no index
behind.
The build uses ZUL_THREADS worker threads (default one per core, up to 8): a BGZF file's blocks
are inflated ahead of the scan, and a plain file over 1 MiB is scanned in pieces at once; the
index is the same whatever the count.
Exit status: 0 done, 1 the file could not be indexed, 2 misuse.
)";

// Accepts the two characters backslash and t as a tab, since a shell passes \t on unchanged inside
// quotes. Length is counted in bytes, so an empty value and a character that takes several bytes
// in UTF-8 are both refused.
char parseDelimiter(const std::string& text) {
  if (text == "\\t") return '\t';
  if (text.size() != 1) throw UsageError("-d takes one character, not '" + text + "'");
  return text[0];
}

// Leaves the list of names to entrymap::kindNamed; the kinds spelled out in the message are a copy
// and must be kept in step with it.
entrymap::Kind parseKind(const std::string& text) {
  const std::optional<entrymap::Kind> kind = entrymap::kindNamed(text);
  if (!kind) throw UsageError("unknown kind '" + text + "' (fasta, fastq, table, mrtab or flat)");
  return *kind;
}

// The whole text must be a number: "3x" stops at the x and is refused, and an empty text is
// refused too. The range is checked while the value is still a long, so a number too large for
// strtol, which comes back as LONG_MAX, fails the test against 256 instead of being cut down by
// the cast to int. The result stays counted from 1.
int parseKeyColumn(const char* text) {
  char* end = nullptr;
  long n = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || n < 1 || n > 256)
    throw UsageError(std::string("--key-column takes a field number from 1 to 256, not '") + text +
                     "'");
  return static_cast<int>(n);
}

// Fills an IndexRequest from the arguments, starting from its defaults, so an option that is not
// given leaves its field alone. Values are converted as they are met, which means a bad one throws
// before a later -h is seen. When an option is repeated, the last one wins.
IndexRequest parseIndex(int argc, char** argv, bool& help) {
  // Long options without a short letter are numbered from 256, above every character code, so none
  // can be mistaken for a letter in the switch.
  enum {
    kNoKeys = 256,
    kNarrow,
    kContiguous,
    kKeyColumn,
    kComment,
    kHeader,
    kMarker,
    kEntryDelim,
    kFai,
    kNoCheck,
    kCsi
  };
  static const option kOptions[] = {{"output", required_argument, nullptr, 'o'},
                                    {"kind", required_argument, nullptr, 'k'},
                                    {"no-keys", no_argument, nullptr, kNoKeys},
                                    {"narrow", no_argument, nullptr, kNarrow},
                                    {"contiguous", no_argument, nullptr, kContiguous},
                                    {"key-column", required_argument, nullptr, kKeyColumn},
                                    {"delimiter", required_argument, nullptr, 'd'},
                                    {"comment-prefix", required_argument, nullptr, kComment},
                                    {"header-prefix", required_argument, nullptr, kHeader},
                                    {"key-marker", required_argument, nullptr, kMarker},
                                    {"entry-delimiter", required_argument, nullptr, kEntryDelim},
                                    {"fai", no_argument, nullptr, kFai},
                                    {"no-check", no_argument, nullptr, kNoCheck},
                                    {"csi", no_argument, nullptr, kCsi},
                                    {"quiet", no_argument, nullptr, 'q'},
                                    {"help", no_argument, nullptr, 'h'},
                                    {nullptr, 0, nullptr, 0}};
  IndexRequest r;
  opterr = 0;
  // optind is a global of getopt, so it is set back to 1 in case another scan in this process has
  // moved it.
  optind = 1;
  int c;
  // The leading colon in the option string makes getopt_long return ':' for a missing value and
  // '?' for an unknown option. With opterr at 0 it prints nothing itself, and both cases become a
  // UsageError below.
  while ((c = getopt_long(argc, argv, ":o:k:d:qh", kOptions, nullptr)) != -1) {
    switch (c) {
      case 'o':
        r.build.output = optarg;
        break;
      case 'k':
        r.build.kind = parseKind(optarg);
        break;
      case kNoKeys:
        r.build.keys = false;
        break;
      case kNarrow:
        r.build.narrow = true;
        break;
      case kContiguous:
        r.build.contiguous = true;
        break;
      case kKeyColumn:
        r.build.keyColumn = parseKeyColumn(optarg);
        break;
      case 'd':
        r.build.fieldDelimiter = parseDelimiter(optarg);
        break;
      case kComment:
        r.build.commentPrefix = optarg;
        break;
      case kHeader:
        r.build.headerPrefix = optarg;
        break;
      case kMarker:
        r.build.keyMarker = optarg;
        break;
      case kEntryDelim:
        r.build.entryDelimiter = optarg;
        break;
      case kFai:
        r.build.fai = true;
        break;
      case kNoCheck:
        r.build.check = false;
        break;
      case kCsi:
        r.csi = true;
        break;
      case 'q':
        r.quiet = true;
        break;
      case 'h':
        // Returns before the check for FILE, so -h works on its own.
        help = true;
        return r;
      case ':':
        // A value can be missing only when the arguments run out, so the last one scanned is the
        // option that lacks it.
        throw UsageError(std::string(argv[optind - 1]) + " needs a value");
      default:
        throw UsageError(std::string("unknown option '") + argv[optind - 1] + "'");
    }
  }
  if (optind + 1 != argc) throw UsageError(optind == argc ? "no FILE given" : "give one FILE");
  // Checked after the loop so that the order of --fai and --no-keys on the command line makes no
  // difference.
  if (r.build.fai && !r.build.keys)
    throw UsageError("--fai names every entry: leave out --no-keys");
  r.build.input = argv[optind];
  return r;
}

}  // namespace

int buildIndex(const IndexRequest& r) {
  const char* command = r.command.c_str();
  // Zeroed because the result of stat is not looked at: for a URL the call fails and Progress is
  // given a size of 0.
  struct stat st {};
  ::stat(r.build.input.c_str(), &st);
  try {
    front::BuildReport report;
    {
      // The inner block ends Progress and then InterruptStop before the summary line is printed.
      // An exception unwinds them too, so both are gone by the time the handler writes its
      // message. `report` is declared outside because the summary needs it afterwards.
      front::InterruptStop stop;
      Progress progress(r.build.input, static_cast<std::uint64_t>(st.st_size),
                        !r.quiet && ::isatty(2));
      // Lines the build itself reports are printed even with --quiet, which here silences only the
      // progress and the summary.
      report = front::buildIndex(r.build, stop, [command](const std::string& line) {
        std::fprintf(stderr, "%s: %s\n", command, line.c_str());
      });
    }
    if (!r.quiet) {
      // The separator appears only when a .fai was written, so the line ends in one path or in two
      // joined by a comma.
      std::fprintf(stderr, "seqseek index: %u entries, %u lines, %.2f s: %s%s%s\n",
                   report.counts.entryCount, report.counts.lineCount, report.seconds,
                   report.output.c_str(), report.fai.empty() ? "" : ", ", report.fai.c_str());
    }
    return kDone;
  } catch (const front::Error& e) {
    std::fprintf(stderr, "%s: %s\n", command, e.what());
    return kDataError;
  }
}

int indexMain(int argc, char** argv) {
  IndexRequest request;
  // A value here is the exit status of a command line that needs no further work, and `request` is
  // used only when there is none.
  if (std::optional<int> answered =
          readCommandLine("index", kUsage, parseIndex, argc, argv, request))
    return *answered;
  const front::BuildRequest& b = request.build;
  // An explicit -k skips the format check altogether, and the file goes to buildIndex whatever it
  // holds. Only without it can a file be taken for BAM or CRAM.
  const AlignmentFormat format = b.kind ? AlignmentFormat::kNone : alignmentFormatOf(b.input);
  if (format == AlignmentFormat::kNone) return buildIndex(request);
  if (format == AlignmentFormat::kSam) {
    std::fprintf(stderr, "seqseek index: %s\n", unreadableByPosition(b.input, format).c_str());
    return kDataError;
  }
  // Comes after the branch to buildIndex, so only alignment files are refused for being remote;
  // other URLs have already gone to the entry index build.
  if (hts::isRemote(b.input)) {
    std::fprintf(stderr,
                 "seqseek index: %s is %s on a remote store: index a local copy and serve its "
                 "index beside it\n",
                 b.input.c_str(), formatName(format));
    return kDataError;
  }
  // From here the file itself is acceptable and only the options can clash with it, hence kMisuse
  // where the refusals above give kDataError.
  if (b.fai) {
    std::fprintf(stderr, "seqseek index: %s is %s: --fai is for FASTA and FASTQ files\n",
                 b.input.c_str(), formatName(format));
    return kMisuse;
  }
  if (request.csi && format == AlignmentFormat::kCram) {
    std::fprintf(stderr, "seqseek index: %s is CRAM: --csi is for BAM files (CRAM gets a CRAI)\n",
                 b.input.c_str());
    return kMisuse;
  }
  // A name given with -o comes first, then --csi, then the default for the format: reads.bam with
  // --csi alone gives reads.bam.csi.
  std::string output = !b.output.empty() ? b.output
                       : request.csi     ? b.input + ".csi"
                                         : defaultIndexOf(b.input, format);
  // The last argument is true only when the user chose neither the name nor CSI, so that the
  // output is the default one; loadIndex passes true for the same case. The result is the exit
  // status, with 0 for success.
  return indexAlignments(b.input, output, request.quiet, "seqseek index",
                         b.output.empty() && !request.csi);
}

}  // namespace seqseek::cli
