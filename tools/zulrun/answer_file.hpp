// Where zulrun writes its answer.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "common/pending_file.hpp"
#include "common/unique_file.hpp"

namespace seqseek::zulrun {

// Standard output, or the file of --out. A regular file (or a new one) is written under a
// temporary name beside it and renamed when complete, so that PATH never holds half an answer
// and a failed write leaves it as it was; anything else (a device, a pipe, a link) is written
// in place. Throws UsageError when the file cannot be created or written.
class Answer {
 public:
  explicit Answer(std::string path);  // empty: standard output
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;

  std::FILE* stream() const { return file_ ? file_.get() : stdout; }
  // Flushes and closes the answer and puts the file in place.
  void commit();

 private:
  std::string path_;
  std::optional<PendingFile> pending_;  // none when written in place; removed unless committed
  UniqueFile file_;
};

}  // namespace seqseek::zulrun
