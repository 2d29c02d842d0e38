#include "tools/zulrun/answer_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/pending_file.hpp"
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
  bool inPlace = lstat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
  if (inPlace) {
    file_.reset(std::fopen(path_.c_str(), "wb"));
    if (!file_) cannotWrite("'" + path_ + "'", errno);
    return;
  }
  std::string name;
  int fd = createUnique(path_, "", name);
  if (fd < 0) cannotWrite("'" + path_ + "'", errno);
  file_.reset(fdopen(fd, "wb"));
  if (!file_) {
    int error = errno;
    close(fd);
    unlink(name.c_str());
    cannotWrite("'" + path_ + "'", error);
  }
  temporary_ = name;
}

Answer::~Answer() {
  file_.reset();
  if (!temporary_.empty()) unlink(temporary_.c_str());
}

void Answer::commit() {
  std::string what = path_.empty() ? "the output" : "'" + path_ + "'";
  errno = 0;
  if (!file_) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) cannotWrite(what, errno ? errno : EIO);
    return;
  }
  std::FILE* f = file_.release();
  bool failed = std::fflush(f) != 0 || std::ferror(f);
  int error = errno ? errno : EIO;
  if (std::fclose(f) != 0 && !failed) {
    failed = true;
    error = errno;
  }
  if (failed) cannotWrite(what, error);
  if (temporary_.empty()) return;
  if (std::rename(temporary_.c_str(), path_.c_str()) != 0) cannotWrite(what, errno);
  temporary_.clear();
}

}  // namespace seqseek::zulrun
