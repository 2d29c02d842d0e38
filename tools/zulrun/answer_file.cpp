/*
 * Sends an answer to stdout or to a named file, and turns each write failure into a UsageError.
 * The constructor chooses the target, and commit() must be called once after the last write: it
 * flushes, closes and only then lets a pending file take its final name.
 */
#include "tools/zulrun/answer_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/zulrun/arg_json.hpp"

namespace seqseek::zulrun {
namespace {

[[noreturn]] void cannotWrite(const std::string& what, int error) {
  throw UsageError("writing " + what + ": " + std::strerror(error));
}

}  // namespace

Answer::Answer(std::string path) : path_(std::move(path)) {
  if (path_.empty()) return;
  struct stat st {};
  // lstat does not follow links, so a symbolic link, like a device or pipe, is written in place
  // and not replaced by a new file.
  if (lstat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    file_.reset(std::fopen(path_.c_str(), "wb"));
    if (!file_) cannotWrite("'" + path_ + "'", errno);
    return;
  }
  pending_.emplace(path_);
  if (!pending_->ok()) cannotWrite("'" + path_ + "'", pending_->error());
  file_.reset(fdopen(pending_->fd(), "wb"));
  if (!file_) cannotWrite("'" + path_ + "'", errno);
  (void)pending_->releaseFd();  // the stream closes it now
}

void Answer::commit() {
  std::string what = path_.empty() ? "the output" : "'" + path_ + "'";
  // Cleared so that an old error is not reported; EIO stands in when none is set.
  errno = 0;
  if (!file_) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) cannotWrite(what, errno ? errno : EIO);
    return;
  }
  std::FILE* f = file_.release();
  bool failed = std::fflush(f) != 0 || std::ferror(f);
  int error = errno ? errno : EIO;
  // An earlier failure keeps its own error code; the close is still made.
  if (std::fclose(f) != 0 && !failed) {
    failed = true;
    error = errno;
  }
  if (failed) cannotWrite(what, error);
  if (pending_ && !pending_->commit()) cannotWrite(what, pending_->error());
}

}  // namespace seqseek::zulrun
