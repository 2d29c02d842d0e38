// seqseek keys: prints the key of every entry, one per line, in entry order; with -l the length
// of each too, as the first two columns of a .fai. For SAM and BAM files, the references.
#include <getopt.h>

#include <cstdio>

#include "alignport/hts/bam.hpp"
#include "front/open.hpp"
#include "tools/seqseek/alignment.hpp"
#include "tools/seqseek/command.hpp"

namespace seqseek::cli {
namespace {

// The text goes out as it stands through readCommandLine, so the options described here have to be
// kept in step with kOptions and the "lh" string in parseKeys by hand.
constexpr const char kUsage[] = R"(Usage: seqseek keys [OPTIONS] INDEX_OR_FILE

Prints the key of every entry, one per line, in entry order (an entry without a key gives an
empty line). Given a data file, FILE.idx beside it is used, and built when missing. Given a SAM,
BAM or CRAM file, the names of the references of its header. A URL is read as seqseek get
reads one (its index URL.idx on the server, or built into the cache folder).

Options:
  -l, --lengths   print each key's length after a tab: the bases of a FASTA entry or of a FASTQ
                  record, the length of a reference
  -h, --help      print this help

Exit status: 0 done, 1 the index holds no keys or cannot be read, 2 misuse.
)";

struct KeysOptions {
  bool lengths = false;
  std::string path;
};

// Setting help makes the returned options meaningless except as a placeholder: -h returns at once,
// before the operand is counted, so "seqseek keys -h" needs no file.
KeysOptions parseKeys(int argc, char** argv, bool& help) {
  static const option kOptions[] = {{"lengths", no_argument, nullptr, 'l'},
                                    {"help", no_argument, nullptr, 'h'},
                                    {nullptr, 0, nullptr, 0}};
  KeysOptions o;
  // With opterr at 0 getopt prints nothing itself, which leaves the UsageError as the one report;
  // optind at 1 starts the scan at the word after the command name.
  opterr = 0;
  optind = 1;
  int c;
  while ((c = getopt_long(argc, argv, "lh", kOptions, nullptr)) != -1) {
    if (c == 'l') {
      o.lengths = true;
    } else if (c == 'h') {
      help = true;
      return o;
    } else {
      throw UsageError(std::string("unknown option '") + argv[optind - 1] + "'");
    }
  }
  // getopt_long has moved the options ahead of the operands by now, so exactly one word must
  // remain. For "keys -l a.idx" argc is 3 and optind 2, and 2 + 1 equals 3; a second file or none
  // at all fails the test.
  if (optind + 1 != argc) throw UsageError("give one INDEX_OR_FILE");
  o.path = argv[optind];
  return o;
}

int printReferences(const KeysOptions& o, AlignmentFormat format) {
  hts::SamFile file(
      hts::samopen(o.path.c_str(), format == AlignmentFormat::kSam ? "r" : "rb", nullptr));
  if (!file) {
    std::fprintf(stderr, "seqseek keys: %s: cannot read its header\n", o.path.c_str());
    return kDataError;
  }
  const hts::bam_header_t* h = file->header;
  // Walks the target ids from 0 up, so names come out in header order; a header without references
  // prints nothing and still ends in kDone.
  for (int t = 0; t < h->n_targets; ++t) {
    if (o.lengths)
      std::printf("%s\t%llu\n", h->target_name[t],
                  static_cast<unsigned long long>(sam_hdr_tid2len(h, t)));
    else
      std::printf("%s\n", h->target_name[t]);
  }
  return kDone;
}

int printKeys(const KeysOptions& o, const Operand& operand) {
  try {
    std::optional<index::EntryIndex> ix = openIndexOrFile(operand, false, "seqseek keys");
    // Empty when an index had to be built and buildIndex did not return kDone.
    if (!ix) return kDataError;
    if (!o.lengths) {
      // The pieces are written just as they come, with no newline added here, so keyList must
      // supply the line ends itself. A string_view need not end in a null, hence fwrite with the
      // size.
      ix->keyList([](std::string_view keys) { std::fwrite(keys.data(), 1, keys.size(), stdout); });
      return kDone;
    }
    std::string line;
    for (std::uint64_t i = 0; i < ix->count(); ++i) {
      line = ix->key(i);
      line += '\t';
      line += std::to_string(ix->sequenceLength(i));
      line += '\n';
      std::fwrite(line.data(), 1, line.size(), stdout);
    }
  } catch (const index::Error& e) {
    // Pushes out the lines already buffered, so that the keys read before the failure precede the
    // message.
    std::fflush(stdout);
    std::fprintf(stderr, "seqseek keys: %s\n", e.what());
    return kDataError;
  }
  return kDone;
}

}  // namespace

int keysMain(int argc, char** argv) {
  KeysOptions o;
  if (std::optional<int> answered = readCommandLine("keys", kUsage, parseKeys, argc, argv, o))
    return *answered;
  // The buffer is static because stdout goes on using it after keysMain returns, up to the flush
  // at exit; a local array would be gone by then. setvbuf has to come before the first write to
  // the stream.
  static char buffer[1 << 20];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  Operand operand;
  try {
    operand = openOperand(o.path);
  } catch (const index::Error& e) {
    std::fprintf(stderr, "seqseek keys: %s\n", e.what());
    return kDataError;
  }
  // The index test comes first, so a path that looks like an index is not examined as an alignment
  // file.
  const AlignmentFormat format = front::looksLikeIndex(o.path)
                                     ? AlignmentFormat::kNone
                                     : alignmentFormatOf(o.path, operand.remote);
  int status;
  if (format != AlignmentFormat::kNone)
    status = printReferences(o, format);
  else
    status = printKeys(o, operand);
  // With a 1 MiB buffer a full disk may show only at this flush, and ferror remembers a write that
  // failed earlier. Either one overrides the status of the printing.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::perror("seqseek keys: writing the output");
    return kDataError;
  }
  return status;
}

}  // namespace seqseek::cli
