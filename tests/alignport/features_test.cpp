// Feature values of alignment records, checked against `samtools view` of the same records.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "alignport/hts/bam.hpp"
#include "tests/alignport/fixtures.hpp"
#include "tests/support/call.hpp"

namespace seqseek::test::alignport {
namespace {

namespace hts = seqseek::hts;

// A feature's index here is the code the tests use for it, and kClasses runs parallel to it, so
// the two must change together: code 6 is EndPosition here and kvUINT32_CLASS there.
const std::vector<std::string> kAllFeatures = {
    "Flag",        "Position",  "MappingQuality", "MatePosition", "MateIndex", "QueryLength",
    "EndPosition", "Signature", "Sequence",       "Header",       "Quality"};

// The expected class of each output column, by feature code. The last four are cell columns, one
// element a record, because their text varies in length.
const kvClassID kClasses[] = {kvUINT16_CLASS, kvUINT32_CLASS, kvUINT8_CLASS,  kvUINT32_CLASS,
                              kvUINT32_CLASS, kvUINT16_CLASS, kvUINT32_CLASS, kvCELL_CLASS,
                              kvCELL_CLASS,   kvCELL_CLASS,   kvCELL_CLASS};

// Splits the samtools output at line feeds and then at tabs, so fields are indexed from zero in
// SAM column order: 0 is the name, 1 the flag, 3 the position, 4 the mapping quality, 5 the CIGAR,
// 7 the mate position, 9 the bases and 10 the qualities. An empty region yields the records of the
// whole file.
std::vector<std::vector<std::string>> samtoolsRecords(const std::string& bam,
                                                      const std::string& region) {
  std::vector<std::vector<std::string>> records;
  std::istringstream lines(samtoolsView(bam, region));
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
    records.push_back(fields);
  }
  return records;
}

// 1-based last reference base from samtools' POS and CIGAR text.
std::uint32_t expectedEnd(std::uint32_t pos, const std::string& cigar) {
  // POS 0 is SAM's mark for a record without a position, so there is no last base to work out,
  // whatever the CIGAR says.
  if (pos == 0) return 0;
  if (cigar == "*") return pos;
  std::uint32_t span = 0, length = 0;
  for (char ch : cigar) {
    if (ch >= '0' && ch <= '9') {
      length = length * 10 + (ch - '0');
      continue;
    }
    // M, D, N, = and X advance along the reference; I, S, H and P do not. 10M100N10M at 120 spans
    // 120 bases, and 120 - 1 + 120 gives 239.
    if (std::string("MDN=X").find(ch) != std::string::npos) span += length;
    // Cleared after uncounted operations too, or the digits of 5S10M would run together into 510.
    length = 0;
  }
  return pos - 1 + span;
}

// The 16-bit characters of row `row` of a cell column; empty for an empty cell.
std::vector<std::uint16_t> cellChars(const kvArray* column, kvSize row) {
  const kvArray* element = kvGetCell(column, row);
  if (!element) return {};
  EXPECT_EQ(kvGetClassID(element), kvCHAR_CLASS);
  EXPECT_EQ(kvGetM(element), 1u);
  const std::uint16_t* chars = kvGetChars(element);
  return std::vector<std::uint16_t>(chars, chars + kvGetNumberOfElements(element));
}

// Widens byte by byte, so text should be ASCII: where char is signed, a byte from 0x80 up would
// become 0xFF80 or more.
std::vector<std::uint16_t> units(const std::string& text) {
  return std::vector<std::uint16_t>(text.begin(), text.end());
}

// The start list S of reference `ref`: getstartsinref's starts less one.
ArrayPtr startList(const std::string& bam, int ref) {
  Outcome o = callAlignport(1, str("getstartsinref"), str(bam), str(baiOf(bam)), num(ref));
  EXPECT_TRUE(o.ok()) << o.identifier << " " << o.message;
  std::vector<std::int32_t> s;
  if (o.ok())
    for (std::uint32_t start : values<std::uint32_t>(o.out(0))) s.push_back(start - 1);
  return column<std::int32_t>(s);
}

// The shipped fixture as BAM and BAI in dir.
std::string valuesBam(const TempDir& dir) {
  return makeBam(dir, "features_values", readFile(dataFile("features_values.sam")));
}

ArrayPtr allOrdinals(std::size_t n) {
  std::vector<std::int32_t> w;
  for (std::size_t i = 1; i <= n; ++i) w.push_back(static_cast<std::int32_t>(i));
  return column<std::int32_t>(w);
}

TEST(FeaturesTest, EveryFeatureMatchesSamtoolsView) {
  TempDir dir;
  const std::string bam = valuesBam(dir);
  const auto records = samtoolsRecords(bam, "chr1");
  // Fatal, because the loop further down indexes the output columns by record. Records and
  // features both number 11 here, but the two counts are independent.
  ASSERT_EQ(records.size(), 11u);
  // Asked for in reverse order, so output i holds the feature of code 10 - i.
  std::vector<std::string> names(kAllFeatures.rbegin(), kAllFeatures.rend());
  Outcome o =
      callAlignport(11, str("getfeaturesinrefbyindex"), str(bam), str(baiOf(bam)),
                    cellOfStrings(names), num(0), allOrdinals(records.size()), startList(bam, 0));
  ASSERT_TRUE(o.ok()) << o.identifier << " " << o.message;
  ASSERT_EQ(o.outputs.size(), 11u);
  // Undoes the reversal: code 0 (Flag) is output 10 and code 10 (Quality) is output 0. A service
  // that ignored the order asked for would fail the class check at code 0, with a cell column
  // where 16-bit numbers belong.
  auto out = [&](int code) { return o.out(10 - code); };
  for (int code = 0; code < 11; ++code) {
    EXPECT_EQ(kvGetClassID(out(code)), kClasses[code]) << kAllFeatures[code];
    EXPECT_EQ(dims(out(code)), (std::vector<kvSize>{records.size(), 1})) << kAllFeatures[code];
  }
  const auto flags = values<std::uint16_t>(out(0));
  const auto positions = values<std::uint32_t>(out(1));
  const auto mapqs = values<std::uint8_t>(out(2));
  const auto matePositions = values<std::uint32_t>(out(3));
  const auto mateIndexes = values<std::uint32_t>(out(4));
  const auto lengths = values<std::uint16_t>(out(5));
  const auto ends = values<std::uint32_t>(out(6));
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& f = records[i];
    SCOPED_TRACE(f[0]);
    const std::string seq = f[9] == "*" ? "" : f[9];
    const auto pos = static_cast<std::uint32_t>(std::stoul(f[3]));
    EXPECT_EQ(flags[i], std::stoul(f[1]));
    EXPECT_EQ(positions[i], pos);
    EXPECT_EQ(mapqs[i], std::stoul(f[4]));
    EXPECT_EQ(matePositions[i], std::stoul(f[7]));
    EXPECT_EQ(mateIndexes[i], std::stoul(f[7]));
    EXPECT_EQ(lengths[i], seq.size());
    EXPECT_EQ(ends[i], expectedEnd(pos, f[5]));
    EXPECT_EQ(cellChars(out(7), i), units(f[5]));
    EXPECT_EQ(cellChars(out(8), i), units(seq));
    EXPECT_EQ(cellChars(out(9), i), units(f[0]));
    // An absent quality is stored as 0xFF bytes, which this service turns into 288.
    const std::vector<std::uint16_t> quality =
        f[10] == "*" ? std::vector<std::uint16_t>(seq.size(), 288) : units(f[10]);
    // 288 is 255 + 33, the offset of printed qualities. It needs more than eight bits, so cells
    // are compared as 16-bit characters.
    EXPECT_EQ(cellChars(out(10), i), quality);
  }
}

// End positions of the fixture's first rows, one per kind of CIGAR.
TEST(FeaturesTest, EndPositionsCountMatchDeleteSkipAndSequenceMatchOperations) {
  TempDir dir;
  const std::string bam = valuesBam(dir);
  Outcome o = callAlignport(2, str("getfeaturesinrefbyindex"), str(bam), str(baiOf(bam)),
                            cellOfStrings({"EndPosition", "Signature"}), num(0), allOrdinals(7),
                            startList(bam, 0));
  ASSERT_TRUE(o.ok()) << o.identifier << " " << o.message;
  // 10M5I10M at 100; 10M100N10M at 120; 5S10M at 150; 3=1X4= at 160; 20M3D20M at 200; no
  // CIGAR at 200; 3H10M2P10M at 250.
  EXPECT_EQ(values<std::uint32_t>(o.out(0)),
            (std::vector<std::uint32_t>{119, 239, 159, 167, 242, 200, 269}));
  EXPECT_EQ(cellChars(o.out(1), 3), units("3=1X4="));
  // An absent CIGAR comes out as the text *, whereas absent bases give an empty cell.
  EXPECT_EQ(cellChars(o.out(1), 5), units("*"));
}

// Calls the many-feature service once and the single-feature service once per code, then compares
// cell columns row by row and fixed-width ones as one block of bytes. Names go in unreversed here,
// so output number and code agree.
TEST(FeaturesTest, SingleFeatureServiceGivesTheSameValuesExceptAbsentQuality) {
  TempDir dir;
  const std::string bam = valuesBam(dir);
  const std::size_t n = 11;
  Outcome all =
      callAlignport(11, str("getfeaturesinrefbyindex"), str(bam), str(baiOf(bam)),
                    cellOfStrings(kAllFeatures), num(0), allOrdinals(n), startList(bam, 0));
  ASSERT_TRUE(all.ok()) << all.identifier << " " << all.message;
  for (int code = 0; code < 11; ++code) {
    SCOPED_TRACE(kAllFeatures[code]);
    Outcome one = callAlignport(1, str("getfeatureinrefbyindex"), str(bam), str(baiOf(bam)),
                                str(kAllFeatures[code]), num(0), allOrdinals(n), startList(bam, 0));
    ASSERT_TRUE(one.ok()) << one.identifier << " " << one.message;
    ASSERT_EQ(kvGetClassID(one.out(0)), kClasses[code]);
    ASSERT_EQ(dims(one.out(0)), (std::vector<kvSize>{n, 1}));
    for (kvSize row = 0; row < n; ++row) {
      if (kClasses[code] != kvCELL_CLASS) continue;
      // For the quality of row 7, 0xFF read as signed is -1, and -1 + 33 is 32, a space, where the
      // other service gives 288. The record has 12 bases, hence 12 spaces.
      std::vector<std::uint16_t> expected = cellChars(all.out(code), row);
      // Row 7 has no quality: the single-feature service reads the 0xFF bytes as signed.
      if (code == 10 && row == 7) expected = units(std::string(12, ' '));
      EXPECT_EQ(cellChars(one.out(0), row), expected) << "row " << row;
    }
    if (kClasses[code] != kvCELL_CLASS) {
      // Rows times element width: 11 bytes for MappingQuality, 22 for Flag and QueryLength, 44 for
      // the 32-bit columns.
      const std::size_t bytes = n * (kClasses[code] == kvUINT8_CLASS    ? 1
                                     : kClasses[code] == kvUINT16_CLASS ? 2
                                                                        : 4);
      EXPECT_EQ(std::memcmp(kvGetData(one.out(0)), kvGetData(all.out(code)), bytes), 0);
    }
  }
}

// A fixed-width column saturates: the length of a read past 65535 bases is written as 65535,
// never as its low 16 bits.
TEST(FeaturesTest, QueryLengthSaturatesAt65535) {
  TempDir dir;
  // 70000 is 65536 + 4464, so keeping the low 16 bits would show up as a length of 4464.
  const std::string seq(70000, 'A');
  const std::string sam =
      "@SQ\tSN:chr1\tLN:100000\nlong\t0\tchr1\t11\t60\t70000M\t*\t0\t0\t" + seq + "\t*\n";
  const std::string bam = makeBam(dir, "long", sam);
  Outcome o = callAlignport(3, str("getfeaturesinrefbyindex"), str(bam), str(baiOf(bam)),
                            cellOfStrings({"QueryLength", "EndPosition", "Sequence"}), num(0),
                            column<std::int32_t>({1}), column<std::int32_t>({10}));
  ASSERT_TRUE(o.ok()) << o.identifier << " " << o.message;
  EXPECT_EQ(values<std::uint16_t>(o.out(0)), std::vector<std::uint16_t>{65535});
  // 11 - 1 + 70000: the end is a 32-bit value, so the cap on the 16-bit length does not touch it.
  EXPECT_EQ(values<std::uint32_t>(o.out(1)), std::vector<std::uint32_t>{70010});
  EXPECT_EQ(cellChars(o.out(2), 0).size(), 70000u);
}

// SAM text cannot spell operation codes 9 to 15, so the record is patched in the BAM.
TEST(FeaturesTest, OperationCodeAboveEightPrintsQuestionMarkAndCoversNothing) {
  TempDir dir;
  const std::string plain = makeBam(
      dir, "plain",
      "@SQ\tSN:chr1\tLN:1000\nodd_op\t0\tchr1\t51\t60\t3H10M\t*\t0\t0\tACGTACGTAC\t*\n", false);
  const std::string bam = dir.file("patched.bam");
  {
    hts::SamFile in(hts::samopen(plain.c_str(), "rb", nullptr));
    ASSERT_TRUE(in);
    hts::SamFile out(hts::samopen(bam.c_str(), "wb", in->header));
    ASSERT_TRUE(out);
    hts::Bam1 record = hts::newRecord();
    ASSERT_GE(hts::samread(in.get(), record.get()), 0);
    std::uint32_t* cigar = bam_get_cigar(record.get());
    // BAM keeps the length in the upper 28 bits and the operation code in the lower 4, so 3 and 11
    // pack to 3 * 16 + 11 = 59. This overwrites 3H in the record's own data; 3H uses no read
    // bases, so 10M still accounts for all ten.
    cigar[0] = (3u << BAM_CIGAR_SHIFT) | 11u;
    ASSERT_GE(hts::samwrite(out.get(), record.get()), 0);
    // Closed by hand so that a failed final write is noticed; release keeps the handle from
    // closing the file again. The index build below needs the finished file.
    ASSERT_EQ(hts::samclose(out.release()), 0);
  }
  ASSERT_EQ(hts::bam_index_build2(bam.c_str(), baiOf(bam).c_str()), 0);
  const auto records = samtoolsRecords(bam, "");
  ASSERT_EQ(records.size(), 1u);
  ASSERT_EQ(records[0][5], "3?10M");
  Outcome o = callAlignport(2, str("getfeaturesinrefbyindex"), str(bam), str(baiOf(bam)),
                            cellOfStrings({"Signature", "EndPosition"}), num(0),
                            column<std::int32_t>({1}), column<std::int32_t>({50}));
  ASSERT_TRUE(o.ok()) << o.identifier << " " << o.message;
  EXPECT_EQ(cellChars(o.out(0), 0), units(records[0][5]));
  // 51 - 1 + 10: the length 3 of code 11 adds nothing, or the end would be 63.
  EXPECT_EQ(values<std::uint32_t>(o.out(1)), std::vector<std::uint32_t>{60});
}

}  // namespace
}  // namespace seqseek::test::alignport
