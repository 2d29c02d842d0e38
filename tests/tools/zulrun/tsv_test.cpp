// --format tsv: each class and shape as the next tool in a pipe reads it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tools/zulrun/zulrun_run.hpp"

namespace seqseek::test {
namespace {

// One probe call and its exact tsv output. outputs is passed as -n and so decides how many values
// are asked for and printed.
struct TsvCase {
  std::string name;
  std::vector<std::string> args;  // the probe's command and its inputs
  int outputs;
  std::string out;
};

// Gives GoogleTest the case name to print for a failed parameter, in place of the bytes of the
// struct.
void PrintTo(const TsvCase& c, std::ostream* os) { *os << c.name; }

class TsvTest : public ::testing::TestWithParam<TsvCase> {};

// Standard output is compared whole, so separators and final newlines count, and a call that
// succeeds must leave standard error empty.
TEST_P(TsvTest, PrintsTheOutputs) {
  const TsvCase& c = GetParam();
  std::vector<std::string> args{"--format", "tsv", "-n", std::to_string(c.outputs), kProbe};
  args.insert(args.end(), c.args.begin(), c.args.end());
  RunResult r = zulrun(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, "");
}

// Values are stored column by column, and further dimensions go on to the right: 1 to 8 as 2 by 2
// by 2 has the pages 1 3 / 2 4 and 5 7 / 6 8, so the first line is 1 3 5 7. A blank line stands
// between outputs, which is why an empty value before 1 gives "\n1\n". In a cell each element
// takes one line: null leaves it empty, and a column of two numbers is laid out as 1, tab, 2,
// though it would take two lines on its own. Text that ends in a newline gets no second one.
INSTANTIATE_TEST_SUITE_P(
    Shapes, TsvTest,
    ::testing::Values(
        TsvCase{"double_scalar", {"echo", "2.5"}, 1, "2.5\n"},
        TsvCase{"double_row", {"echo", "[1, 2, 3]"}, 1, "1\t2\t3\n"},
        TsvCase{
            "uint32_column", {"echo", R"({"uint32": [1, 2, 3], "dims": [3, 1]})"}, 1, "1\n2\n3\n"},
        TsvCase{"matrix_rows",
                {"echo", R"({"uint32": [[1, 2, 3], [4, 5, 6]]})"},
                1,
                "1\t2\t3\n4\t5\t6\n"},
        TsvCase{"three_dimensions_continue_the_columns",
                {"echo", R"({"int32": [1, 2, 3, 4, 5, 6, 7, 8], "dims": [2, 2, 2]})"},
                1,
                "1\t3\t5\t7\n2\t4\t6\t8\n"},
        TsvCase{"special_doubles", {"scalars"}, 3, "-2.5\n\n1\n\n0\n"},
        TsvCase{"uint64_exact",
                {"echo", R"({"uint64": 18446744073709551615})"},
                1,
                "18446744073709551615\n"},
        TsvCase{"int32_negative", {"echo", R"({"int32": [-5, 7]})"}, 1, "-5\t7\n"},
        TsvCase{"uint8_and_uint16",
                {"echo", R"({"uint8": 255})", R"({"uint16": 65535})"},
                2,
                "255\n\n65535\n"},
        TsvCase{"logical", {"echo", R"({"logical": [true, false]})"}, 1, "1\t0\n"},
        TsvCase{"text_as_it_is", {"echo", "a b\t\xc3\xa9"}, 1, "a b\t\xc3\xa9\n"},
        TsvCase{"empty_text_is_an_empty_line", {"echo", R"("")"}, 1, "\n"},
        TsvCase{"text_ending_its_line_gets_no_second_newline",
                {"echo", R"("@HD\n@SQ\n")"},
                1,
                "@HD\n@SQ\n"},
        TsvCase{"char_matrix_one_row_per_line", {"chars"}, 1, "abc\ndef\n"},
        TsvCase{"empty_double_prints_nothing", {"echo", "[]", "1"}, 2, "\n1\n"},
        TsvCase{"complex", {"echo", R"({"complex": [1.5, -2]})"}, 1, "1.5-2i\n"},
        TsvCase{"cell_one_element_per_line",
                {"echo", R"(["chr1", 7, null, [1, 2], ["x", "y"], {"uint32": [[1], [2]]}])"},
                1,
                "chr1\n7\n\n1\t2\nx\ty\n1\t2\n"},
        TsvCase{"cell_column_of_text",
                {"echo", R"({"cell": ["a", "b"], "dims": [2, 1]})"},
                1,
                "a\nb\n"},
        TsvCase{"outputs_apart_by_a_blank_line",
                {"echo", "x", "[1, 2]", R"(["y"])"},
                3,
                "x\n\n1\t2\n\ny\n"}),
    [](const auto& info) { return info.param.name; });

// A reader further down a pipe must not take an error for data, so standard output stays empty.
// The message is one line, the identifier and then the text, and the status is 1.
TEST(Tsv, HostErrorGoesToStandardErrorAlone) {
  RunResult r = zulrun({"--format", "tsv", kProbe, "raise", "zymbra:zulprobe:Boom", "It broke."});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "zymbra:zulprobe:Boom: It broke.\n");
}

}  // namespace
}  // namespace seqseek::test
