// The dispatcher: argument counts, the service name, the BAM and BAI opens, in their order, and
// what the services receive. Every call also checks that no descriptor is left open.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/alignport/error_case.hpp"
#include "tests/alignport/fixtures.hpp"
#include "tests/support/call.hpp"

namespace seqseek::test::alignport {
namespace {

// Paths a case may use, made once for the suite.
struct Files {
  // `missing` is a path inside the temporary folder that nothing creates, and `truncatedHeader` is
  // a copy of `bam` cut after a few bytes. `sam` is the text that `bam` is made from, so a case
  // can offer valid alignment data in the wrong format.
  std::string bam, bai, sam, missing, truncatedHeader;
};

// The dispatcher's own checks come before any service's output count: one output throughout.
Outcome dispatch(std::vector<ArrayPtr> inputs) { return call("alignport", 1, std::move(inputs)); }

// Inputs keep the order of the texts, since the dispatcher reads them by position. An empty list
// gives a call with no inputs at all. A case that needs a number among its inputs builds its
// vector by hand instead.
std::vector<ArrayPtr> list(std::vector<std::string> texts) {
  std::vector<ArrayPtr> v;
  for (const std::string& t : texts) v.push_back(str(t));
  return v;
}

// The cases are functions of `Files` and not ready-made inputs because the parameter table is
// built before `SetUpTestSuite` runs, when no path exists yet. The paths are only read once a test
// runs, through the reference that `TEST_P` hands on.
class DispatcherCaseTest : public testing::TestWithParam<ErrorCase<Files>> {
 protected:
  // Order matters here: the BAM is made from the SAM text, and both the BAI and the cut copy are
  // derived from the finished BAM.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    files_.sam = dataFile("core_three_refs.sam");
    files_.bam = makeBam(*dir_, "three", readFile(files_.sam));
    files_.bai = baiOf(files_.bam);
    files_.missing = dir_->file("missing.bam");
    // Thirty bytes hold the 18-byte header of the first BGZF block and 12 bytes of its compressed
    // data, so the file exists and starts like a BAM, but its header cannot be read whole.
    files_.truncatedHeader = dir_->write("cut.bam", readFile(files_.bam).substr(0, 30));
  }
  // The folder is held by pointer so that it goes when the suite ends, not during static
  // destruction. The strings in `files_` outlive it and must not be used afterwards.
  static void TearDownTestSuite() { delete dir_; }
  static TempDir* dir_;
  static Files files_;
};
TempDir* DispatcherCaseTest::dir_ = nullptr;
Files DispatcherCaseTest::files_;

TEST_P(DispatcherCaseTest, Raises) { expectRaises(GetParam(), files_); }

// The dispatcher's own identifiers have three parts. An error raised by a service carries the
// service's name as an extra part before the last, which is how these tests tell who refused a
// call.
const char* const kCount = "zymbra:alignport:InvalidNumInputArg";
const char* const kCountText = "Invalid number of input arguments required.";
const char* const kFileName = "zymbra:alignport:InvalidFileName";
const char* const kCannotOpen = "zymbra:alignport:CannotOpenInFile";
const char* const kCannotOpenText = "Could not open BAM file.";
const char* const kIndexMissing = "zymbra:alignport:BAMIndexMissing";
const char* const kIndexMissingText = "BAM indexing file (BAI) is not available or is corrupt.";
// "Unknown" is for a name that was read as text but matches no service; "Invalid" below is for an
// input that could not be taken as a name, being no text or too long.
const char* const kUnknown = "zymbra:alignport:UnknownServiceType";
const char* const kUnknownText = "Unknown service type.";
const char* const kInvalidType = "zymbra:alignport:InvalidServiceType";
const char* const kInvalidTypeText = "Invalid service type.";

INSTANTIATE_TEST_SUITE_P(
    Failures, DispatcherCaseTest,
    testing::Values(
        ErrorCase<Files>{"NoInputs", [](const Files&) { return dispatch(list({})); }, kCount,
                         kCountText},
        ErrorCase<Files>{"NameAloneForAReferenceService",
                         [](const Files&) { return dispatch(list({"getnumberofreferences"})); },
                         kCount, kCountText},
        ErrorCase<Files>{"NameAloneForAServiceThatOpensNothing",
                         [](const Files&) { return dispatch(list({"getheader"})); }, kCount,
                         kCountText},
        ErrorCase<Files>{"NameAloneForAnUnknownService",
                         [](const Files&) { return dispatch(list({"nosuchservice"})); }, kCount,
                         kCountText},
        ErrorCase<Files>{"NameNotText",
                         [](const Files& f) {
                           // The second input is a good BAM path, so the count check passes and
                           // only the type of the name is left to fail.
                           std::vector<ArrayPtr> v;
                           v.push_back(num(1));
                           v.push_back(str(f.bam));
                           return dispatch(std::move(v));
                         },
                         kInvalidType, kInvalidTypeText},
        ErrorCase<Files>{"NameOf256Characters",
                         [](const Files& f) {
                           // With its terminating null this name needs 257 bytes, one more than
                           // the 256 the dispatcher has, so it fails before any lookup.
                           return dispatch(list({std::string(256, 'g'), f.bam}));
                         },
                         kInvalidType, kInvalidTypeText},
        ErrorCase<Files>{"NameOf255Characters",
                         [](const Files& f) {
                           // The longest name that fits: 255 characters and the null fill 256
                           // bytes. It is therefore read and looked up, and the error changes from
                           // invalid to unknown.
                           return dispatch(list({std::string(255, 'g'), f.bam}));
                         },
                         kUnknown, kUnknownText},
        ErrorCase<Files>{"NameInOtherCase",
                         [](const Files& f) {
                           // Names are compared with case, and in the next case without trimming
                           // spaces.
                           return dispatch(list({"GetHeader", f.bam}));
                         },
                         kUnknown, kUnknownText},
        ErrorCase<Files>{"NameWithTrailingSpace",
                         [](const Files& f) {
                           return dispatch(list({"getheader ", f.bam}));
                         },
                         kUnknown, kUnknownText},
        ErrorCase<Files>{"BamPathNotText",
                         [](const Files&) {
                           std::vector<ArrayPtr> v;
                           v.push_back(str("getnumberofreferences"));
                           v.push_back(num(3));
                           return dispatch(std::move(v));
                         },
                         kFileName, "Invalid BAM file name."},
        ErrorCase<Files>{
            "BamPathOf256Characters",
            [](const Files&) {
              // The slash and 255 letters make 256 characters. No such file exists either, so
              // getting the file name error and not the open error shows that the length is
              // checked first.
              return dispatch(list({"getnumberofreferences", "/" + std::string(255, 'p')}));
            },
            kFileName, "Invalid BAM file name."},
        ErrorCase<Files>{"BamMissing",
                         [](const Files& f) {
                           return dispatch(list({"getnumberofreferences", f.missing}));
                         },
                         kCannotOpen, kCannotOpenText},
        ErrorCase<Files>{"BamIsSamText",
                         [](const Files& f) {
                           return dispatch(list({"getnumberofreferences", f.sam}));
                         },
                         kCannotOpen, kCannotOpenText},
        ErrorCase<Files>{"BamHeaderCut",
                         [](const Files& f) {
                           return dispatch(list({"getnumberofreferences", f.truncatedHeader}));
                         },
                         kCannotOpen, kCannotOpenText},
        ErrorCase<Files>{"BamOpenedBeforeTheBaiCountCheck",
                         [](const Files& f) {
                           // This call has two faults, a missing BAM and no BAI path. The open
                           // error wins, which fixes the order; the next case gives a good BAM and
                           // gets the count error.
                           return dispatch(list({"getstartsinref", f.missing}));
                         },
                         kCannotOpen, kCannotOpenText},
        ErrorCase<Files>{"BaiPathAbsent",
                         [](const Files& f) {
                           return dispatch(list({"getstartsinref", f.bam}));
                         },
                         kCount, kCountText},
        ErrorCase<Files>{"BaiPathNotText",
                         [](const Files& f) {
                           std::vector<ArrayPtr> v;
                           v.push_back(str("writesambyregion"));
                           v.push_back(str(f.bam));
                           v.push_back(num(0));
                           return dispatch(std::move(v));
                         },
                         kFileName, "Invalid BAI file name."},
        ErrorCase<Files>{
            "BaiPathOf256Characters",
            [](const Files& f) {
              return dispatch(list({"dumpinfobyregion", f.bam, "/" + std::string(255, 'i')}));
            },
            kFileName, "Invalid BAI file name."},
        ErrorCase<Files>{
            "BaiMissing",
            [](const Files& f) {
              // The BAM is good here, so the dispatcher gets past its open and fails on the index
              // alone.
              return dispatch(list({"getfeaturesinrefbyindex", f.bam, f.missing + ".bai"}));
            },
            kIndexMissing, kIndexMissingText},
        ErrorCase<Files>{"BaiIsTheBam",
                         [](const Files& f) {
                           // A file that exists but is no index gives the same error as an absent
                           // one.
                           return dispatch(list({"dumpinfoinrefbyindex", f.bam, f.bam}));
                         },
                         kIndexMissing, kIndexMissingText}),
    CaseName());

// Unlike the suite above, each test here gets its own folder and BAM, so a test may add files
// without affecting another.
class DispatcherTest : public testing::Test {
 protected:
  void SetUp() override {
    bam_ = makeBam(dir_, "three", readFile(dataFile("core_three_refs.sam")));
  }
  TempDir dir_;
  std::string bam_;
};

TEST_F(DispatcherTest, ServicesGetTheInputsAfterThoseTheDispatcherTook) {
  // Exactly the name and the BAM path: the service sees no input at all.
  Outcome o = callAlignport(1, str("getnumberofreferences"), str(bam_));
  ASSERT_TRUE(o.ok()) << o.identifier;
  EXPECT_EQ(values<std::int32_t>(o.out(0)), std::vector<std::int32_t>{3});
  // One input more than the dispatcher takes is passed on, and the service refuses it: the
  // identifier now has the service's name in it.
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
  // The length is split over a folder and a file, 200 and 64 characters, because file systems
  // commonly limit a single name to 255 bytes. Together with the slash they already make 265.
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
  for (const char* service :
       {"getstartsinref", "getfeatureinrefbyindex", "getfeaturesinrefbyindex", "dumpinfobyregion",
        "dumpinfobyindex", "dumpinfoinrefbyindex", "writesambyregion"}) {
    // The dispatcher takes all three inputs, so the service is left with none and must fail after
    // both files were opened.
    Outcome o = callAlignport(1, str(service), str(bam_), str(baiOf(bam_)));
    EXPECT_FALSE(o.ok()) << service;
  }
  for (const char* service :
       {"getreferencestring", "validatereferencestring", "dumpstartsinfo", "writesamunaligned"}) {
    // These services take no index, so the four numbers all go to the service, which fails while
    // the BAM is open.
    Outcome o = callAlignport(1, str(service), str(bam_), num(1), num(2), num(3), num(4));
    EXPECT_FALSE(o.ok()) << service;
  }
}

// Every service name reaches its own service: with more inputs than any service takes, each
// raises its own input count error, under its own name.
TEST_F(DispatcherTest, EveryServiceNameReachesItsService) {
  const char* const services[] = {"validatereferencestring",
                                  "getnumberofreferences",
                                  "getreferencestring",
                                  "getstartsinref",
                                  "getfeatureinrefbyindex",
                                  "getfeaturesinrefbyindex",
                                  "dumpinfobyregion",
                                  "dumpstartsinfo",
                                  "dumpinfobyindex",
                                  "dumpinfoinrefbyindex",
                                  "indexbamfile",
                                  "sam2bam",
                                  "bam2bam",
                                  "bamsort",
                                  "baminfo",
                                  "saminfo",
                                  "getheader",
                                  "writesambyregion",
                                  "writesamunaligned"};
  // Guards the list itself: a name dropped from it would otherwise go untested without notice.
  ASSERT_EQ(std::size(services), 19u);
  for (const std::string service : services) {
    // The BAM and BAI must be real, or the dispatcher would raise its own error first for the
    // services it opens them for. With ten numbers added there are 13 inputs, so a service sees
    // 12, 11 or 10 of them, depending on whether the dispatcher took the name, the BAM or the BAI
    // as well.
    std::vector<ArrayPtr> in = inputs(str(service), str(bam_), str(baiOf(bam_)));
    for (int i = 0; i < 10; ++i) in.push_back(num(1));
    Outcome o = call("alignport", 0, std::move(in));
    EXPECT_EQ(o.identifier, "zymbra:alignport:" + service + ":InvalidNumInputArg");
    EXPECT_EQ(o.message, service + ": Invalid number of input arguments required.");
  }
}

}  // namespace
}  // namespace seqseek::test::alignport
