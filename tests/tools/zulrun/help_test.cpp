// zulrun --help MODULE: every table entry is shown, and every example call works on the samples,
// with exactly as many inputs as the module requires.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/help_table.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/tools/zulrun/zulrun_run.hpp"
#include "tools/zulrun/module_help.hpp"

namespace seqseek::test {
namespace {

std::string sample(const std::string& relative) {
  return readFile(std::string(SEQSEEK_SOURCE_DIR) + "/tests/" + relative);
}

// The files the examples name, made from the repository's samples.
class HelpExamples : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    dir_->write("reads.fa", sample("entrymap/data/two_records.fa"));
    dir_->write("pairs.sam", sample("traitsweep/data/pairs.sam"));
    dir_->write("reads.sam", sample("alignport/data/convert_sample.sam"));
    ASSERT_EQ(run("cd " + dir_->path() +
                  " && samtools sort --no-PG -o reads.bam reads.sam 2>/dev/null"
                  " && samtools index reads.bam"),
              0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // Runs one example in the sample folder, with a fresh copy of the column file it appends to.
  static RunResult runIn(const std::vector<std::string>& args) {
    dir_->write("columns.idx", sample("traitsweep/data/columns.idx"));
    return zulrun(args, Launch{.cwd = dir_->path()});
  }
  static TempDir* dir_;
};
TempDir* HelpExamples::dir_ = nullptr;

struct Call {
  std::string label;
  std::vector<std::string> args;  // after -n N
  std::size_t outputs;
};

// Every module's example call: the module name, the service for alignport, then each example.
std::vector<Call> exampleCalls() {
  std::vector<Call> calls;
  for (const help::Module& m : zulrun::moduleTables()) {
    if (m.services.empty()) {
      Call c{m.name, {m.name}, m.outputs.size()};
      for (const help::Input& in : m.inputs) c.args.push_back(in.example);
      calls.push_back(c);
    }
    for (const help::Service& s : m.services) {
      Call c{s.name, {m.name, s.name}, s.outputs.size()};
      for (const help::Input& in : s.inputs) c.args.push_back(in.example);
      calls.push_back(c);
    }
  }
  return calls;
}

std::vector<std::string> withCount(const Call& c, std::vector<std::string> args) {
  args.insert(args.begin(), {"-n", std::to_string(c.outputs)});
  return args;
}

TEST_F(HelpExamples, EveryExampleCallSucceeds) {
  std::vector<Call> calls = exampleCalls();
  ASSERT_EQ(calls.size(), 2u + 19u);
  for (const Call& c : calls) {
    RunResult r = runIn(withCount(c, c.args));
    EXPECT_EQ(r.status, 0) << c.label << ": " << r.err;
  }
}

// A table that lists an input too many or too few cannot pass: one fewer or one more input is
// refused by the module's own count check.
TEST_F(HelpExamples, TheTablesListEveryInputAndNoMore) {
  for (const Call& c : exampleCalls()) {
    std::vector<std::string> fewer = c.args;
    fewer.pop_back();
    std::vector<std::string> more = c.args;
    more.push_back("0");
    for (const auto& args : {fewer, more}) {
      RunResult r = runIn(withCount(c, args));
      EXPECT_EQ(r.status, 1) << c.label << " with " << args.size() << " ARGs: " << r.err;
      EXPECT_NE(r.err.find("InvalidNumInputArg"), std::string::npos)
          << c.label << " with " << args.size() << " ARGs: " << r.err;
    }
  }
}

TEST(Help, ModuleHelpShowsEveryInputOutputAndService) {
  for (const help::Module& m : zulrun::moduleTables()) {
    RunResult r = zulrun({"--help", m.name});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(zulrun({m.name, "--help"}).out, r.out);
    for (const help::Input& in : m.inputs) EXPECT_NE(r.out.find(in.name), std::string::npos);
    for (const help::Output& out : m.outputs) EXPECT_NE(r.out.find(out.name), std::string::npos);
    for (const help::Service& s : m.services) {
      EXPECT_NE(r.out.find(std::string(s.name) + ": "), std::string::npos) << s.name;
      RunResult one = zulrun({"--help", m.name, s.name});
      EXPECT_EQ(one.status, 0);
      EXPECT_NE(r.out.find(one.out), std::string::npos) << s.name;
      EXPECT_EQ(zulrun({m.name, s.name, "--help"}).out, one.out);
    }
  }
}

TEST(Help, UnknownModuleOrServiceIsAUsageError) {
  RunResult module = zulrun({"--help", "nosuchmodule"});
  EXPECT_EQ(module.status, 2);
  EXPECT_EQ(
      module.err,
      "zulrun: no help for 'nosuchmodule': zulrun --help entrymap, traitsweep or alignport\n");
  RunResult service = zulrun({"--help", "alignport", "getstart"});
  EXPECT_EQ(service.status, 2);
  EXPECT_NE(service.err.find("'getstart' is not a service of alignport"), std::string::npos);
}

}  // namespace
}  // namespace seqseek::test
