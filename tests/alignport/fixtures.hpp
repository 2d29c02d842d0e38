// Building the BAM and BAI files of the alignport tests from SAM text, through the library
// layer itself, so a test reads its input and its expectation in one place.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/call.hpp"
#include "tests/support/temp_dir.hpp"

namespace seqseek::test::alignport {

// Writes samText to NAME.sam in dir, converts it to NAME.bam (the header of the SAM text, its
// records in order) and, when index is set, builds NAME.bam.bai (the records must then be
// sorted by coordinate). Returns the BAM path. Fails the test when any step fails.
std::string makeBam(const TempDir& dir, const std::string& name, std::string_view samText,
                    bool index = true);

// The BAI path that makeBam gives a BAM path.
inline std::string baiOf(const std::string& bam) { return bam + ".bai"; }

// Two records on reference "big": r1 at 100 and r2 at 2^31 - 1 (0-based), the largest
// position a BAM file holds, so a window or region ending past r2 lies one past what 32 bits
// hold. No BAI can index that position: bai is that of the same file without r2, its one chunk
// and its pseudo-bin made to end where r2 ends in bam. r1 and r2 are the SAM lines.
struct LargestPositionBam {
  std::string bam;
  std::string bai;
  std::string r1;
  std::string r2;
};
LargestPositionBam largestPositionBam(const TempDir& dir);

// A shipped fixture: tests/alignport/data/NAME in the source tree.
std::string dataFile(const std::string& name);

// The records of a file as `samtools view` prints them (one line each, with line feeds);
// region may be empty. Fails the test when samtools fails.
std::string samtoolsView(const std::string& path, const std::string& region = "");

// Calls alignport with the given inputs (ArrayPtr values: str(...), num(...), ...); a braced
// list of ArrayPtr cannot be moved into call(), so the inputs are gathered here.
template <class... Inputs>
Outcome callAlignport(int outputCount, Inputs... inputs) {
  std::vector<ArrayPtr> list;
  (list.push_back(std::move(inputs)), ...);
  return call("alignport", outputCount, std::move(list));
}

// Quotes a path for the shell.
std::string shellQuote(const std::string& text);
// A shell command of the given words, each quoted: shell({"samtools", "index", bam}).
std::string shell(std::initializer_list<std::string> words);

}  // namespace seqseek::test::alignport
