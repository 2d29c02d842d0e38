// seqseek stat: describes an index, one "field<TAB>value" line each, and checks its source.
#include <cstdio>

#include "tools/seqseek/command.hpp"

namespace seqseek::cli {
namespace {

constexpr const char kUsage[] = R"(Usage: seqseek stat INDEX_OR_FILE

Describes an index, one field and its value per line, separated by a tab:
  index, source, kind, entries, layout (boundaries or pairs), offset-width (4 or 8 bytes),
  entry-delimiter, keys (stored or none), duplicated-keys (entries whose key an earlier entry
  has), bytes-after-table (feature columns appended to the index), source-check (ok, or why the
  indexed file no longer matches).
Given a data file, FILE.idx beside it is used, and built when missing.
Exit status: 0 done (whatever the source check says), 1 the index cannot be read, 2 misuse.
)";

}  // namespace

int statMain(int argc, char** argv) {
  std::string path;
  if (std::optional<int> answered =
          readCommandLine("stat", kUsage, parseIndexOrFile, argc, argv, path))
    return *answered;
  try {
    std::optional<index::EntryIndex> ix = openIndexOrFile(path, false, "seqseek stat");
    if (!ix) return kDataError;
    std::string check = ix->sourceReport();
    std::string kind = check == "ok" ? ix->kind() : "";
    std::printf("index\t%s\n", ix->path().c_str());
    std::printf("source\t%s\n", ix->sourcePath().c_str());
    std::printf("kind\t%s\n", kind.empty() ? "unknown" : kind.c_str());
    std::printf("entries\t%llu\n", static_cast<unsigned long long>(ix->count()));
    std::printf("layout\t%s\n", ix->layout() == index::Layout::kBoundary ? "boundaries" : "pairs");
    std::printf("offset-width\t%u\n", ix->offsetWidth());
    std::string delimiter(ix->entryDelimiter());
    std::printf("entry-delimiter\t%s\n", delimiter.c_str());
    std::printf("keys\t%s\n", ix->hasKeys() ? "stored" : "none");
    if (ix->hasKeys())
      std::printf("duplicated-keys\t%llu\n", static_cast<unsigned long long>(ix->duplicateKeys()));
    std::printf("bytes-after-table\t%llu\n",
                static_cast<unsigned long long>(ix->bytesAfterTable()));
    std::printf("source-check\t%s\n", check.c_str());
  } catch (const index::Error& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "seqseek stat: %s\n", e.what());
    return kDataError;
  }
  return std::fflush(stdout) == 0 ? kDone : kDataError;
}

}  // namespace seqseek::cli
