// The checks of a build: a FASTA or FASTQ file whose records a reader would serve wrongly is
// refused, naming the file, the entry (number and key) and the line. They run inside the one
// scan of the build (entrymap's checked scan), not as a pass of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "entrymap/entrymap.hpp"

namespace seqseek::front {

// Refuses, by throwing Error: FASTA entries whose sequence lines are not all of one length but
// the last, that mix line-end styles, that hold a blank line before more sequence, or whose
// lines end in a lone carriage return; FASTQ records without their '+' line, whose quality is
// not as long as the sequence or holds a character outside '!' to '~', a line between records
// that starts none, and a file cut inside its last record.
class RecordChecks final : public entrymap::ScanChecker {
 public:
  explicit RecordChecks(std::string path) : path_(std::move(path)) {}

  std::unique_ptr<entrymap::ScanChecker> fork() const override {
    return std::make_unique<RecordChecks>(path_);
  }

  void fastaHeader(std::uint64_t entry, std::string_view key, std::uint64_t line,
                   std::string_view head, bool ended) override;
  void fastaLines(std::string_view bytes, std::uint64_t newlines) override;
  void fastaLine(std::uint64_t length, bool crlf, bool ended) override;
  void fastqProblem(const entrymap::FastqProblem& problem) override;

 private:
  // One FASTA sequence line of `length` bytes with its line end.
  void sequenceLine(std::uint64_t length, bool crlf, bool ended);
  // Lines of bytes (ending in a newline) one by one; returns how many.
  std::uint64_t eachLine(std::string_view bytes);
  [[noreturn]] void refuse(std::uint64_t entry, std::string_view key, std::uint64_t line,
                           const std::string& what) const;
  [[noreturn]] void refuseFasta(std::uint64_t line, const std::string& what) const {
    refuse(entry_, key_, line, what);
  }

  std::string path_;
  // The FASTA entry being read.
  std::uint64_t entry_ = 0;
  std::string key_;
  std::uint64_t line_ = 0;       // the last line handled
  std::uint64_t width_ = 0;      // bytes of the first sequence line with its line end; 0: none yet
  std::uint64_t firstLine_ = 0;  // its line
  bool crlf_ = false;            // it ends in CR LF
  std::uint64_t shortLine_ = 0;  // a line shorter than the first, which must be the last
  std::uint64_t shortBases_ = 0;
  std::uint64_t blankLine_ = 0;  // a blank line, after which only blank lines may come
};

}  // namespace seqseek::front
