// The INDEX_OR_FILE operand of get, keys and stat, and finding its index.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "front/open.hpp"
#include "hts/hfile_source.hpp"
#include "hts/remote_cache.hpp"
#include "index/read_file.hpp"
#include "tools/seqseek/alignment.hpp"
#include "tools/seqseek/command.hpp"

namespace seqseek::cli {

namespace {

// A remote data file: the index the server holds beside it, else the one built from it into the
// cache folder (by one stream of the file), built first when missing.
std::optional<index::EntryIndex> openRemoteFile(const Operand& operand, bool quiet,
                                                const std::string& command,
                                                index::OpenOptions options) {
  const std::string& url = operand.path;
  options.source = url;
  // Hands over the source openOperand has already opened; both attempts below use these same
  // options.
  options.remoteSource = operand.remote;
  try {
    return index::EntryIndex(url + ".idx", options);
  } catch (const index::Error& e) {
    // Only a missing index leads on to the cache. Any other failure, such as a damaged index, is
    // rethrown unchanged instead of being hidden by a new build.
    if (!front::remoteFileMissing(e)) throw;
  }
  // The stamp of the remote file goes into the cached name together with the URL, so the lookup
  // depends on more than the address.
  const std::string cached = hts::besidePath(url, ".idx", operand.remote->stamp());
  if (::access(cached.c_str(), F_OK) != 0) {
    IndexRequest request;
    request.build.input = url;
    request.build.output = cached;
    request.quiet = quiet;
    request.command = command;
    if (buildIndex(request) != kDone) return std::nullopt;
  }
  return index::EntryIndex(cached, options);
}

}  // namespace

Operand openOperand(const std::string& path) {
  Operand operand{path, nullptr};
  // For local paths and for indexes, remote stays null; openIndexOrFile and keysMain read that as
  // "not a remote data file".
  if (!hts::isRemote(path) || front::looksLikeIndex(path)) return operand;
  try {
    operand.remote = std::make_shared<hts::HFileSource>(path);
  } catch (const hts::GzipError& e) {
    index::raiseReaderError(e);
  }
  return operand;
}

// Tries the cases in a fixed order: an index is opened directly, even when it is a URL; a remote
// data file goes to openRemoteFile; a local one uses path.idx, built first when absent. An empty
// result means the build failed, while other failures are thrown as index::Error.
std::optional<index::EntryIndex> openIndexOrFile(const Operand& operand, bool quiet,
                                                 const std::string& command) {
  const std::string& path = operand.path;
  index::OpenOptions options;
  // An empty callback swallows the notices that opening the index would otherwise give.
  if (quiet) options.notice = [](const std::string&) {};
  if (front::looksLikeIndex(path)) return index::EntryIndex(path, options);
  if (operand.remote) return openRemoteFile(operand, quiet, command, std::move(options));
  std::string idx = path + ".idx";
  if (::access(idx.c_str(), F_OK) != 0) {
    // Checked before building, so that an unreadable file is reported with the system's reason and
    // no build is started.
    if (::access(path.c_str(), R_OK) != 0)
      throw index::Error(path + ": cannot open: " + std::strerror(errno));
    // Asked only when no .idx exists, so an alignment file with such a file beside it goes
    // straight to opening that.
    if (const AlignmentFormat format = alignmentFormatOf(path); format != AlignmentFormat::kNone)
      throw index::Error(path + " is " + formatName(format) +
                         ", which has no entry index (seqseek get reads its regions, seqseek "
                         "keys lists its references)");
    // No output is set, unlike in the remote case; the build has to leave its index at path.idx,
    // because that is what is opened below.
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
