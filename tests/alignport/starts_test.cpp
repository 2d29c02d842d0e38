// getstartsinref: counts, the three columns against samtools view, an empty reference, stops.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "tests/alignport/error_case.hpp"
#include "tests/alignport/fixtures.hpp"
#include "tests/support/call.hpp"

namespace seqseek::test::alignport {
namespace {

// chr1: five records (50M, 20M1000N30M and no CIGAR at 0-based 99, one with
// = and X, one unmapped placed read); chr2: one record; chr3: none.
constexpr const char* kStarts = R"(@HD	VN:1.6	SO:coordinate
@SQ	SN:chr1	LN:5000
@SQ	SN:chr2	LN:1000
@SQ	SN:chr3	LN:1000
m50	99	chr1	100	60	50M	=	300	250	*	*
spliced	0	chr1	100	60	20M1000N30M	*	0	0	*	*
nocigar	4	chr1	100	0	*	*	0	0	*	*
eqx	16	chr1	120	60	5=2X3=1I4D	*	0	0	*	*
unmapped	69	chr1	300	0	*	=	300	0	ACGT	IIII
other	0	chr2	7	60	4M	*	0	0	ACGT	IIII
)";

// Builds the file and its index anew for each test. The service takes both paths and a zero-based
// reference number passed as a double.
class StartsTest : public ::testing::Test {
 protected:
  void SetUp() override { bam_ = makeBam(dir_, "starts", kStarts); }

  Outcome starts(int outputCount, double reference) {
    return callAlignport(outputCount, str("getstartsinref"), str(bam_), str(baiOf(bam_)),
                         num(reference));
  }

  TempDir dir_;
  std::string bam_;
};

// Starts are 1-based and ends inclusive, so an end is start plus covered reference bases minus 1.
// 50M at 100 ends at 149. 20M1000N30M covers 1050 bases, the skipped ones included, and ends at
// 1149. A record without a CIGAR ends where it starts. Placed records with the unmapped flag, such
// as 4 and 69, are listed too.
TEST_F(StartsTest, ColumnsHoldStartEndAndFlagInFileOrder) {
  Outcome o = starts(3, 0);
  ASSERT_TRUE(o.ok()) << o.identifier << " " << o.message;
  EXPECT_EQ(kvGetClassID(o.out(0)), kvUINT32_CLASS);
  EXPECT_EQ(kvGetClassID(o.out(1)), kvUINT32_CLASS);
  EXPECT_EQ(kvGetClassID(o.out(2)), kvUINT16_CLASS);
  EXPECT_EQ(dims(o.out(0)), (std::vector<kvSize>{5, 1}));
  EXPECT_EQ(values<std::uint32_t>(o.out(0)), (std::vector<std::uint32_t>{100, 100, 100, 120, 300}));
  // 5=2X3=1I4D covers 14 reference bases.
  EXPECT_EQ(values<std::uint32_t>(o.out(1)),
            (std::vector<std::uint32_t>{149, 1149, 100, 133, 300}));
  EXPECT_EQ(values<std::uint16_t>(o.out(2)), (std::vector<std::uint16_t>{99, 0, 4, 16, 69}));

  // The same records, in the same order, as samtools lists them.
  std::istringstream lines(samtoolsView(bam_, "chr1"));
  std::vector<std::uint32_t> positions;
  std::vector<std::uint16_t> flags;
  for (std::string line; std::getline(lines, line);) {
    // The first four SAM columns are enough for flag and position. The text has no column for the
    // end, so ends are checked by the literal values above.
    std::istringstream fields(line);
    std::string name, flag, ref, pos;
    fields >> name >> flag >> ref >> pos;
    flags.push_back(static_cast<std::uint16_t>(std::stoul(flag)));
    positions.push_back(static_cast<std::uint32_t>(std::stoul(pos)));
  }
  EXPECT_EQ(values<std::uint32_t>(o.out(0)), positions);
  EXPECT_EQ(values<std::uint16_t>(o.out(2)), flags);
}

// Reference 1 is chr2, whose one record starts at 7 and covers 4 bases, so it ends at 10. Outputs
// past the requested count stay null.
TEST_F(StartsTest, OnlyTheAskedColumnsAreCreated) {
  for (int count = 0; count <= 3; ++count) {
    SCOPED_TRACE(count);
    Outcome o = starts(count, 1.9);  // truncated to reference 1
    ASSERT_TRUE(o.ok()) << o.identifier << " " << o.message;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(o.out(i) != nullptr, i < count) << "output " << i;
    if (count >= 1) {
      EXPECT_EQ(values<std::uint32_t>(o.out(0)), std::vector<std::uint32_t>{7});
    }
    if (count >= 2) {
      EXPECT_EQ(values<std::uint32_t>(o.out(1)), std::vector<std::uint32_t>{10});
    }
    if (count >= 3) {
      EXPECT_EQ(values<std::uint16_t>(o.out(2)), std::vector<std::uint16_t>{0});
    }
  }
}

// chr3 is a valid reference without records: the columns exist with 0 rows and 1 column, and no
// error is raised.
TEST_F(StartsTest, ReferenceWithoutAlignmentsGivesEmptyColumns) {
  Outcome o = starts(3, 2);
  ASSERT_TRUE(o.ok()) << o.identifier << " " << o.message;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(dims(o.out(i)), (std::vector<kvSize>{0, 1}));
}

// The variable sets the number of the poll at which the stop is seen. With five records, a stop at
// poll 6 is never reached.
TEST_F(StartsTest, StopSeenAtTheLastRecordOfTheFillPass) {
  {
    // Five records of chr1, one poll each; no poll after the fetch when it ends normally.
    ScopedEnv stop("ZUL_INTERRUPT_AFTER", "6");
    EXPECT_TRUE(starts(1, 0).ok());
  }
  {
    // Poll 5 belongs to the last record, and a stop seen there still raises instead of returning
    // the column.
    ScopedEnv stop("ZUL_INTERRUPT_AFTER", "5");
    Outcome o = starts(1, 0);
    EXPECT_EQ(o.identifier, "zymbra:alignport:IterruptedByUser");
    EXPECT_EQ(o.message, "Operation terminated by user.");
  }
  // The counting pass cannot be stopped, and without outputs there is no fill pass.
  ScopedEnv stop("ZUL_INTERRUPT_AFTER", "1");
  // A stop at the very first poll would end this call if it polled at all.
  EXPECT_TRUE(starts(0, 0).ok());
}

// The checks run in the order input count, output count, reference number. The cases named
// "Before" carry a later fault as well, which must not be the one reported.
const ErrorCase<std::string> kErrorCases[] = {
    {"NoInput",
     [](const std::string& bam) {
       return callAlignport(1, str("getstartsinref"), str(bam), str(baiOf(bam)));
     },
     "zymbra:alignport:getstartsinref:InvalidNumInputArg",
     "getstartsinref: Invalid number of input arguments required."},
    {"TwoInputsBeforeOutputCount",
     [](const std::string& bam) {
       return callAlignport(4, str("getstartsinref"), str(bam), str(baiOf(bam)), num(0), num(0));
     },
     "zymbra:alignport:getstartsinref:InvalidNumInputArg",
     "getstartsinref: Invalid number of input arguments required."},
    {"FourOutputsBeforeReference",
     [](const std::string& bam) {
       return callAlignport(4, str("getstartsinref"), str(bam), str(baiOf(bam)), num(-1));
     },
     "zymbra:alignport:getstartsinref:InvalidNumOutputArg",
     "getstartsinref: Too many output arguments."},
    {"NegativeReference",
     [](const std::string& bam) {
       return callAlignport(1, str("getstartsinref"), str(bam), str(baiOf(bam)), num(-1));
     },
     "zymbra:alignport:getstartsinref:InvalidReference",
     "getstartsinref: Invalid reference number."},
    {"ReferenceCount",
     [](const std::string& bam) {
       // The file has three references, numbered 0 to 2, so 3 is the first number past the end.
       return callAlignport(1, str("getstartsinref"), str(bam), str(baiOf(bam)), num(3));
     },
     "zymbra:alignport:getstartsinref:InvalidReference",
     "getstartsinref: Invalid reference number."},
    {"NaNReference",
     [](const std::string& bam) {
       // No output is asked for, yet the reference number is still checked.
       return callAlignport(0, str("getstartsinref"), str(bam), str(baiOf(bam)), num(std::nan("")));
     },
     "zymbra:alignport:getstartsinref:InvalidReference",
     "getstartsinref: Invalid reference number."},
    {"HugeReference",
     [](const std::string& bam) {
       // This is 2^32, which would wrap to the valid reference 0 if it were cut to 32 bits without
       // a range check.
       return callAlignport(1, str("getstartsinref"), str(bam), str(baiOf(bam)), num(4294967296.0));
     },
     "zymbra:alignport:getstartsinref:InvalidReference",
     "getstartsinref: Invalid reference number."},
};

class StartsErrorTest : public ::testing::TestWithParam<ErrorCase<std::string>> {};

// Each case gets its own folder, declared before the call so that it outlives the use of the
// files. The cases derive the BAI path from the BAM path they receive.
TEST_P(StartsErrorTest, RaisesInCheckOrder) {
  TempDir dir;
  expectRaises(GetParam(), makeBam(dir, "starts", kStarts));
}

INSTANTIATE_TEST_SUITE_P(Cases, StartsErrorTest, ::testing::ValuesIn(kErrorCases), CaseName());

}  // namespace
}  // namespace seqseek::test::alignport
