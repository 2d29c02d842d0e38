// The dispatcher: argument counts, the service name, the BAM and BAI opens, in their order.
#include <gtest/gtest.h>

#include "tests/alignport/fixtures.hpp"
#include "tests/support/call.hpp"

namespace seqseek::test::alignport {
namespace {

constexpr const char* kTwoReferences = R"(@HD	VN:1.6	SO:coordinate
@SQ	SN:chr1	LN:1000
@SQ	SN:chr2	LN:500
r1	0	chr1	100	30	10M	*	0	0	ACGTACGTAC	IIIIIIIIII
r2	16	chr2	50	30	10M	*	0	0	ACGTACGTAC	IIIIIIIIII
)";

TEST(DispatcherTest, ServiceNameAloneIsTooFewInputs) {
  Outcome o = callAlignport(1, str("getnumberofreferences"));
  EXPECT_EQ(o.identifier, "zymbra:alignport:InvalidNumInputArg");
  EXPECT_EQ(o.message, "Invalid number of input arguments required.");
}

TEST(DispatcherTest, OpensTheBamForReferenceServices) {
  TempDir dir;
  std::string bam = makeBam(dir, "two", kTwoReferences);
  Outcome o = callAlignport(1, str("getnumberofreferences"), str(bam));
  ASSERT_TRUE(o.ok()) << o.identifier << " " << o.message;
  EXPECT_EQ(values<std::int32_t>(o.out(0)), std::vector<std::int32_t>{2});
}

}  // namespace
}  // namespace seqseek::test::alignport
