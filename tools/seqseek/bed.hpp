// Regions from a BED file, as `seqseek get --bed` takes them.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace seqseek::cli {

struct BedRegion {
  std::string chrom;
  std::uint64_t begin = 0;  // 0-based
  std::uint64_t end = 0;    // exclusive
  std::string name;         // the fourth column; empty when there is none
  bool minus = false;       // the sixth column is "-"
};

// A line of a BED file that is none: "FILE:LINE: what is wrong".
class BedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The regions of the BED file at path, in file order: chrom, start, end and optionally name,
// score and strand, separated by tabs (or, in a line without tabs, by blanks). Blank lines and
// the header lines "#...", "track ..." and "browser ..." are skipped. Raises BedError for a
// file that cannot be read and for a line that is no region.
std::vector<BedRegion> readBed(const std::string& path);

}  // namespace seqseek::cli
