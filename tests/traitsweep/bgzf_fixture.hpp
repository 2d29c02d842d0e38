// BGZF copies of test texts, written with htslib in blocks of a chosen size, with the virtual
// offset of any plain offset (as the entry indexer records them for a BGZF source).
#pragma once

#include <htslib/bgzf.h>
#include <htslib/kstring.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace seqseek::test {

struct BgzfCopy {
  // voffsets[k] is the virtual offset of plain offset k (k from 0 to the text's size). Where a
  // block ends, endOfBlock[k] is the other spelling of the same place, the end of the block
  // before (block << 16 | its length); elsewhere it equals voffsets[k].
  std::vector<std::uint64_t> voffsets;
  std::vector<std::uint64_t> endOfBlock;
  std::uint64_t at(std::uint64_t plain) const { return voffsets.at(plain); }
};

// Writes text to path as BGZF, ending a block every blockBytes bytes (at most a full block).
inline BgzfCopy writeBgzf(const std::string& path, std::string_view text,
                          std::size_t blockBytes = 0xff00) {
  BGZF* fp = bgzf_open(path.c_str(), "w");
  if (!fp) throw std::runtime_error("cannot write " + path);
  BgzfCopy copy;
  copy.voffsets.reserve(text.size() + 1);
  std::uint64_t before = 0;  // the end-of-block spelling of the current place, when at one
  bool atEnd = false;
  for (std::size_t k = 0; k <= text.size(); ++k) {
    const auto tell = static_cast<std::uint64_t>(bgzf_tell(fp));
    copy.voffsets.push_back(tell);
    copy.endOfBlock.push_back(atEnd ? before : tell);
    atEnd = false;
    if (k == text.size()) break;
    if (bgzf_write(fp, text.data() + k, 1) != 1) throw std::runtime_error("bgzf_write");
    const auto inBlock = static_cast<std::uint64_t>(fp->block_offset);
    if (inBlock > 0 && (inBlock >= blockBytes || k + 1 == text.size())) {
      before = static_cast<std::uint64_t>(bgzf_tell(fp));
      if (bgzf_flush(fp) != 0) throw std::runtime_error("bgzf_flush");
      atEnd = true;
    }
  }
  if (bgzf_close(fp) != 0) throw std::runtime_error("bgzf_close");
  return copy;
}

// The virtual offsets of plain offsets, in one of the two spellings.
inline std::vector<std::uint64_t> virtualOffsets(const BgzfCopy& copy,
                                                 const std::vector<std::uint64_t>& plain,
                                                 bool endOfBlock = false) {
  std::vector<std::uint64_t> v;
  for (std::uint64_t p : plain) v.push_back(endOfBlock ? copy.endOfBlock.at(p) : copy.at(p));
  return v;
}

// Writes text to path as one plain gzip stream (no BGZF blocks).
inline void writeGzip(const std::string& path, std::string_view text) {
  BGZF* fp = bgzf_open(path.c_str(), "wg");
  if (!fp || bgzf_write(fp, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
      bgzf_close(fp) != 0) {
    throw std::runtime_error("cannot write " + path);
  }
}

}  // namespace seqseek::test
