// ARGs read from files and standard input (@PATH, @-, @@), the nesting limit, and --out.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"
#include "tests/tools/zulrun/zulrun_run.hpp"

namespace seqseek::test {
namespace {

using Json = nlohmann::json;

// Shared by the writer of the file and the checks on it, so the expected count and dimensions
// follow the file's contents.
constexpr std::size_t kManyNumbers = 10'000'000;

// Wraps inner in depth pairs of brackets: nested(2) is [[1]]. The text is 2 * depth + 1 characters
// long for the default inner.
std::string nested(std::size_t depth, const std::string& inner = "1") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// One file of ten million offsets, {"uint64": [0, 7, 14, ...]}, written once for the suite.
class ManyNumbers : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, because writing tens of megabytes for each test
  // would be slow. The tests only read the file, so they can share it in any order.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    std::string text = "{\"uint64\": [";
    // Ten bytes per number are enough to avoid regrowth: the largest value, 9,999,999 * 7 =
    // 69,999,993, has 8 digits and takes one more byte for its comma.
    text.reserve(kManyNumbers * 10);
    for (std::size_t i = 0; i < kManyNumbers; ++i) {
      // The comma goes before each number but the first, so the list has no trailing comma, which
      // JSON does not allow.
      if (i) text += ',';
      text += std::to_string(i * 7);
    }
    text += "]}";
    path_ = dir_->write("offsets.json", text);
  }
  // The folder is owned through a plain static pointer, so it has to be deleted here; static
  // members outlive the suite.
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // The probe's "info" of the value: its class, element count and dimensions.
  static void expectAllRead(const Json& j) {
    // Checked first because the outputs read below have no meaning after an error. The dump is cut
    // to 200 characters to keep a failure message readable.
    ASSERT_EQ(j["error"], nullptr) << j.dump().substr(0, 200);
    const Json& info = j["outputs"][0]["data"];
    EXPECT_EQ(info[0], 8);  // kvUINT64_CLASS
    EXPECT_EQ(info[1], kManyNumbers);
    // A flat list becomes a row, so the dimensions are 1 by the number of elements.
    EXPECT_EQ(j["outputs"][1]["data"], Json::array({1, kManyNumbers}));
  }
  static TempDir* dir_;
  static std::string path_;
};
TempDir* ManyNumbers::dir_ = nullptr;
std::string ManyNumbers::path_;

TEST_F(ManyNumbers, FromAFile) { expectAllRead(probeJson(2, {"info", "@" + path_})); }

TEST_F(ManyNumbers, FromStandardInput) {
  // The file itself is opened as standard input here; the piped_standard_input case below covers a
  // pipe, whose size cannot be known in advance.
  expectAllRead(probeJson(2, {"info", "@-"}, Launch{.path = path_}));
}

struct SourceCase {
  std::string name;
  std::string file;                  // written as value.json, named by FILE in the ARG
  std::string arg;                   // FILE stands for the file's path
  std::optional<std::string> piped;  // standard input through a pipe
  std::string output;                // the echoed value as zulrun prints it
};

// GoogleTest finds this by the type's namespace and uses it when it prints a parameter. Without it
// a failure would show the raw bytes of the struct instead of its name.
void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }

class SourceTest : public ::testing::TestWithParam<SourceCase> {};

TEST_P(SourceTest, EchoedValueMatches) {
  const SourceCase& c = GetParam();
  TempDir dir;
  std::string path = dir.write("value.json", c.file);
  std::string arg = c.arg;
  // The path is known only once the temporary folder exists, so the cases hold the word FILE and
  // it is replaced here. An arg without it, such as @-, is passed on unchanged.
  if (auto at = arg.find("FILE"); at != std::string::npos) arg.replace(at, 4, path);
  Json j = probeJson(1, {"echo", arg}, Launch{.piped = c.piped});
  ASSERT_EQ(j["outputs"].size(), 1u) << j.dump();
  // Both sides are parsed JSON, so spacing and the order of the keys do not matter, but the order
  // of data does.
  EXPECT_EQ(j["outputs"][0], Json::parse(c.output));
}

// Data is listed column by column: the rows [1, 2] and [3, 4] come back as 1, 3, 2, 4. In @@home
// the first @ is dropped and the rest is text, five characters with the @ that stays. A file that
// holds a JSON string gives its text, not the contents of the file that text names.
INSTANTIATE_TEST_SUITE_P(
    Args, SourceTest,
    ::testing::Values(SourceCase{"file_object_form", "{\"uint32\": [[1, 2], [3, 4]]}\n", "@FILE",
                                 std::nullopt,
                                 R"({"class":"uint32","dims":[2,2],"data":[1,3,2,4]})"},
                      SourceCase{"file_string_is_text", "\"reads.fa\"", "@FILE", std::nullopt,
                                 R"({"class":"char","dims":[1,8],"data":"reads.fa"})"},
                      SourceCase{"piped_standard_input", "", "@-", std::string(" [1, 2.5]\n"),
                                 R"({"class":"double","dims":[1,2],"data":[1,2.5]})"},
                      SourceCase{"double_at_is_text", "", "@@home", std::nullopt,
                                 R"({"class":"char","dims":[1,5],"data":"@home"})"},
                      SourceCase{"nesting_at_the_limit", nested(1000), "@FILE", std::nullopt,
                                 [] {
                                   // 999 cells, each holding the next, around the row [1].
                                   std::string s = R"({"class":"double","dims":[1,1],"data":[1]})";
                                   // The innermost brackets make the double row, so 1000 levels
                                   // leave 999 cells around it. Each round wraps the text built so
                                   // far in one more cell.
                                   for (int i = 0; i < 999; ++i)
                                     s = R"({"class":"cell","dims":[1,1],"data":[)" + s + "]}";
                                   return s;
                                 }()}),
    [](const auto& info) { return info.param.name; });

// A file's flat list of numbers is read without a document tree; it must map exactly as the
// same value typed as an ARG, refusals included.
class NumberListTest : public ::testing::TestWithParam<std::string> {};

// The same text goes in twice, once through a file and once typed, and status, output and reason
// must all agree. No expected values are listed, so a new case needs just its text.
TEST_P(NumberListTest, FileMapsAsTheArgDoes) {
  TempDir dir;
  std::string path = dir.write("value.json", GetParam());
  RunResult fromFile = zulrun({"--json", "-n", "1", kProbe, "echo", "@" + path});
  RunResult fromArg = zulrun({"--json", "-n", "1", kProbe, "echo", GetParam()});
  EXPECT_EQ(fromFile.status, fromArg.status) << fromFile.err;
  EXPECT_EQ(fromFile.out, fromArg.out);
  // The message is compared from after "ARG 2: ", which is 7 characters long, so anything before
  // that mark may differ between the two calls. When the mark is absent the whole text is
  // compared; on success that is the empty text on both sides.
  auto reason = [](const std::string& err) {
    auto at = err.find("ARG 2: ");
    return at == std::string::npos ? err : err.substr(at + 7);
  };
  EXPECT_EQ(reason(fromFile.err), reason(fromArg.err));
}

// The values sit at the edges of number reading: 18446744073709551616 is one past the largest
// uint64, 9007199254740993 is 2^53 + 1, which a double cannot hold, and 256 is one past uint8.
// Others have a fraction or a sign the class does not take, rows of unequal length, an empty row,
// or keys beside the class, such as dims.
INSTANTIATE_TEST_SUITE_P(
    Values, NumberListTest,
    ::testing::Values("[1, 2.5, -3, 1e3, -0, 0.1, 0.30000000000000004]",
                      "[18446744073709551616, -9223372036854775809, 1e308, 5e-324, 2E-3]",
                      R"({"uint64": [18446744073709551615, 0, 9007199254740993]})",
                      R"({"int32": [-2147483648, 2147483647, -0]})",
                      R"({"uint32": [1e3, 4294967295, 42.0]})", R"({"double": [0.1, 2]})",
                      " \n{ \"uint16\" :\t[ 1 ,2\n] }\n", R"({"uint8": [255, 256]})",
                      R"({"int32": [1.5]})", R"({"uint16": [-1]})",
                      R"({"uint64": [18446744073709551616]})", R"([1, "a"])",
                      R"({"uint32": [1, 2], "dims": [2, 1]})", R"({"logical": [1, 0]})",
                      R"({"uint32": [[1, 2], [3, 4], [5, 6]]})", R"({"int32": [[-1], [2]]})",
                      R"({"double": [[1, 2], [3]]})", R"({"uint8": [[1, 2], [3, 256]]})",
                      R"({"uint16": [[1], 2]})", "[[1, 2], [3, 4]]", R"({"uint32": [[]]})"));

// The typed counterpart of nesting_at_the_limit: 1000 levels are accepted by this route too. It
// asks for info, so only the class of the outermost value is checked and the deep value is not
// printed back.
TEST(Source, NestingAtTheLimitAsAnArgIsAccepted) {
  Json j = probeJson(1, {"info", nested(1000)});
  EXPECT_EQ(j["outputs"][0]["data"][0], 1);  // kvCELL_CLASS
}

struct RefusedCase {
  std::string name;
  std::vector<std::string> args;  // FILE: a file holding `file`; DIR: a folder
  std::string file;
  std::string reason;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedTest : public ::testing::TestWithParam<RefusedCase> {};

// A refused ARG must give status 2, nothing on standard output and a single line on standard error
// that holds the reason.
TEST_P(RefusedTest, IsAUsageErrorNamingTheArg) {
  const RefusedCase& c = GetParam();
  TempDir dir;
  std::string path = dir.write("value.json", c.file);
  std::vector<std::string> args{kProbe, "echo"};
  // Each argument is copied because the placeholders are replaced in it, and the case itself is
  // const.
  for (std::string a : c.args) {
    if (auto at = a.find("FILE"); at != std::string::npos) a.replace(at, 4, path);
    if (auto at = a.find("DIR"); at != std::string::npos) a.replace(at, 3, dir.path());
    args.push_back(a);
  }
  // Standard input is the case's file in every call, though only the @- case refers to it.
  RunResult r = zulrun(args, Launch{.path = path});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out, "");
  // The first newline must be the last character, so the message is exactly one line even when the
  // input is 100,000 levels deep.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err.substr(0, 300);
  EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err.substr(0, 300);
}

// ARG numbers count echo as 1, so the first value is ARG 2 and the second is ARG 3. Columns count
// from 1 and point at the character that does not fit: in [1, 2,, 3] the second comma is column 7,
// and in [1 2] the 2 is column 4. The very deep cases must end in a message, not in an exhausted
// stack.
INSTANTIATE_TEST_SUITE_P(
    Args, RefusedTest,
    ::testing::Values(
        RefusedCase{"invalid_json_in_file", {"@FILE"}, "[1, 2,, 3]", "ARG 2: '"},
        RefusedCase{"invalid_json_says_where", {"@FILE"}, "[1, 2,, 3]", "line 1, column 7"},
        RefusedCase{"text_that_is_not_json", {"@FILE"}, "reads.fa", "is not valid JSON"},
        RefusedCase{"numbers_without_a_comma", {"@FILE"}, "[1 2]", "column 4"},
        RefusedCase{
            "class_numbers_without_a_comma", {"@FILE"}, R"({"uint32": [1 2]})", "column 15"},
        RefusedCase{"empty_file", {"@FILE"}, "", "is not valid JSON"},
        RefusedCase{"missing_file", {"x", "@DIR/none.json"}, "", "ARG 3: cannot read '"},
        RefusedCase{"folder", {"@DIR"}, "", "Is a directory"},
        RefusedCase{"device", {"@/dev/zero"}, "", "cannot read '/dev/zero': not a regular file"},
        RefusedCase{"at_without_path", {"@"}, "", "@ needs a PATH"},
        RefusedCase{"standard_input_twice", {"@-", "@-"}, "1", "ARG 3: standard input is already"},
        RefusedCase{"deep_file", {"@FILE"}, nested(100000), "nested deeper than 1000 levels"},
        RefusedCase{"deep_arg", {nested(20000)}, "", "ARG 2: nested deeper than 1000 levels"},
        RefusedCase{"deep_unclosed_arg", {std::string(100000, '[')}, "", "nested deeper"},
        RefusedCase{"deep_objects",
                    {"@FILE"},
                    [] {
                      // The objects are never closed, so the depth has to be noticed while reading
                      // down, before the end of the text shows that the closing braces are
                      // missing.
                      std::string s;
                      for (int i = 0; i < 100000; ++i) s += "{\"cell\": ";
                      return s;
                    }(),
                    "nested deeper"}),
    [](const auto& info) { return info.param.name; });

// --- --out ---

std::vector<std::string> folderEntries(const TempDir& dir) {
  // Names that start with a dot are left out, . and .. among them. The order is the one readdir
  // gives, which is not sorted, and a folder that cannot be opened gives an empty list.
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.path().c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    closedir(d);
  }
  return names;
}

TEST(Out, WritesTheJsonAnswerToTheFileAlone) {
  TempDir dir;
  std::string answer = dir.file("answer.json");
  RunResult r = zulrun({"--json", "--out", answer, "-n", "1", kProbe, "echo", "[1, 2]"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // The file is compared as text, so the order of the keys, the lack of spaces and the final
  // newline are part of what is checked.
  EXPECT_EQ(
      readFile(answer),
      R"({"outputs":[{"class":"double","dims":[1,2],"data":[1,2]}],"console":"","error":null})"
      "\n");
  struct stat st {};
  ASSERT_EQ(stat(answer.c_str(), &st), 0);
  // 0044 is the read permission of group and others, and one of the two is enough. With the common
  // umask 022 a new file gets 0644, while a temporary made by mkstemp has 0600 and would fail here
  // if it were just renamed.
  EXPECT_NE(st.st_mode & 0044, 0u) << "the answer keeps the mode of a user's new file";
}

// An error raised by the module gives status 1, unlike the 2 of a usage error, and the answer file
// is still written. This call also covers the --out=PATH spelling.
TEST(Out, HostErrorIsWrittenAsTheErrorObject) {
  TempDir dir;
  std::string answer = dir.file("answer.json");
  RunResult r = zulrun({"--json", "--out=" + answer, kProbe, "raise", "zymbra:zulprobe:Boom", "x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Json::parse(readFile(answer))["error"]["identifier"], "zymbra:zulprobe:Boom");
}

TEST(Out, FailedWriteIsReportedAndLeavesNoFile) {
  // On Linux /dev/full can be opened but refuses every write with "No space left on device", so
  // this checks a failure that comes after opening. The missing folder below fails at an earlier
  // step.
  RunResult full = zulrun({"--json", "--out", "/dev/full", kProbe, "echo", "1"});
  EXPECT_EQ(full.status, 2);
  EXPECT_EQ(full.err, "zulrun: writing '/dev/full': No space left on device\n");

  TempDir dir;
  RunResult missing =
      zulrun({"--json", "--out", dir.file("no/such/folder/a.json"), kProbe, "echo", "1"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("zulrun: writing '"), std::string::npos) << missing.err;
}

TEST(Out, UsageErrorLeavesAnExistingAnswerAsItWas) {
  TempDir dir;
  std::string answer = dir.write("answer.json", "before\n");
  // The argument file does not exist, so the call fails while its ARGs are read. The old answer
  // must survive, which means it cannot be emptied or replaced before the ARGs are known to be
  // good.
  RunResult r = zulrun({"--json", "--out", answer, kProbe, "echo", "@" + dir.file("none")});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(readFile(answer), "before\n");
}

TEST(Out, NoTemporaryIsLeftBeside) {
  TempDir dir;
  // The results are not looked at; what counts is that the folder ends up with answer.json alone
  // after a call that writes there and one whose output is a device.
  zulrun({"--format", "tsv", "--out", dir.file("answer.json"), kProbe, "echo", "1"});
  zulrun({"--out", "/dev/full", kProbe, "echo", "1"});
  EXPECT_EQ(folderEntries(dir), std::vector<std::string>{"answer.json"});
}

// The answer would replace a file the call reads: refused before anything is read or written,
// whether the file is an argument file, a path among the ARGs, or a link to one.
TEST(Out, AnInputOfTheCallIsRefused) {
  TempDir dir;
  const std::string input = dir.write("in.json", "[1, 2]");
  // The link's target is relative, so it resolves inside the temporary folder.
  ASSERT_EQ(run("ln -s in.json '" + dir.file("link.json") + "'"), 0);
  // The input is named in turn as an argument file, as plain text, as a JSON string and through
  // the link behind an @, this last one as the second ARG.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"@" + input},
                                               {input},
                                               {"\"" + input + "\""},
                                               {"1", "@" + dir.file("link.json")}}) {
    // The output is named by the link while most of the inputs use the real path, so comparing the
    // paths as text would find no match: both names have to be followed to the same file.
    std::vector<std::string> call{"--out", dir.file("link.json"), kProbe, "echo"};
    call.insert(call.end(), args.begin(), args.end());
    RunResult r = zulrun(call);
    EXPECT_EQ(r.status, 2) << args.back();
    EXPECT_NE(r.err.find("an input of the call: give another PATH"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(input), "[1, 2]");
  }
}

TEST(Out, UnknownFormatIsAUsageError) {
  RunResult r = zulrun({"--format", "xml", kProbe, "echo", "1"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "zulrun: --format takes text, json or tsv, not 'xml'\n");
}

}  // namespace
}  // namespace seqseek::test
