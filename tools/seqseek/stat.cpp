// seqseek stat: describes an index, one "field<TAB>value" line each, and checks its source.
#include <getopt.h>

#include <cstdio>

#include "tools/seqseek/command.hpp"

namespace seqseek::cli {
namespace {

constexpr const char kUsage[] = R"(Usage: seqseek stat [--verify] INDEX_OR_FILE

Describes an index, one field and its value per line, separated by a tab:
  index, source, kind, entries, layout (boundaries or pairs), offset-width (4 or 8 bytes),
  entry-delimiter, keys (stored or none), duplicated-keys (entries whose key an earlier entry
  has), bytes-after-table (feature columns appended to the index), source-check (ok, or why the
  indexed file no longer matches: its size, its first and last 64 KiB, its first and last
  entries), and with --verify source-verify (ok, or why not: the whole file hashed against the
  hash recorded when it was indexed).
Given a data file, FILE.idx beside it is used, and built when missing; a URL is read as seqseek
get reads one (its index URL.idx on the server, or built into the cache folder).

Options:
  --verify     read the whole indexed file and compare it with the one indexed
  -h, --help   print this help

Exit status: 0 done (whatever source-check says), 1 the index cannot be read or --verify found
the file is not the one indexed, 2 misuse.
)";

struct StatRequest {
  std::string path;
  bool verify = false;
};

StatRequest parseStat(int argc, char** argv, bool& help) {
  // A value above any character code, as --verify has no short form.
  enum { kVerify = 256 };
  static const option kOptions[] = {{"verify", no_argument, nullptr, kVerify},
                                    {"help", no_argument, nullptr, 'h'},
                                    {nullptr, 0, nullptr, 0}};
  StatRequest r;
  opterr = 0;
  optind = 1;
  int c;
  while ((c = getopt_long(argc, argv, "h", kOptions, nullptr)) != -1) {
    switch (c) {
      case kVerify:
        r.verify = true;
        break;
      case 'h':
        // Returns before the operand is counted, so help works without a file.
        help = true;
        return r;
      default:
        throw UsageError(std::string("unknown option '") + argv[optind - 1] + "'");
    }
  }
  if (optind + 1 != argc) throw UsageError("give one INDEX_OR_FILE");
  r.path = argv[optind];
  return r;
}

}  // namespace

int statMain(int argc, char** argv) {
  StatRequest request;
  if (std::optional<int> answered = readCommandLine("stat", kUsage, parseStat, argc, argv, request))
    return *answered;
  // Stays true unless --verify is given and fails, so a bad source-check alone still exits with 0.
  bool verified = true;
  try {
    // openOperand is called inside the try, so a URL that cannot be opened is reported by the same
    // handler as a bad index.
    std::optional<index::EntryIndex> ix =
        openIndexOrFile(openOperand(request.path), false, "seqseek stat");
    if (!ix) return kDataError;
    // Either "ok" or the reason the source no longer matches. This one answer decides the kind,
    // the source-check line and whether --verify reads the file at all.
    std::string check = ix->sourceReport();
    // The kind is asked for only while the source matches; otherwise it stays empty and is printed
    // as "unknown", as is an empty answer from kind() itself.
    std::string kind = check == "ok" ? ix->kind() : "";
    std::printf("index\t%s\n", ix->path().c_str());
    std::printf("source\t%s\n", ix->sourcePath().c_str());
    std::printf("kind\t%s\n", kind.empty() ? "unknown" : kind.c_str());
    std::printf("entries\t%llu\n", static_cast<unsigned long long>(ix->count()));
    std::printf("layout\t%s\n", ix->layout() == index::Layout::kBoundary ? "boundaries" : "pairs");
    std::printf("offset-width\t%u\n", ix->offsetWidth());
    // Copied into a string so that %s is sure to find a terminating null.
    std::string delimiter(ix->entryDelimiter());
    std::printf("entry-delimiter\t%s\n", delimiter.c_str());
    std::printf("keys\t%s\n", ix->hasKeys() ? "stored" : "none");
    // The line is left out when no keys are stored, so readers of this output should go by field
    // name and not by line number.
    if (ix->hasKeys())
      std::printf("duplicated-keys\t%llu\n", static_cast<unsigned long long>(ix->duplicateKeys()));
    std::printf("bytes-after-table\t%llu\n",
                static_cast<unsigned long long>(ix->bytesAfterTable()));
    std::printf("source-check\t%s\n", check.c_str());
    if (request.verify) {
      // Hashing a large file can take long; flushing first shows the fields already known, even
      // when stdout is a pipe.
      std::fflush(stdout);
      // Starts from the quick check, so when that failed its reason is repeated as source-verify
      // and the whole file is not read.
      std::string full = check;
      if (check == "ok") {
        try {
          ix->verify();
        } catch (const index::Error& e) {
          full = e.what();
        }
      }
      std::printf("source-verify\t%s\n", full.c_str());
      verified = full == "ok";
    }
  } catch (const index::Error& e) {
    // Fields printed before the failure go out ahead of the message.
    std::fflush(stdout);
    std::fprintf(stderr, "seqseek stat: %s\n", e.what());
    return kDataError;
  }
  // A failed write counts as an error even when the index and its source are fine.
  if (std::fflush(stdout) != 0) return kDataError;
  return verified ? kDone : kDataError;
}

}  // namespace seqseek::cli
