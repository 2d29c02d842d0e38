// seqseek: index text files of entries and read entries, keys and sequence regions back; sort,
// convert, index and read alignment files by region.
#include <htslib/hts.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "common/version.hpp"
#include "tools/seqseek/command.hpp"

namespace {

constexpr const char kUsage[] = R"(Usage: seqseek COMMAND [OPTIONS] ...

Random access to the entries of FASTA, FASTQ, delimited-table and flat record files, and to the
regions of BAM files.

Commands:
  index    build FILE.idx, the entry index of a file (FILE.bai for a sorted BAM file)
  get      print entries by key or number, FASTA and FASTQ regions, BAM regions as SAM
  keys     print the key (and with -l the length) of every entry
  stat     describe an index and check the file it indexes
  sort     sort a SAM or BAM file by coordinate into a BAM file
  convert  copy the records of a SAM or BAM file as SAM, BAM, FASTQ or FASTA

  seqseek COMMAND --help   the options of one command
  seqseek --version        the version

Example:
  seqseek index reads.fq && seqseek get reads.fq.idx SOME_READ
)";

}  // namespace

int main(int argc, char** argv) {
  using namespace seqseek::cli;
  // A missing command is misuse, so the usage goes to stderr with kMisuse; the same text asked for
  // by --help goes to stdout with kDone, where it can be piped.
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return kMisuse;
  }
  const char* command = argv[1];
  if (!std::strcmp(command, "--help") || !std::strcmp(command, "-h") ||
      !std::strcmp(command, "help")) {
    std::fputs(kUsage, stdout);
    return kDone;
  }
  if (!std::strcmp(command, "--version")) {
    std::printf("seqseek %s\n", seqseek::kVersion);
    return kDone;
  }
  // Failures are reported once, in seqseek's words; htslib's own lines would only repeat them.
  hts_set_log_level(HTS_LOG_OFF);
  // Only running out of memory is caught here for all the commands; any other exception that a
  // command lets out passes through this handler.
  try {
    struct Subcommand {
      const char* name;
      int (*main)(int, char**);
    };
    // A new command needs a row here and a line in kUsage; the names are compared whole, so
    // abbreviations do not match.
    static constexpr Subcommand kCommands[] = {{"index", indexMain}, {"get", getMain},
                                               {"keys", keysMain},   {"stat", statMain},
                                               {"sort", sortMain},   {"convert", convertMain}};
    // The command sees its own name as argv[0], which is what getopt expects to skip: "seqseek
    // keys -l x.idx" arrives with argc 4 and is passed on with argc 3, starting at "keys".
    for (const Subcommand& c : kCommands)
      if (!std::strcmp(command, c.name)) return c.main(argc - 1, argv + 1);
  } catch (const std::bad_alloc&) {
    std::fputs("seqseek: out of memory\n", stderr);
    return kDataError;
  }
  // Reached only when no row matched, since a match returns the command's own status and the
  // handler above returns too.
  std::fprintf(stderr, "seqseek: unknown command '%s'\n\n%s", command, kUsage);
  return kMisuse;
}
