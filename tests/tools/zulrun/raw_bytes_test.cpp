// Bytes that are not UTF-8 in a path: carried through zulrun, the host's text and a module, and
// back out unchanged.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/call.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/tools/zulrun/zulrun_run.hpp"

namespace seqseek::test {
namespace {

// Read once, before any test runs, and written into each test's folder under a name that is not
// UTF-8.
const std::string kTwoRecords =
    readFile(std::string(SEQSEEK_SOURCE_DIR) + "/tests/entrymap/data/two_records.fa");

// The twelve ARGs of one entrymap call as they are typed. R"("")" is two quote characters, the
// JSON form of an empty text, and R"("\t")" holds a backslash and a t, which JSON reading turns
// into a tab.
std::vector<std::string> entrymapArgs(const std::string& input, const std::string& index) {
  return {"fasta", input, index, "0", "0", "1", "0", R"("")", R"("")", R"("")", R"("\t")", R"("")"};
}

TEST(RawBytes, PathWithByteFFReachesTheModuleThroughZulrun) {
  TempDir dir;
  // The byte FF never occurs in UTF-8, so any step that decodes and encodes the path without
  // keeping such bytes would look for another file.
  std::string input = dir.write("in\xff.fa", kTwoRecords);
  std::string index = dir.file("out\xfe\x80.idx");
  std::vector<std::string> args{"--json", "-n", "2", "entrymap"};
  for (const auto& a : entrymapArgs(input, index)) args.push_back(a);
  RunResult r = zulrun(args);
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(nlohmann::json::parse(r.out)["outputs"][0]["data"][0], 2);
  EXPECT_TRUE(fileExists(index)) << "the index is written under the very bytes given";
}

// The same twelve inputs without zulrun: three texts, four numbers and five texts, in the order of
// entrymapArgs. No JSON is read on this way, so the empty texts and the tab are given directly.
TEST(RawBytes, PathWithByteFFReachesTheModuleThroughTheRuntime) {
  TempDir dir;
  std::string input = dir.write("in\xff.fa", kTwoRecords);
  std::string index = dir.file("in\xff.idx");
  std::vector<ArrayPtr> in;
  for (const char* text : {"fasta", input.c_str(), index.c_str()}) in.push_back(str(text));
  for (double value : {0, 0, 1, 0}) in.push_back(num(value));
  for (const char* text : {"", "", "", "\t", ""}) in.push_back(str(text));
  Outcome o = call("entrymap", 2, std::move(in));
  ASSERT_TRUE(o.ok()) << o.identifier << ": " << o.message;
  EXPECT_EQ(scalar(o.out(0)), 2);
  EXPECT_TRUE(fileExists(index));
}

TEST(RawBytes, TextComesBackWithItsBytesInEveryOutputForm) {
  std::string arg = "a\xff/b\xc3\xa9";
  RunResult json = zulrun({"--json", "-n", "1", kProbe, "echo", arg});
  EXPECT_EQ(json.out, R"({"outputs":[{"class":"char","dims":[1,5],"data":"a\udcff/b)"
                      "\xc3\xa9"
                      R"("}],"console":"","error":null})"
                      "\n");
  RunResult tsv = zulrun({"--format", "tsv", "-n", "1", kProbe, "echo", arg});
  EXPECT_EQ(tsv.out, arg + "\n");
  RunResult text = zulrun({"-n", "1", kProbe, "echo", arg});
  EXPECT_EQ(text.out, "out1 = char 1x5\n  '" + arg + "'\n");
  // The module reads the bytes back with kvGetString and makes a new text of them.
  RunResult info = zulrun({"--format", "tsv", "-n", "3", kProbe, "info", arg});
  // Outputs in tsv are separated by a blank line, so what follows the last double newline is the
  // third output.
  EXPECT_EQ(info.out.substr(info.out.rfind("\n\n") + 2), arg + "\n");
}

TEST(RawBytes, MessageBytesAreEscapedAsTheirUnitsInJson) {
  RunResult r = zulrun({"--json", kProbe, "raise", "zymbra:zulprobe:Boom", "bad \xff name"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(R"("message":"bad \udcff name")"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace seqseek::test
