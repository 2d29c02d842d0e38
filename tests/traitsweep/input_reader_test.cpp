// The positioned reader and the field and line readers on top of it, with block boundaries
// placed everywhere: results must not depend on the block size, and the SAM fields must be
// those a formatted scan of the line picks.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "common/unique_fd.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/traitsweep/sweep_helpers.hpp"
#include "traitsweep/features.hpp"
#include "traitsweep/input_reader.hpp"

namespace seqseek::traitsweep {
namespace {

using test::TempDir;

// A block of one byte puts a boundary between every two bytes of a field; 2, 3, 7 and 64 move the
// boundaries to other places within fields and lines.
const std::size_t kBlockSizes[] = {1, 2, 3, 7, 64, InputReader::kDefaultBlockSize};

UniqueFd openRead(const std::string& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

// SAM-like lines with runs of tabs and spaces between fields and fields of varied length.
std::string samText(std::mt19937& rng, int lines) {
  // One to three blanks, each a tab or a space. A scan takes a run of blanks as one separator, so
  // the length of the run must not change which field is read.
  auto blanks = [&] {
    std::string b;
    int n = 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < n; ++k) b += (rng() % 2) ? '\t' : ' ';
    return b;
  };
  // At least one letter, since an empty word would let the blanks on both sides of it run together
  // and shift every later field by one.
  auto word = [&](std::size_t maxLength) {
    std::string w;
    std::size_t n = 1 + rng() % maxLength;
    for (std::size_t k = 0; k < n; ++k) w += static_cast<char>('a' + rng() % 26);
    return w;
  };
  // The fourth has a query length of 5 + 2 + 140 = 147 and a span of 5 + 3 + 140 = 148, so
  // counting I, D or H on the wrong side shows.
  const char* cigars[] = {"*", "150M", "10S140M", "5M2I3D140M5H", "3=1X100M"};
  std::string text;
  for (int l = 0; l < lines; ++l) {
    // C++ does not fix the order in which the operands of + are evaluated, so one seed may give
    // other text under another compiler. The test takes its expected values from the text itself
    // and does not depend on this.
    text += word(30) + blanks() + std::to_string(rng() % 4096) + blanks() + word(10) + blanks() +
            std::to_string(rng() % 300000000) + blanks() + std::to_string(rng() % 256) + blanks() +
            cigars[rng() % 5] + blanks() + "=" + blanks() + std::to_string(rng() % 300000000) +
            blanks() + "0" + blanks() + word(150) + "\n";
  }
  return text;
}

TEST(TraitsweepReader, SamFieldsMatchAFormattedScanAtEveryBlockSize) {
  std::mt19937 rng(7);
  const std::string text = samText(rng, 200);
  TempDir dir;
  const std::string path = dir.write("in.sam", text);
  const auto starts = test::lineStarts(text, "");
  for (std::size_t block : kBlockSizes) {
    UniqueFd fd = openRead(path);
    InputReader in(fd.get(), block);
    // Both builders serve every line, so a name left over from the line before would show in the
    // comparisons.
    NameKeyBuilder s1, s2;
    for (std::uint64_t start : starts) {
      // Every generated line ends in LF, so the find succeeds, and the + 1 keeps that LF in the
      // line.
      const std::string line = text.substr(start, text.find('\n', start) - start + 1);
      unsigned short flag = 0, mapq = 0;
      unsigned long pos = 0, pnext = 0;
      char cigar[64] = {}, rname[64] = {}, qname[64] = {};
      // Fields skipped with %* are not counted in the result, so 1 means that the wanted field was
      // converted.
      ASSERT_EQ(std::sscanf(line.c_str(), "%*s %hu", &flag), 1);
      ASSERT_EQ(std::sscanf(line.c_str(), "%*s %*u %*s %lu", &pos), 1);
      ASSERT_EQ(std::sscanf(line.c_str(), "%*s %*u %*s %*u %hu", &mapq), 1);
      ASSERT_EQ(std::sscanf(line.c_str(), "%*s %*u %*s %*u %*u %*s %*s %lu", &pnext), 1);
      ASSERT_EQ(std::sscanf(line.c_str(), "%*s %*u %*s %*u %*u %63s", cigar), 1);
      ASSERT_EQ(std::sscanf(line.c_str(), "%*s %*u %63s", rname), 1);
      ASSERT_EQ(std::sscanf(line.c_str(), "%63s", qname), 1);

      // Fields are counted from the current position, so each call needs its own seek to the start
      // of the line. The seeks also make the reader go back again and again.
      in.seek(start);
      EXPECT_EQ(sam::flag(in), flag);
      in.seek(start);
      EXPECT_EQ(sam::position(in), pos);
      in.seek(start);
      // MAPQ is held in 8 bits; the values generated here are at most 255, so the mask changes
      // none of them.
      EXPECT_EQ(sam::mappingQuality(in), mapq & 0xFF);
      in.seek(start);
      EXPECT_EQ(sam::matePosition(in), pnext);
      in.seek(start);
      // The expected value comes from the CIGAR as one string in memory, while the reader meets it
      // cut at block boundaries.
      EXPECT_EQ(sam::queryLength(in), *cigarQueryLength(cigar));
      in.seek(start);
      EXPECT_EQ(sam::endPosition(in), *cigarEndPosition(static_cast<std::uint32_t>(pos), cigar));
      in.seek(start);
      ASSERT_TRUE(sam::referenceName(in, s2));
      EXPECT_EQ(s2.finish().kept, rname);
      in.seek(start);
      std::uint16_t f = 0;
      ASSERT_TRUE(sam::nameAndFlag(in, s1, f));
      EXPECT_EQ(s1.finish().kept, qname);
      EXPECT_EQ(f, flag);
    }
  }
}

// Jumps back and forth, inside and outside the buffer: every byte read is the file's.
TEST(TraitsweepReader, SeeksAnywhere) {
  std::mt19937 rng(11);
  std::string text(300000, '\0');
  for (char& c : text) c = static_cast<char>(rng());
  TempDir dir;
  const std::string path = dir.write("bytes", text);
  for (std::size_t block : kBlockSizes) {
    UniqueFd fd = openRead(path);
    InputReader in(fd.get(), block);
    std::uint64_t pos = 0;
    for (int k = 0; k < 2000; ++k) {
      switch (rng() % 4) {
        case 0:
          // Up to 9 bytes past the end.
          pos = rng() % (text.size() + 10);
          break;  // anywhere, past the end too
        case 1:
          pos = pos + rng() % 100;
          break;  // a little ahead
        case 2:
          // At most 49 is taken off, and only from 50 up, so the unsigned position cannot wrap.
          pos = pos >= 50 ? pos - rng() % 50 : 0;
          break;  // a little back
        default:
          break;  // the same place again
      }
      in.seek(pos);
      ASSERT_EQ(in.position(), pos);
      // Five bytes cross a boundary at the block sizes 1, 2 and 3. pos itself stays, so the next
      // seek to the same place goes back over what was read.
      for (int b = 0; b < 5; ++b) {
        // Through unsigned char a byte 0xFF is 255 and stays apart from the -1 that marks the end.
        const int expected = pos + b < text.size() ? static_cast<unsigned char>(text[pos + b]) : -1;
        ASSERT_EQ(in.peek(), expected) << "block " << block << " at " << pos + b;
        if (expected < 0) break;
        in.advance();
      }
    }
  }
}

// FASTA lengths by a plain reading of the rule: whole lines after the header that start before
// the bound, not counting LF, CR, space and tab.
std::uint32_t expectedFasta(const std::string& text, std::uint64_t start, std::uint64_t bound) {
  std::size_t p = text.find('\n', start);
  if (start >= text.size()) return 0;
  std::uint32_t count = 0;
  // The bound is compared with the start of a line only. In ">e\nACGT\nAC\n" with bound 4, the
  // line at 3 is counted whole and the one at 8 is not, which gives 4. A header without LF leaves
  // nothing to count.
  for (p = p == std::string::npos ? text.size() : p + 1; p < text.size() && p < bound;) {
    std::size_t end = text.find('\n', p);
    end = end == std::string::npos ? text.size() : end + 1;
    for (std::size_t k = p; k < end; ++k) {
      const char c = text[k];
      count += !(c == '\n' || c == '\r' || c == ' ' || c == '\t');
    }
    p = end;
  }
  return count;
}

TEST(TraitsweepReader, FastaLengthsAtEveryBlockSize) {
  std::mt19937 rng(5);
  std::string text;
  for (int e = 0; e < 60; ++e) {
    text += ">e" + std::to_string(e) + std::string(rng() % 40, 'h') + "\n";
    // An entry may have no sequence line at all, and a line may be empty; both must add 0.
    for (int l = static_cast<int>(rng() % 5); l > 0; --l) {
      std::string line(rng() % 90, 'A');
      for (char& c : line) c = "ACGT \tN"[rng() % 7];
      text += line + (rng() % 4 ? "\n" : "\r\n");
    }
  }
  TempDir dir;
  const std::string path = dir.write("in.fa", text);
  auto starts = test::markedLines(text, '>');
  // The last entry has no next header, so the end of the text is its bound.
  starts.push_back(text.size());
  for (std::size_t block : kBlockSizes) {
    UniqueFd fd = openRead(path);
    InputReader in(fd.get(), block);
    for (std::size_t e = 0; e + 1 < starts.size(); ++e) {
      // The entry's own bound, and one a few entries further (offsets that skip entries).
      const std::uint64_t far = starts[std::min(e + 3, starts.size() - 1)];
      // Up to the further bound, the headers in between are counted like any other line, as the
      // rule does not look at '>'. The text is small enough for its offsets to fit 32 bits too.
      for (std::uint64_t bound : {starts[e + 1], far}) {
        in.seek(starts[e]);
        EXPECT_EQ(fastaLength<std::uint64_t>(in, bound), expectedFasta(text, starts[e], bound))
            << "entry " << e << " block " << block;
        in.seek(starts[e]);
        EXPECT_EQ(fastaLength<std::uint32_t>(in, static_cast<std::uint32_t>(bound)),
                  expectedFasta(text, starts[e], bound));
      }
      in.seek(starts[e]);
      const std::size_t header = text.find('\n', starts[e]) + 1;
      // With header + 1 as bound only the line right after the header starts before it, even if
      // that line is empty. For an entry without sequence it is the next header, or nothing at the
      // end of the text.
      EXPECT_EQ(fastqLength(in), expectedFasta(text, starts[e], header + 1));
    }
  }
}

}  // namespace
}  // namespace seqseek::traitsweep
