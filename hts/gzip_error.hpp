// The errors of the gzip layer. Callers map them to their own errors.
#pragma once

#include <stdexcept>
#include <string>

namespace seqseek::hts {

// A source that cannot be read or whose gzip data is damaged or cut short. The text names the
// file and, for data errors, the compressed byte position where the fault was found.
class GzipError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A checkpoint index that could not be written, with the system's reason (errno), so that a
// caller can tell a folder that refuses files from a failure of its own.
class GzipWriteError : public GzipError {
 public:
  GzipWriteError(const std::string& what, int code) : GzipError(what), code_(code) {}
  int code() const noexcept { return code_; }

 private:
  int code_;
};

// Why a checkpoint index cannot be used. Every reason but kUnreadable is cured by rebuilding
// the index from its source.
enum class IndexProblem {
  kUnreadable,  // the index file cannot be opened or read
  kDamaged,     // not a checkpoint index, or one whose bytes do not hold together
  kVersion,     // written by another version of the format
  kStale,       // its source has changed since it was written
};

// A checkpoint index that cannot be used, with the reason, so that a caller can rebuild it.
class GzipIndexError : public GzipError {
 public:
  GzipIndexError(IndexProblem problem, const std::string& what)
      : GzipError(what), problem_(problem) {}
  IndexProblem problem() const noexcept { return problem_; }

 private:
  IndexProblem problem_;
};

}  // namespace seqseek::hts
