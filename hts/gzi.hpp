// The .gzi file that lists the blocks of a BGZF file, in the layout htslib reads and writes: a
// count, then the compressed and text offsets of every block with text after the first, each a
// 64-bit little-endian number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace seqseek::hts {

struct GziPoint {
  std::uint64_t compressed;  // the block's offset in the file
  std::uint64_t text;        // the position of its first byte in the text
};

// The bytes of a .gzi for `blocks`: every block start, (0, 0) first, as they rise.
std::string gziBytes(const std::vector<GziPoint>& blocks);

// The block starts a .gzi lists, (0, 0) first; nothing when bytes are not a .gzi.
std::optional<std::vector<GziPoint>> parseGzi(std::string_view bytes);

}  // namespace seqseek::hts
