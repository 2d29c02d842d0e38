// The eight SAM features: fields picked by order, the CIGAR walks, MateIndex, Reference, and
// the rules for lines that do not hold what a feature needs.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/traitsweep/sweep_helpers.hpp"

namespace seqseek::test {
namespace {

// Runs FEATURE over the given entries of sam (all its record lines when offsets is empty) and
// returns the appended column, widened to 64 bits.
struct Swept {
  Outcome outcome;
  std::vector<std::uint64_t> values;
  std::string indexBefore;
  std::string indexAfter;
};

Swept runFeature(const std::string& sam, const std::string& feature, unsigned width, bool wide,
                 std::vector<std::uint64_t> offsets = {}) {
  TempDir dir;
  SweepCall c;
  c.feature = feature;
  c.input = dir.write("in.sam", sam);
  const std::string before(37, 'h');
  c.index = dir.write("out.idx", before);
  c.offsets = offsets.empty() ? lineStarts(sam) : offsets;
  c.entries = static_cast<std::uint32_t>(c.offsets.size());
  c.wide = wide;
  Swept r;
  r.outcome = sweep(c);
  r.indexBefore = before;
  r.indexAfter = readFile(c.index);
  switch (width) {
    case 1:
      for (auto v : columnValues<std::uint8_t>(c.index, 37)) r.values.push_back(v);
      break;
    case 2:
      for (auto v : columnValues<std::uint16_t>(c.index, 37)) r.values.push_back(v);
      break;
    default:
      for (auto v : columnValues<std::uint32_t>(c.index, 37)) r.values.push_back(v);
      break;
  }
  EXPECT_EQ(r.indexAfter.size() - before.size(), c.entries * std::uint64_t{width}) << feature;
  return r;
}

using V = std::vector<std::uint64_t>;

const std::string kPairs =
    "@HD\tVN:1.6\tSO:unsorted\n"
    "@SQ\tSN:chr1\tLN:1000\n"
    "r1\t99\tchr1\t100\t60\t10M2I3S5H\t=\t300\t0\tACGTACGTACGTACG\t*\n"
    "r2\t0\tchr2\t7\t0\t*\t*\t0\t0\t*\t*\n"
    "r1\t147\tchr1\t300\t255\t100M5D100M\t=\t100\t0\t*\t*\n";

struct FeatureCase {
  const char* feature;
  unsigned width;
  V expected;
};

const FeatureCase kFeatureCases[] = {
    {"Flag", 2, {99, 0, 147}},           {"Position", 4, {100, 7, 300}},
    {"MappingQuality", 1, {60, 0, 255}}, {"MatePosition", 4, {300, 0, 100}},
    {"MateIndex", 4, {3, 0, 1}},         {"QueryLength", 2, {15, 0, 200}},
    {"EndPosition", 4, {109, 7, 504}},   {"Reference", 1, {1, 2, 1}},
};

template <class Offset>
class TraitsweepSam : public ::testing::Test {};
using Widths = ::testing::Types<std::uint32_t, std::uint64_t>;
TYPED_TEST_SUITE(TraitsweepSam, Widths);

TYPED_TEST(TraitsweepSam, EachFeatureOfThreeLines) {
  const bool wide = sizeof(TypeParam) == 8;
  for (const FeatureCase& c : kFeatureCases) {
    Swept r = runFeature(kPairs, c.feature, c.width, wide);
    ASSERT_TRUE(r.outcome.ok()) << c.feature << ": " << r.outcome.message;
    EXPECT_EQ(r.values, c.expected) << c.feature;
    EXPECT_EQ(r.indexAfter.substr(0, 37), r.indexBefore) << c.feature;
  }
}

TYPED_TEST(TraitsweepSam, OffsetAtOrPastTheEndGivesZero) {
  const bool wide = sizeof(TypeParam) == 8;
  const auto starts = lineStarts(kPairs);
  // A valid line between the two, so that a value left from it would show.
  const V offsets{kPairs.size(), starts[2], kPairs.size() + 1000};
  for (const FeatureCase& c : kFeatureCases) {
    Swept r = runFeature(kPairs, c.feature, c.width, wide, offsets);
    ASSERT_TRUE(r.outcome.ok()) << c.feature << ": " << r.outcome.message;
    EXPECT_EQ(r.values[0], 0u) << c.feature;
    EXPECT_EQ(r.values[2], 0u) << c.feature;
    EXPECT_EQ(r.values[1], c.expected[2] == 1 && std::string(c.feature) == "MateIndex"
                               ? 0u  // its mate is not among these entries
                               : c.expected[2])
        << c.feature;
  }
}

TEST(TraitsweepSam, WideOffsetsAbove4GiBArePastTheEnd) {
  // 2^32 + 11 would read line 1 if it were cut to 32 bits.
  Swept r = runFeature(kPairs, "Position", 4, true, {(std::uint64_t{1} << 32) + 34});
  ASSERT_TRUE(r.outcome.ok()) << r.outcome.message;
  EXPECT_EQ(r.values, V{0});
  r = runFeature(kPairs, "Position", 4, true, {~std::uint64_t{0}});
  ASSERT_TRUE(r.outcome.ok()) << r.outcome.message;
  EXPECT_EQ(r.values, V{0});
}

TEST(TraitsweepSam, FieldsArePickedByOrderWhateverTheBlanks) {
  const std::string sam =
      "q1 \t 83   chrX\t\t\t5000 \t 37  7S30M2D1M  chrY  777\t0\tA\tI\r\n"
      "q2 16 chr3 12 3 4M = 9 0 ACGT IIII\n";
  EXPECT_EQ(runFeature(sam, "Flag", 2, false).values, (V{83, 16}));
  EXPECT_EQ(runFeature(sam, "Position", 4, false).values, (V{5000, 12}));
  EXPECT_EQ(runFeature(sam, "MappingQuality", 1, false).values, (V{37, 3}));
  EXPECT_EQ(runFeature(sam, "MatePosition", 4, false).values, (V{777, 9}));
  EXPECT_EQ(runFeature(sam, "QueryLength", 2, false).values, (V{38, 4}));
  EXPECT_EQ(runFeature(sam, "EndPosition", 4, false).values, (V{5032, 15}));
  EXPECT_EQ(runFeature(sam, "Reference", 1, false).values, (V{1, 2}));
}

// The rules for what a line lacks: a missing field (the line ends first, or a number is not
// one) gives 0 and never the previous entry's value; a number too large keeps its low bits.
TEST(TraitsweepSam, ShortLinesNonNumbersAndLargeNumbers) {
  const std::string sam =
      "a\t99\tchr1\t100\t60\t10M\t=\t300\t0\t*\t*\n"                    // 0: a full line
      "b\t99\n"                                                         // 1: ends after FLAG
      "c\tx9\tchr1\t100\t60\t10M\t=\t300\t0\t*\t*\n"                    // 2: FLAG not a number
      "d\t99\tchr1\t100\t60\n"                                          // 3: ends after MAPQ
      "e\t65637\tchr1\t4294967396\t300\t10M\t=\t4294967297\t0\t*\t*\n"  // 4: too large
      "f\t-1\tchr1\t+5\t60\t10M\t=\t300\t0\t*\t*\n"  // 5: signs, as a formatted scan takes them
      "\n";                                          // 6: empty line
  const V order{0, 1, 0, 2, 0, 3, 4, 5, 6};
  V offsets;
  const auto starts = lineStarts(sam, "");
  for (auto k : order) offsets.push_back(starts[k]);
  EXPECT_EQ(runFeature(sam, "Flag", 2, false, offsets).values,
            (V{99, 99, 99, 0, 99, 99, 65637 - 65536, 65535, 0}));
  EXPECT_EQ(runFeature(sam, "Position", 4, false, offsets).values,
            (V{100, 0, 100, 0, 100, 100, 100, 5, 0}));
  EXPECT_EQ(runFeature(sam, "MappingQuality", 1, false, offsets).values,
            (V{60, 0, 60, 0, 60, 60, 300 - 256, 60, 0}));
  EXPECT_EQ(runFeature(sam, "MatePosition", 4, false, offsets).values,
            (V{300, 0, 300, 0, 300, 0, 1, 300, 0}));
  EXPECT_EQ(runFeature(sam, "QueryLength", 2, false, offsets).values,
            (V{10, 0, 10, 0, 10, 0, 10, 10, 0}));
  EXPECT_EQ(runFeature(sam, "EndPosition", 4, false, offsets).values,
            (V{109, 0, 109, 0, 109, 0, 109, 14, 0}));
  EXPECT_EQ(runFeature(sam, "Reference", 1, false, offsets).values, (V{1, 0, 1, 0, 1, 1, 1, 1, 0}));
}

struct CigarCase {
  const char* cigar;
  std::uint32_t pos;
  std::uint64_t queryLength;
  std::uint64_t endPosition;
};

const CigarCase kCigars[] = {
    {"10M2I3S5H", 100, 15, 109},
    {"*", 100, 0, 100},
    {"100M5D100M", 100, 200, 304},
    {"10M5D5M", 100, 15, 119},
    {"5S10M", 100, 15, 109},
    {"3=1X6M", 100, 10, 109},  // = and X are matches like M
    {"2S4=2I1X3N1P", 50, 9, 57},
    {"M", 100, 0, 99},                          // no digits: a length of 0
    {"5S", 0, 5, 4294967295u},                  // POS 0 and no span wrap
    {"40000M30000M", 1, 70000 - 65536, 70000},  // 16-bit query sum, 32-bit span
    {"65537I", 1, 1, 0},                        // each query length is held in 16 bits
    {"4294967296M", 7, 0, 6},                   // and each span length in 32
};

TEST(TraitsweepSam, CigarWalks) {
  std::string sam;
  for (const CigarCase& c : kCigars) {
    sam += "r\t0\tchr1\t" + std::to_string(c.pos) + "\t60\t" + c.cigar + "\t*\t0\t0\t*\t*\n";
  }
  Swept q = runFeature(sam, "QueryLength", 2, false);
  Swept e = runFeature(sam, "EndPosition", 4, true);
  ASSERT_TRUE(q.outcome.ok()) << q.outcome.message;
  ASSERT_TRUE(e.outcome.ok()) << e.outcome.message;
  for (std::size_t k = 0; k < std::size(kCigars); ++k) {
    EXPECT_EQ(q.values[k], kCigars[k].queryLength) << kCigars[k].cigar;
    EXPECT_EQ(e.values[k], kCigars[k].endPosition) << kCigars[k].cigar;
  }
}

TEST(TraitsweepSam, CigarLongerThan65535Characters) {
  std::string cigar;
  while (cigar.size() < 100000) cigar += "2M1I";
  const std::string sam = "r\t0\tchr1\t10\t60\t" + cigar + "\t*\t0\t0\t*\t*\n";
  const std::uint64_t ops = cigar.size() / 4;
  EXPECT_EQ(runFeature(sam, "QueryLength", 2, false).values, (V{(3 * ops) % 65536}));
  EXPECT_EQ(runFeature(sam, "EndPosition", 4, false).values, (V{10 + 2 * ops - 1}));
}

// An invalid CIGAR anywhere removes everything the call appended, even what was flushed.
TEST(TraitsweepSam, InvalidCigarRestoresTheIndex) {
  const char* bad[] = {"10M5", "10Q", "5M*", "M10", "10m", "-5M"};
  for (const char* feature : {"QueryLength", "EndPosition"}) {
    for (const char* cigar : bad) {
      // 20,000 lines: the column outgrows the write buffer before the last line.
      for (std::size_t at : {std::size_t{0}, std::size_t{9000}, std::size_t{19999}}) {
        std::string sam;
        for (std::size_t k = 0; k < 20000; ++k) {
          sam += "r\t0\tc\t5\t1\t" + std::string(k == at ? cigar : "10M") + "\t*\t0\t0\t*\t*\n";
        }
        Swept r = runFeature(sam, feature, 0, false);
        EXPECT_EQ(r.outcome.identifier, "zymbra:traitsweep:InvalidCIGAR") << feature << cigar;
        EXPECT_EQ(r.outcome.message, "Invalid CIGAR string.");
        EXPECT_EQ(r.indexAfter, r.indexBefore) << feature << " " << cigar << " at " << at;
      }
    }
  }
}

TEST(TraitsweepSam, MateIndexPairs) {
  struct Line {
    const char* qname;
    int flag;
  };
  struct Case {
    std::vector<Line> lines;
    V expected;
  };
  const std::string longName(70000, 'q');
  const Case cases[] = {
      {{{"r1", 99}, {"r2", 0}, {"r1", 147}}, {3, 0, 1}},
      {{{"r1", 99}, {"r1", 145}}, {0, 0}},                                 // proper-pair bit clear
      {{{"r1", 99}, {"r1", 163}, {"r1", 83}, {"r1", 147}}, {2, 1, 4, 3}},  // third starts anew
      {{{"r1", 99}, {"r2", 99}, {"r1", 147}}, {3, 0, 1}},                  // r2 left pending: 0
      {{{"r1", 0x43}, {"r1", 0x53}}, {2, 1}},                // higher bits not looked at
      {{{"r1", 99}, {"r1", 0x67}}, {0, 0}},                  // mate unmapped
      {{{"r1", 99}, {"R1", 147}, {"r1x", 147}}, {0, 0, 0}},  // names match whole, exactly
      {{{longName.c_str(), 99}, {"q", 147}, {longName.c_str(), 147}}, {3, 0, 1}},
  };
  for (const Case& c : cases) {
    std::string sam;
    for (const Line& l : c.lines) {
      sam += std::string(l.qname) + "\t" + std::to_string(l.flag) +
             "\tchr1\t1\t60\t4M\t=\t1\t0\t*\t*\n";
    }
    Swept r = runFeature(sam, "MateIndex", 4, false);
    ASSERT_TRUE(r.outcome.ok()) << r.outcome.message;
    EXPECT_EQ(r.values, c.expected) << sam.substr(0, 80);
  }
}

TEST(TraitsweepSam, ReferenceCodes) {
  const std::string four =
      "a\t0\tchr1\t1\t0\t*\t*\t0\t0\t*\t*\n"
      "b\t0\tchr2\t1\t0\t*\t*\t0\t0\t*\t*\n"
      "c\t0\tchr1\t1\t0\t*\t*\t0\t0\t*\t*\n"
      "d\t4\t*\t0\t0\t*\t*\t0\t0\t*\t*\n";
  EXPECT_EQ(runFeature(four, "Reference", 1, false).values, (V{1, 2, 1, 0}));

  // 300 distinct names, then names seen before (one coded, one past the cap), and a long one.
  std::string sam;
  for (int k = 0; k < 300; ++k)
    sam += "r\t0\tref" + std::to_string(k) + "\t1\t0\t*\t*\t0\t0\t*\t*\n";
  sam += "r\t0\tref0\t1\t0\t*\t*\t0\t0\t*\t*\n";
  sam += "r\t0\tref253\t1\t0\t*\t*\t0\t0\t*\t*\n";
  sam += "r\t0\tref299\t1\t0\t*\t*\t0\t0\t*\t*\n";
  sam += "r\t0\t" + std::string(70000, 'n') + "\t1\t0\t*\t*\t0\t0\t*\t*\n";
  V expected;
  for (int k = 0; k < 300; ++k) expected.push_back(k < 254 ? k + 1 : 255);
  expected.insert(expected.end(), {1, 254, 255, 255});
  EXPECT_EQ(runFeature(sam, "Reference", 1, false).values, expected);
}

TEST(TraitsweepSam, CodesAndMatesDependOnlyOnTheCall) {
  Swept r = runFeature(kPairs, "Reference", 1, false, {lineStarts(kPairs)[1]});
  EXPECT_EQ(r.values, V{1});  // chr2 is the first name of this call
}

// Names longer than the 65,535 bytes kept as they are still compare whole: two lines with one
// 70,000-byte QNAME are mates and two with one RNAME share a code, while a name of the same
// length that differs only past the kept bytes (at the first byte past them, or the last), or
// a name one byte longer, is another name.
TEST(TraitsweepSam, LongNamesCompareWhole) {
  const std::string name(70000, 'n');
  std::string atFirst = name, atLast = name;
  atFirst[65535] = 'x';
  atLast.back() = 'x';
  auto line = [](const std::string& qname, const char* flag, const std::string& rname) {
    return qname + "\t" + flag + "\t" + rname + "\t5\t60\t4M\t=\t1\t0\tACGT\tIIII\n";
  };
  const std::string sam = line(name, "99", name) + line(atFirst, "147", atFirst) +
                          line(atLast, "147", atLast) + line(name + "x", "147", name + "x") +
                          line(name, "147", name);
  Swept mates = runFeature(sam, "MateIndex", 4, false);
  ASSERT_TRUE(mates.outcome.ok()) << mates.outcome.identifier;
  EXPECT_EQ(mates.values, (V{5, 0, 0, 0, 1}));
  Swept codes = runFeature(sam, "Reference", 1, true);
  ASSERT_TRUE(codes.outcome.ok()) << codes.outcome.identifier;
  EXPECT_EQ(codes.values, (V{1, 2, 3, 4, 1}));
}

}  // namespace
}  // namespace seqseek::test
