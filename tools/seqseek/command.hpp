// What the seqseek subcommands share: exit statuses, misuse, reading the command line, and
// finding the index of a name given on the command line.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "front/build.hpp"
#include "hts/gzip_source.hpp"
#include "index/entry_index.hpp"

namespace seqseek::cli {

constexpr int kDone = 0;
constexpr int kDataError = 1;
constexpr int kMisuse = 2;

// Misuse of the command line: reported with the subcommand's usage, exit status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads a subcommand's command line with parse(argc, argv, help), which throws UsageError on
// misuse and sets help for --help. Returns an exit status when the command line is answered
// already (misuse reported on stderr with the usage, or the usage printed for --help), nothing
// when the subcommand goes on with `request`.
template <class Request>
std::optional<int> readCommandLine(const char* command, const char* usage,
                                   Request (*parse)(int, char**, bool&), int argc, char** argv,
                                   Request& request) {
  bool help = false;
  try {
    request = parse(argc, argv, help);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "seqseek %s: %s\n\n%s", command, e.what(), usage);
    return kMisuse;
  }
  if (help) {
    std::fputs(usage, stdout);
    return kDone;
  }
  return std::nullopt;
}

// What `seqseek index` is asked to do.
struct IndexRequest {
  front::BuildRequest build;
  bool quiet = false;                     // no progress and no summary line
  bool csi = false;                       // a BAM file's index as a CSI
  std::string command = "seqseek index";  // the prefix of its error messages
};

// Builds the index; prints the summary line (and on a terminal the progress) to stderr unless
// quiet. Returns an exit status, with any error already reported.
int buildIndex(const IndexRequest& request);

// The INDEX_OR_FILE operand: its name, and for a remote data file its ranged reads, opened
// once so that every look the command takes at the file shares them.
struct Operand {
  std::string path;
  std::shared_ptr<const hts::ByteSource> remote;  // null for a local file or an index
};

// Raises index::Error (a RemoteFailure naming the URL and the HTTP status) when a remote data
// file cannot be opened.
Operand openOperand(const std::string& path);

// Opens INDEX_OR_FILE: an index as it is, or for a data file FILE.idx beside it, built first
// when it is missing. For a remote data file, URL.idx on the server, else an index built into
// the cache folder by one stream of the file. Raises index::Error; returns nothing when a build
// failed (reported under `command`, the prefix of the caller's messages).
std::optional<index::EntryIndex> openIndexOrFile(const Operand& operand, bool quiet,
                                                 const std::string& command);

int indexMain(int argc, char** argv);
int getMain(int argc, char** argv);
int keysMain(int argc, char** argv);
int statMain(int argc, char** argv);
int sortMain(int argc, char** argv);
int convertMain(int argc, char** argv);

}  // namespace seqseek::cli
