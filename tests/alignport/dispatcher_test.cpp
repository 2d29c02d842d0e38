// The dispatcher: argument counts, the service name, the BAM and BAI opens, in their order, and
// what the services receive. Every call also checks that no descriptor is left open.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/alignport/fixtures.hpp"
#include "tests/support/call.hpp"

namespace seqseek::test::alignport {
namespace {

// Paths a case may use, made once for the suite.
struct Files {
  std::string bam, bai, sam, missing, truncatedHeader;
};

struct DispatchCase {
  const char* name;
  std::function<std::vector<ArrayPtr>(const Files&)> inputs;
  const char* identifier;
  const char* message;
};

std::vector<ArrayPtr> list(std::vector<std::string> texts) {
  std::vector<ArrayPtr> v;
  for (const std::string& t : texts) v.push_back(str(t));
  return v;
}

class DispatcherCaseTest : public testing::TestWithParam<DispatchCase> {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    files_.sam = dataFile("core_three_refs.sam");
    files_.bam = makeBam(*dir_, "three", readFile(files_.sam));
    files_.bai = baiOf(files_.bam);
    files_.missing = dir_->file("missing.bam");
    files_.truncatedHeader = dir_->write("cut.bam", readFile(files_.bam).substr(0, 30));
  }
  static void TearDownTestSuite() { delete dir_; }
  static TempDir* dir_;
  static Files files_;
};
TempDir* DispatcherCaseTest::dir_ = nullptr;
Files DispatcherCaseTest::files_;

TEST_P(DispatcherCaseTest, Raises) {
  const DispatchCase& c = GetParam();
  Outcome o = call("alignport", 1, c.inputs(files_));
  EXPECT_EQ(o.identifier, c.identifier);
  EXPECT_EQ(o.message, c.message);
}

const char* const kCount = "zymbra:alignport:InvalidNumInputArg";
const char* const kCountText = "Invalid number of input arguments required.";
const char* const kFileName = "zymbra:alignport:InvalidFileName";
const char* const kCannotOpen = "zymbra:alignport:CannotOpenInFile";
const char* const kCannotOpenText = "Could not open BAM file.";
const char* const kIndexMissing = "zymbra:alignport:BAMIndexMissing";
const char* const kIndexMissingText = "BAM indexing file (BAI) is not available or is corrupt.";
const char* const kUnknown = "zymbra:alignport:UnknownServiceType";
const char* const kUnknownText = "Unknown service type.";
const char* const kInvalidType = "zymbra:alignport:InvalidServiceType";
const char* const kInvalidTypeText = "Invalid service type.";

INSTANTIATE_TEST_SUITE_P(
    Failures, DispatcherCaseTest,
    testing::Values(
        DispatchCase{"NoInputs", [](const Files&) { return list({}); }, kCount, kCountText},
        DispatchCase{"NameAloneForAReferenceService",
                     [](const Files&) { return list({"getnumberofreferences"}); }, kCount,
                     kCountText},
        DispatchCase{"NameAloneForAServiceThatOpensNothing",
                     [](const Files&) { return list({"getheader"}); }, kCount, kCountText},
        DispatchCase{"NameAloneForAnUnknownService",
                     [](const Files&) { return list({"nosuchservice"}); }, kCount, kCountText},
        DispatchCase{"NameNotText",
                     [](const Files& f) {
                       std::vector<ArrayPtr> v;
                       v.push_back(num(1));
                       v.push_back(str(f.bam));
                       return v;
                     },
                     kInvalidType, kInvalidTypeText},
        DispatchCase{"NameOf256Characters",
                     [](const Files& f) { return list({std::string(256, 'g'), f.bam}); },
                     kInvalidType, kInvalidTypeText},
        DispatchCase{"NameOf255Characters",
                     [](const Files& f) { return list({std::string(255, 'g'), f.bam}); }, kUnknown,
                     kUnknownText},
        DispatchCase{"NameInOtherCase", [](const Files& f) { return list({"GetHeader", f.bam}); },
                     kUnknown, kUnknownText},
        DispatchCase{"NameWithTrailingSpace",
                     [](const Files& f) { return list({"getheader ", f.bam}); }, kUnknown,
                     kUnknownText},
        DispatchCase{"BamPathNotText",
                     [](const Files&) {
                       std::vector<ArrayPtr> v;
                       v.push_back(str("getnumberofreferences"));
                       v.push_back(num(3));
                       return v;
                     },
                     kFileName, "Invalid BAM file name."},
        DispatchCase{"BamPathOf256Characters",
                     [](const Files&) {
                       return list({"getnumberofreferences", "/" + std::string(255, 'p')});
                     },
                     kFileName, "Invalid BAM file name."},
        DispatchCase{"BamMissing",
                     [](const Files& f) { return list({"getnumberofreferences", f.missing}); },
                     kCannotOpen, kCannotOpenText},
        DispatchCase{"BamIsSamText",
                     [](const Files& f) { return list({"getnumberofreferences", f.sam}); },
                     kCannotOpen, kCannotOpenText},
        DispatchCase{"BamHeaderCut",
                     [](const Files& f) {
                       return list({"getnumberofreferences", f.truncatedHeader});
                     },
                     kCannotOpen, kCannotOpenText},
        DispatchCase{"BamOpenedBeforeTheBaiCountCheck",
                     [](const Files& f) { return list({"getstartsinref", f.missing}); },
                     kCannotOpen, kCannotOpenText},
        DispatchCase{"BaiPathAbsent",
                     [](const Files& f) { return list({"getstartsinref", f.bam}); }, kCount,
                     kCountText},
        DispatchCase{"BaiPathNotText",
                     [](const Files& f) {
                       std::vector<ArrayPtr> v;
                       v.push_back(str("writesambyregion"));
                       v.push_back(str(f.bam));
                       v.push_back(num(0));
                       return v;
                     },
                     kFileName, "Invalid BAI file name."},
        DispatchCase{"BaiPathOf256Characters",
                     [](const Files& f) {
                       return list({"dumpinfobyregion", f.bam, "/" + std::string(255, 'i')});
                     },
                     kFileName, "Invalid BAI file name."},
        DispatchCase{"BaiMissing",
                     [](const Files& f) {
                       return list({"getfeaturesinrefbyindex", f.bam, f.missing + ".bai"});
                     },
                     kIndexMissing, kIndexMissingText},
        DispatchCase{"BaiIsTheBam",
                     [](const Files& f) { return list({"dumpinfoinrefbyindex", f.bam, f.bam}); },
                     kIndexMissing, kIndexMissingText}),
    [](const testing::TestParamInfo<DispatchCase>& info) { return info.param.name; });

class DispatcherTest : public testing::Test {
 protected:
  void SetUp() override { bam_ = makeBam(dir_, "three", readFile(dataFile("core_three_refs.sam"))); }
  TempDir dir_;
  std::string bam_;
};

TEST_F(DispatcherTest, ServicesGetTheInputsAfterThoseTheDispatcherTook) {
  // Exactly the name and the BAM path: the service sees no input at all.
  Outcome o = callAlignport(1, str("getnumberofreferences"), str(bam_));
  ASSERT_TRUE(o.ok()) << o.identifier;
  EXPECT_EQ(values<std::int32_t>(o.out(0)), std::vector<std::int32_t>{3});
  o = callAlignport(1, str("getnumberofreferences"), str(bam_), num(0));
  EXPECT_EQ(o.identifier, "zymbra:alignport:getnumberofreferences:InvalidNumInputArg");
  // The reference services take their own input from input 2.
  o = callAlignport(1, str("getreferencestring"), str(bam_), num(1));
  ASSERT_TRUE(o.ok()) << o.identifier;
  EXPECT_EQ(text(o.out(0)), "chrB");
}

TEST_F(DispatcherTest, ServicesThatOpenNothingReadTheirOwnPath) {
  // A path the dispatcher's 256 bytes could not hold reaches "getheader" as its input 0.
  std::string folder = dir_.file(std::string(200, 'd'));
  std::filesystem::create_directory(folder);
  std::string longPath = folder + "/" + std::string(60, 'f') + ".bam";
  std::filesystem::copy_file(bam_, longPath);
  ASSERT_GT(longPath.size(), 256u);
  Outcome o = callAlignport(1, str("getheader"), str(longPath));
  ASSERT_TRUE(o.ok()) << o.identifier;
  EXPECT_EQ(o.outputs.size(), 1u);
  // The same path given to a service that the dispatcher opens the file for is refused.
  o = callAlignport(1, str("getnumberofreferences"), str(longPath));
  EXPECT_EQ(o.identifier, "zymbra:alignport:InvalidFileName");
}

TEST_F(DispatcherTest, FileAndIndexAreReleasedWhenTheServiceRaises) {
  // Both opened, then the service fails on its own inputs; the call helper fails the test if
  // either handle is left open.
  for (const char* service : {"getstartsinref", "getfeatureinrefbyindex", "getfeaturesinrefbyindex",
                              "dumpinfobyregion", "dumpinfobyindex", "dumpinfoinrefbyindex",
                              "writesambyregion"}) {
    Outcome o = callAlignport(1, str(service), str(bam_), str(baiOf(bam_)));
    EXPECT_FALSE(o.ok()) << service;
  }
  for (const char* service : {"getreferencestring", "validatereferencestring", "dumpstartsinfo",
                              "writesamunaligned"}) {
    Outcome o = callAlignport(1, str(service), str(bam_), num(1), num(2), num(3), num(4));
    EXPECT_FALSE(o.ok()) << service;
  }
}

}  // namespace
}  // namespace seqseek::test::alignport
