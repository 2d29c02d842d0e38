// The text of a plain file read through positioned reads of the bytes (a remote file's ranged
// reads, through their cache of blocks): a scan front to back costs one stream of the file, and
// the few reads back (a long line's tail, a flat scan's look back) come from the same source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/host_error.hpp"
#include "entrymap/input_source.hpp"
#include "hts/gzip_error.hpp"
#include "hts/gzip_source.hpp"

namespace seqseek::entrymap {

class ByteSourceInput final : public InputSource {
 public:
  // Reads source (not owned); every failure raises onError, with the source's own words kept
  // in fault().
  ByteSourceInput(const hts::ByteSource& source, const HostError& onError)
      : source_(source), onError_(onError) {}

  std::size_t read(char* dst, std::size_t n) override {
    const std::size_t got = readAt(pos_, dst, n);
    pos_ += got;
    return got;
  }
  std::size_t readAt(std::uint64_t pos, char* dst, std::size_t n) override {
    try {
      return source_.readAt(pos, dst, n);
    } catch (const hts::GzipError& e) {
      fault_ = e.what();
    }
    raise(onError_);
  }
  void seek(std::uint64_t pos) override { pos_ = pos; }

  // What went wrong when a read raised, naming the file; empty otherwise.
  const std::string& fault() const noexcept { return fault_; }

 private:
  const hts::ByteSource& source_;
  HostError onError_;
  std::uint64_t pos_ = 0;
  std::string fault_;
};

}  // namespace seqseek::entrymap
