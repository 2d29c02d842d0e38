// The INDEX_OR_FILE operand of get, keys and stat, and finding its index.
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "front/open.hpp"
#include "tools/seqseek/alignment.hpp"
#include "tools/seqseek/command.hpp"

namespace seqseek::cli {

std::string parseIndexOrFile(int argc, char** argv, bool& help) {
  static const option kOptions[] = {{"help", no_argument, nullptr, 'h'}, {nullptr, 0, nullptr, 0}};
  opterr = 0;
  optind = 1;
  // The first option answers: --help, or misuse.
  const int c = getopt_long(argc, argv, "h", kOptions, nullptr);
  if (c == 'h') {
    help = true;
    return {};
  }
  if (c != -1) throw UsageError(std::string("unknown option '") + argv[optind - 1] + "'");
  if (optind + 1 != argc) throw UsageError("give one INDEX_OR_FILE");
  return argv[optind];
}

std::optional<index::EntryIndex> openIndexOrFile(const std::string& path, bool quiet,
                                                 const std::string& command) {
  index::OpenOptions options;
  if (quiet) options.notice = [](const std::string&) {};
  if (front::looksLikeIndex(path)) return index::EntryIndex(path, options);
  std::string idx = path + ".idx";
  if (::access(idx.c_str(), F_OK) != 0) {
    if (::access(path.c_str(), R_OK) != 0)
      throw index::Error(path + ": cannot open: " + std::strerror(errno));
    if (const AlignmentFormat format = alignmentFormatOf(path); format != AlignmentFormat::kNone)
      throw index::Error(path + " is " + formatName(format) +
                         ", which has no entry index (seqseek get reads its regions, seqseek "
                         "keys lists its references)");
    IndexRequest request;
    request.build.input = path;
    request.quiet = quiet;
    request.command = command;
    if (buildIndex(request) != kDone) return std::nullopt;
  }
  options.source = path;
  return index::EntryIndex(idx, options);
}

}  // namespace seqseek::cli
