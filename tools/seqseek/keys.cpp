// seqseek keys: prints the key of every entry, one per line, in entry order.
#include <cstdio>

#include "tools/seqseek/command.hpp"

namespace seqseek::cli {
namespace {

constexpr const char kUsage[] = R"(Usage: seqseek keys INDEX_OR_FILE

Prints the key of every entry, one per line, in entry order (an entry without a key gives an
empty line). Given a data file, FILE.idx beside it is used, and built when missing.
Exit status: 0 done, 1 the index holds no keys or cannot be read, 2 misuse.
)";

}  // namespace

int keysMain(int argc, char** argv) {
  std::string path;
  if (std::optional<int> answered =
          readCommandLine("keys", kUsage, parseIndexOrFile, argc, argv, path))
    return *answered;
  static char buffer[1 << 20];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  try {
    std::optional<index::EntryIndex> ix = openIndexOrFile(path, false, "seqseek keys");
    if (!ix) return kDataError;
    ix->keyList([](std::string_view keys) { std::fwrite(keys.data(), 1, keys.size(), stdout); });
  } catch (const index::Error& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "seqseek keys: %s\n", e.what());
    return kDataError;
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::perror("seqseek keys: writing the output");
    return kDataError;
  }
  return kDone;
}

}  // namespace seqseek::cli
