// zulrun as a user runs it: the built program, the test module, stdout, stderr and exit status.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/call.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/tools/zulrun/zulrun_run.hpp"

namespace seqseek::test {
namespace {

using Json = nlohmann::json;

// --- The ARG mapping, seen through the probe's echo and --json ---

struct MappingCase {
  // Becomes the last part of the gtest name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  std::string name;
  // Handed to zulrun as one argument with no shell between, so quotes, spaces and an empty string
  // arrive exactly as written here.
  std::string arg;
  std::string output;  // the JSON object zulrun prints for the echoed value
};

class ArgMappingTest : public ::testing::TestWithParam<MappingCase> {};

TEST_P(ArgMappingTest, EchoedValueMatches) {
  Json j = probeJson(1, {"echo", GetParam().arg});
  // Stops the test here when the count is wrong, since the next line indexes the first output.
  ASSERT_EQ(j["outputs"].size(), 1u) << j.dump();
  // Both sides are compared as parsed JSON, so key order, spacing and the spelling of a number (1
  // or 1.0) make no difference.
  EXPECT_EQ(j["outputs"][0], Json::parse(GetParam().output)) << j.dump();
  EXPECT_EQ(j["error"], nullptr);
}

// Data is listed column by column: the rows [1,2,3] and [4,5,6] come back as 1,4,2,5,3,6, and the
// char rows "ab" and "cd" as "acbd". Char dims count UTF-16 units, so the four-byte character in
// non_ascii_text takes two of its 4. In uint64_exact, 9007199254740993 is 2^53 + 1, which a double
// cannot hold, so a detour through double would show. Plain text that fails to parse as an array
// stays text, as in broken_array_is_text.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgMappingTest,
    ::testing::Values(
        MappingCase{"plain_text", "reads.fa", R"({"class":"char","dims":[1,8],"data":"reads.fa"})"},
        MappingCase{"zero_is_a_number", "0", R"({"class":"double","dims":[1,1],"data":[0]})"},
        MappingCase{"negative_number", "-2.5", R"({"class":"double","dims":[1,1],"data":[-2.5]})"},
        MappingCase{"empty_json_text", R"("")", R"({"class":"char","dims":[1,0],"data":""})"},
        MappingCase{"empty_arg_is_empty_text", "", R"({"class":"char","dims":[1,0],"data":""})"},
        MappingCase{"broken_array_is_text", R"([1, "a")",
                    R"({"class":"char","dims":[1,7],"data":"[1, \"a\""})"},
        MappingCase{"json_string", R"("a\tb")", R"({"class":"char","dims":[1,3],"data":"a\tb"})"},
        MappingCase{"non_ascii_text", "m\xc3\xbc\xf0\x9f\x98\x80",
                    R"({"class":"char","dims":[1,4],"data":"m\u00fc\ud83d\ude00"})"},
        MappingCase{"true", "true", R"({"class":"logical","dims":[1,1],"data":[1]})"},
        MappingCase{"false", "false", R"({"class":"logical","dims":[1,1],"data":[0]})"},
        MappingCase{"number_array", "[1, 2.5, -3]",
                    R"({"class":"double","dims":[1,3],"data":[1,2.5,-3]})"},
        MappingCase{"empty_array", "[]", R"({"class":"double","dims":[0,0],"data":[]})"},
        MappingCase{
            "mixed_array_is_cell", R"(["a", 2, true])",
            R"({"class":"cell","dims":[1,3],"data":[{"class":"char","dims":[1,1],"data":"a"},
                        {"class":"double","dims":[1,1],"data":[2]},{"class":"logical","dims":[1,1],"data":[1]}]})"},
        MappingCase{
            "nested_cell_and_empty_element", R"([[1, 2], null, ["x"]])",
            R"({"class":"cell","dims":[1,3],"data":[{"class":"double","dims":[1,2],"data":[1,2]},null,
                        {"class":"cell","dims":[1,1],"data":[{"class":"char","dims":[1,1],"data":"x"}]}]})"},
        MappingCase{"double_scalar", R"({"double": 4})",
                    R"({"class":"double","dims":[1,1],"data":[4]})"},
        MappingCase{"uint8_row", R"({"uint8": [0, 255]})",
                    R"({"class":"uint8","dims":[1,2],"data":[0,255]})"},
        MappingCase{"uint16_max", R"({"uint16": 65535})",
                    R"({"class":"uint16","dims":[1,1],"data":[65535]})"},
        MappingCase{"uint32_rows", R"({"uint32": [[1, 2, 3], [4, 5, 6]]})",
                    R"({"class":"uint32","dims":[2,3],"data":[1,4,2,5,3,6]})"},
        MappingCase{
            "uint64_exact", R"({"uint64": [18446744073709551615, 9007199254740993]})",
            R"({"class":"uint64","dims":[1,2],"data":[18446744073709551615,9007199254740993]})"},
        MappingCase{"int32_limits", R"({"int32": [-2147483648, 2147483647]})",
                    R"({"class":"int32","dims":[1,2],"data":[-2147483648,2147483647]})"},
        MappingCase{"whole_float_in_integer_class", R"({"uint32": 1e3})",
                    R"({"class":"uint32","dims":[1,1],"data":[1000]})"},
        MappingCase{"dims_column", R"({"uint32": [], "dims": [0, 1]})",
                    R"({"class":"uint32","dims":[0,1],"data":[]})"},
        MappingCase{"dims_reshape_three",
                    R"({"int32": [1, 2, 3, 4, 5, 6, 7, 8], "dims": [2, 2, 2]})",
                    R"({"class":"int32","dims":[2,2,2],"data":[1,2,3,4,5,6,7,8]})"},
        MappingCase{"dims_one_entry_is_column", R"({"double": [1, 2], "dims": [2]})",
                    R"({"class":"double","dims":[2,1],"data":[1,2]})"},
        MappingCase{
            "explicit_cell", R"({"cell": [1, "x"]})",
            R"({"class":"cell","dims":[1,2],"data":[{"class":"double","dims":[1,1],"data":[1]},
                        {"class":"char","dims":[1,1],"data":"x"}]})"},
        MappingCase{
            "cell_with_dims", R"({"cell": [1, null, 3, 4], "dims": [2, 2]})",
            R"({"class":"cell","dims":[2,2],"data":[{"class":"double","dims":[1,1],"data":[1]},null,
                        {"class":"double","dims":[1,1],"data":[3]},{"class":"double","dims":[1,1],"data":[4]}]})"},
        MappingCase{"explicit_char", R"({"char": "0"})",
                    R"({"class":"char","dims":[1,1],"data":"0"})"},
        MappingCase{"char_rows", R"({"char": ["ab", "cd"]})",
                    R"({"class":"char","dims":[2,2],"data":"acbd"})"},
        MappingCase{"char_code_units", R"({"char": [104, 105]})",
                    R"({"class":"char","dims":[1,2],"data":"hi"})"},
        MappingCase{"char_control_units", R"({"char": [0, 10, 34, 92, 31]})",
                    R"({"class":"char","dims":[1,5],"data":"\u0000\n\"\\\u001f"})"},
        MappingCase{"logical_from_numbers", R"({"logical": [[true, 0], [2, false]]})",
                    R"({"class":"logical","dims":[2,2],"data":[1,1,0,0]})"},
        MappingCase{"complex", R"({"complex": [1.5, -2]})",
                    R"({"class":"double","dims":[1,1],"data":[1.5],"imag":[-2]})"}),
    [](const auto& info) { return info.param.name; });

// Compares the raw text instead of going through probeJson, because a JSON parser rejects a lone
// surrogate. 55296 is 0xD800 and 57343 is 0xDFFF, with 65 ('A') between them so that they do not
// form a pair. The exact match also fixes the key order and the single newline at the end.
TEST(Output, LoneSurrogateIsEscapedAndEveryClassComesBackInOrder) {
  RunResult r = zulrun({"--json", "-n", "3", kProbe, "echo", R"({"char": [55296, 65, 57343]})",
                        R"({"uint8": 7})", R"({"logical": false})"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      r.out,
      R"({"outputs":[{"class":"char","dims":[1,3],"data":"\ud800A\udfff"},)"
      R"({"class":"uint8","dims":[1,1],"data":[7]},{"class":"logical","dims":[1,1],"data":[0]}],)"
      R"("console":"","error":null})"
      "\n");
}

// The printed text has to arrive inside the JSON object: if it went to stdout as well, the parse
// in probeJson would fail. Its newline is part of the captured value.
TEST(Output, ConsoleTextIsCapturedWithJson) {
  Json j = probeJson(0, {"print", "h\xc3\xa9"});
  EXPECT_EQ(j["console"], "h\xc3\xa9|42|0.50\n");
  EXPECT_EQ(j["outputs"], Json::array());
}

// Even with -n 0 the list can hold one entry, when the module fills its first output slot unasked;
// compare the print command above, which leaves the list empty.
TEST(Output, SlotZeroAnsweredWithNoOutputAsked) {
  Json j = probeJson(0, {"slot0"});
  EXPECT_EQ(j["outputs"], Json::parse(R"([{"class":"char","dims":[1,6],"data":"answer"}])"));
}

// A matrix is shown here row by row, 1 2 above 3 4, unlike the column order of the JSON data. Cell
// elements carry one-based subscripts, and their contents are indented two spaces further.
TEST(Output, ReadableFormWithoutJson) {
  RunResult r = zulrun(
      {"-n", "3", kProbe, "echo", "seqseek", R"({"uint32": [[1, 2], [3, 4]]})", R"(["a", 2.5])"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "out1 = char 1x7\n"
            "  'seqseek'\n"
            "out2 = uint32 2x2\n"
            "  1  2\n"
            "  3  4\n"
            "out3 = cell 1x2\n"
            "  {1,1} = char 1x1\n"
            "    'a'\n"
            "  {1,2} = double 1x1\n"
            "    2.5\n");
  EXPECT_EQ(r.err, "");
}

// Without -n and with nothing returned, stdout is the console text alone, with no "out1 =" line
// after it.
TEST(Output, ConsoleComesBeforeTheOutputsWithoutJson) {
  RunResult r = zulrun({kProbe, "print", "x"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "x|42|0.50\n");
}

// --- Exit statuses ---

TEST(Exit, HostErrorIsOneWithItsLineOnStderr) {
  // Without --json the error is a single "identifier: message" line on stderr, and stdout stays
  // empty.
  RunResult r = zulrun({kProbe, "raise", "zymbra:zulprobe:Boom", "It broke."});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zymbra:zulprobe:Boom: It broke.\n");
  EXPECT_EQ(r.out, "");
}

TEST(Exit, HostErrorWithJsonIsOneWithTheErrorObject) {
  // Calls zulrun directly, since probeJson expects status 0. The command raises after it has
  // stored an output, and that value must not be reported: outputs is empty although one was asked
  // for. The error travels in the JSON object, so stderr stays empty.
  RunResult r = zulrun({"--json", "-n", "1", kProbe, "storeraise"});
  EXPECT_EQ(r.status, 1);
  Json j = Json::parse(r.out);
  EXPECT_EQ(j["outputs"], Json::array());
  EXPECT_EQ(j["error"], Json::parse(R"({"identifier":"zymbra:zulprobe:AfterStore",
                                        "message":"Raised after storing an output."})"));
  EXPECT_EQ(r.err, "");
}

TEST(Exit, ModuleByNameIsFoundBesideZulrun) {
  // The module is given by bare name, without folder or ".so"; kProbe and kZulrun lie in the same
  // folder, which is where the name has to be looked up.
  RunResult r = zulrun({"zulprobe", "print", "x"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "x|42|0.50\n");
}

struct UsageCase {
  std::string name;
  // The word PROBE stands for the test module's path and is replaced when the test runs.
  std::vector<std::string> args;
  std::string reason;  // part of the one-line reason
};

class UsageTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageTest, IsTwoWithOneLineOnStderr) {
  // A copy, because the parameter itself is const. Only an argument that is exactly PROBE is
  // replaced, not one that merely contains it.
  std::vector<std::string> args = GetParam().args;
  for (auto& a : args)
    if (a == "PROBE") a = kProbe;
  RunResult r = zulrun(args);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  // Must come before the newline check: for an empty string, find gives npos and size() - 1 wraps
  // round to the same value, so that check would pass.
  ASSERT_FALSE(r.err.empty());
  // The first newline is also the last character, so there is exactly one line and it is
  // terminated.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(r.err.rfind("zulrun: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(GetParam().reason), std::string::npos) << r.err;
}

// Arguments after MODULE are counted from 1 with the command included, so with echo as ARG 1 the
// broken object is ARG 2. Text that starts an object must be valid JSON, whereas a broken array in
// the mapping table above passes as text. The range cases sit just outside the limits: 256 for
// uint8, and 18446744073709551616, one more than the largest uint64. A null is accepted only
// inside a cell, so at top level it is misuse.
INSTANTIATE_TEST_SUITE_P(
    Misuse, UsageTest,
    ::testing::Values(
        UsageCase{"no_module", {"--json"}, "no MODULE"},
        UsageCase{"unknown_option", {"--frobnicate", "PROBE"}, "unknown option '--frobnicate'"},
        UsageCase{"count_not_a_number", {"-n", "two", "PROBE"}, "-n takes"},
        UsageCase{"count_negative", {"--nargout", "-1", "PROBE"}, "-n takes"},
        UsageCase{"count_missing", {"-n"}, "needs a number"},
        UsageCase{"unknown_module",
                  {"nosuchmodule"},
                  "searched: " SEQSEEK_BIN_DIR " " SEQSEEK_BIN_DIR "/lib"},
        UsageCase{"bad_syntax_in_object_form",
                  {"PROBE", "echo", R"({"uint32": [1, 2})"},
                  "ARG 2: not valid JSON"},
        UsageCase{
            "unknown_class", {"PROBE", "echo", R"({"uint128": 1})"}, "unknown class \"uint128\""},
        UsageCase{
            "two_classes", {"PROBE", "echo", R"({"uint8": 1, "int32": 2})"}, "more than one class"},
        UsageCase{"dims_alone", {"PROBE", "echo", R"({"dims": [1, 1]})"}, "no class"},
        UsageCase{
            "uint8_too_big", {"PROBE", "echo", R"({"uint8": 256})"}, "256 is not a uint8 value"},
        UsageCase{
            "uint8_negative", {"PROBE", "echo", R"({"uint8": -1})"}, "-1 is not a uint8 value"},
        UsageCase{
            "int32_fraction", {"PROBE", "echo", R"({"int32": 1.5})"}, "1.5 is not a int32 value"},
        UsageCase{"uint64_too_big",
                  {"PROBE", "echo", R"({"uint64": 18446744073709551616})"},
                  "not a uint64"},
        UsageCase{
            "text_in_numeric_class", {"PROBE", "echo", R"({"double": ["x"]})"}, "is not a number"},
        UsageCase{"unequal_rows",
                  {"PROBE", "echo", R"({"uint32": [[1], [2, 3]]})"},
                  "rows of unequal length"},
        UsageCase{"dims_count_mismatch",
                  {"PROBE", "echo", R"({"uint32": [1, 2], "dims": [3]})"},
                  "\"dims\""},
        UsageCase{"dims_negative",
                  {"PROBE", "echo", R"({"uint32": [], "dims": [0, -1]})"},
                  "whole numbers"},
        UsageCase{
            "complex_malformed", {"PROBE", "echo", R"({"complex": [1]})"}, "[real, imaginary]"},
        UsageCase{"top_level_null", {"PROBE", "echo", "null"}, "empty cell element"}),
    [](const auto& info) { return info.param.name; });

TEST(Help, ShowsTheArgTableAndAnExamplePerModule) {
  RunResult r = zulrun({"--help"});
  EXPECT_EQ(r.status, 0);
  // Looks for fragments rather than the whole text, so the help can be reworded around them; a
  // failure prints the fragment that was not found.
  for (const char* part :
       {"Usage: zulrun", "{\"CLASS\": V, \"dims\"", "{\"complex\": [re, im]}",
        "zulrun -n 2 entrymap", "zulrun traitsweep", "zulrun -n 1 alignport", "Exit status"})
    EXPECT_NE(r.out.find(part), std::string::npos) << part;
}

// --- Stops ---

TEST(Stop, InterruptAfterReachesTheModuleAtThatPoll) {
  // Has to be set before the spawn, because start() gives the child a copy of the environment as
  // it is at that moment.
  ScopedEnv env("ZUL_INTERRUPT_AFTER", "3");
  Json j = probeJson(1, {"poll", "IHIHI"});
  // One value per letter of the command. The first two are 0, the third and fourth are 1 as the
  // interrupt comes at the third poll, and the fifth is 0 again: the interrupt does not stay
  // raised to the end.
  EXPECT_EQ(j["outputs"][0]["data"], Json::parse("[0,0,1,1,0]"));
}

TEST(Stop, CtrlCStopsTheRunningModule) {
  TempDir dir;
  std::string ready = dir.file("ready");
  // Uses start() and finish() separately because the signal needs the pid of a child that is still
  // running.
  pid_t pid = start(dir, {kProbe, "spin", ready});
  // start() returns -1 on failure, and kill() with pid -1 would signal every process this user may
  // signal, the test run included.
  ASSERT_GT(pid, 0);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The file is the module's word that it is running; a SIGINT sent earlier could hit zulrun while
  // it is still starting up and test something else.
  while (!fileExists(ready) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(fileExists(ready)) << "the probe never started";
  kill(pid, SIGINT);
  RunResult r = finish(dir, pid);
  // Status 1 shows that the signal became an ordinary module error; a process killed by SIGINT
  // would give 128 + 2 = 130.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zymbra:zulprobe:IterruptedByUser: Operation terminated by user.\n");
}

// Waits up to a minute for PATH to appear.
bool appears(const std::string& path) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fileExists(path) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Looks once more after the loop, so a file that turns up just as the time runs out still
  // counts.
  return fileExists(path);
}

// The two sides take turns through files named after base: the probe writes .ready, the first
// SIGINT goes out, the probe answers with .seen, the second SIGINT goes out, and .again lets the
// probe continue. This order places the second signal while the first is still being handled,
// without relying on sleeps.
TEST(Stop, SecondCtrlCWhileTheFirstIsHandledEndsTheCallTheSameWay) {
  TempDir dir;
  // No file has this bare name; it is the prefix handed to the probe, which adds the endings.
  std::string base = dir.file("call");
  pid_t pid = start(dir, {kProbe, "linger", base});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(appears(base + ".ready")) << "the probe never started";
  kill(pid, SIGINT);
  // Without this wait the two signals could merge, as a standard signal that is already pending is
  // not queued a second time.
  ASSERT_TRUE(appears(base + ".seen")) << "the first Ctrl-C never reached the module";
  // The signal is pending in zulrun before the probe can see the file that lets it go on.
  kill(pid, SIGINT);
  // The same path as base + ".again", since base is the file "call" in this folder.
  dir.write("call.again", "");
  RunResult r = finish(dir, pid);
  // If the second signal had its default effect, the status would be 130 and the error line below
  // would be missing.
  EXPECT_EQ(r.status, 1) << "killed instead of stopped";
  EXPECT_EQ(r.err, "zymbra:zulprobe:IterruptedByUser: Operation terminated by user.\n");
  // Checked after finish(), when the process has ended and can no longer remove the file.
  EXPECT_FALSE(fileExists(base + ".scratch")) << "the module's cleanup did not run";
}

}  // namespace
}  // namespace seqseek::test
