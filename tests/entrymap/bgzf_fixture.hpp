// BGZF files for the tests, written with htslib: the blocks cut where the test says.
#pragma once

#include <htslib/bgzf.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "tests/support/temp_dir.hpp"

namespace seqseek::test {

// Writes text to NAME in dir as BGZF, flushing a block after every blockSize bytes (0: the
// writer's own full blocks), and returns its path. The file ends with the end-of-file block.
inline std::string writeBgzf(const TempDir& dir, std::string_view name, std::string_view text,
                             std::size_t blockSize = 0) {
  const std::string path = dir.file(name);
  BGZF* out = bgzf_open(path.c_str(), "w");
  if (!out) return path;
  const std::size_t step = blockSize == 0 ? std::max<std::size_t>(text.size(), 1) : blockSize;
  for (std::size_t at = 0; at < text.size(); at += step) {
    const std::size_t n = std::min(step, text.size() - at);
    if (bgzf_write(out, text.data() + at, n) != static_cast<ssize_t>(n)) break;
    if (blockSize != 0 && bgzf_flush(out) != 0) break;
  }
  bgzf_close(out);
  return path;
}

// The n bytes of a BGZF file from virtual offset from, and where bgzf_tell is after them.
struct BgzfPiece {
  std::string bytes;
  std::int64_t tellAfter = -1;
};

inline BgzfPiece readBgzf(const std::string& path, std::uint64_t from, std::size_t n) {
  BgzfPiece piece;
  BGZF* in = bgzf_open(path.c_str(), "r");
  if (!in) return piece;
  if (bgzf_seek(in, static_cast<std::int64_t>(from), SEEK_SET) == 0) {
    piece.bytes.resize(n);
    const ssize_t got = bgzf_read(in, piece.bytes.data(), n);
    piece.bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    piece.tellAfter = bgzf_tell(in);
  }
  bgzf_close(in);
  return piece;
}

}  // namespace seqseek::test
