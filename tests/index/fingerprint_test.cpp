// The source fingerprint: the size and the first and last 64 KiB of the indexed file, held
// against a same-size edit at each edge of the two windows of a file larger than both together.
#include <gtest/gtest.h>

#include <string>

#include "index/entry_index.hpp"
#include "tests/index/index_files.hpp"
#include "tests/support/temp_dir.hpp"

namespace seqseek::test {
namespace {

constexpr std::size_t kWindow = 64 * 1024;

// A FASTA file of 200 KiB: three windows' worth, so that its middle lies in neither.
std::string bigFasta() {
  std::string text;
  for (int r = 0; text.size() < 200 * 1024; ++r) {
    text += ">r" + std::to_string(r) + "\n";
    for (int l = 0; l < 40; ++l) text += std::string(60, "ACGT"[(r + l) % 4]) + "\n";
  }
  return text;
}

bool sourceFound(const std::string& fa, const std::string& idx) {
  index::EntryIndex ix(idx, {fa, [](const std::string&) {}});
  try {
    ix.checkSource();
    return true;
  } catch (const index::Error& e) {
    EXPECT_NE(std::string(e.what()).find("changed after it was indexed"), std::string::npos)
        << e.what();
    return false;
  }
}

TEST(Fingerprint, SameSizeEditsAtTheEdgesOfBothWindowsAreFound) {
  const std::string text = bigFasta();
  ASSERT_GT(text.size(), 3 * kWindow);
  // The last byte of the first window, the first and the last byte of the second.
  const std::size_t at[] = {kWindow - 1, text.size() - kWindow, text.size() - 1};
  for (std::size_t pos : at) {
    TempDir dir;
    const std::string fa = dir.write("x.fa", text);
    const std::string idx = dir.write("x.fa.idx", sequenceIndex(text, '>'));
    index::recordSource(idx, fa, "fasta");
    std::string edited = text;
    edited[pos] = edited[pos] == 'A' ? 'C' : 'A';
    dir.write("x.fa", edited);
    EXPECT_FALSE(sourceFound(fa, idx)) << "an edit at byte " << pos << " went unseen";
  }
}

}  // namespace
}  // namespace seqseek::test
