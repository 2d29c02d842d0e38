// "bamsort" and "indexbamfile": the checks in order, the sorted file against samtools sort, and
// BAI files that samtools and our layer each read from the other.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "alignport/hts/bam.hpp"
#include "tests/alignport/error_case.hpp"
#include "tests/alignport/fixtures.hpp"
#include "tests/support/call.hpp"

namespace seqseek::test::alignport {
namespace {

// This text has a reference but no data line, so a BAM made from it opens and then has no first
// record to read. The two services report that under different identifiers: CorruptedSAMFile from
// bamsort, CorruptedBAMFile from indexbamfile.
const std::string kNoRecords = "@SQ\tSN:chr1\tLN:1000\n";

// The initializers depend on member order: bam_ is built inside dir_ from the text of sample_, so
// it must stay last. The members are public because the lambdas in kErrors are not members of the
// fixture and reach them through t. gtest constructs a new fixture for each test, so no test sees
// another's files.
class SortServiceTest : public testing::Test {
 public:
  TempDir dir_;
  std::string sample_ = dataFile("convert_sample.sam");
  std::string bam_ = makeBam(dir_, "sample", readFile(sample_), false);
};

// WithParamInterface is added to the fixture instead of deriving from TestWithParam, which would
// bring in testing::Test a second time.
class SortServiceErrors : public SortServiceTest,
                          public testing::WithParamInterface<ErrorCase<SortServiceTest>> {};

TEST_P(SortServiceErrors, RaisesItsIdentifierAndMessage) { expectRaises(GetParam(), *this); }

// Zero outputs is the valid count for bamsort; the default is overridden only to provoke the
// output-count error. The arrays are moved into the call, so the caller gives them up.
Outcome sortCall(ArrayPtr bam, ArrayPtr prefix, int nargout = 0) {
  return callAlignport(nargout, str("bamsort"), std::move(bam), std::move(prefix));
}
Outcome indexCall(ArrayPtr bam, ArrayPtr bai, int nargout = 0) {
  return callAlignport(nargout, str("indexbamfile"), std::move(bam), std::move(bai));
}

// Several cases break two rules at once to pin which check comes first. The missing BAM and the
// BAM without records are both paired with the prefix num(1), and the file error wins, so bamsort
// opens the file and reads a first record before it looks at the prefix. indexbamfile differs:
// with a missing BAM and a 512-character BAI name, the name error wins, so both names are checked
// before anything is opened.
const ErrorCase<SortServiceTest> kErrors[] = {
    {"SortOneInput", [](auto& t) { return callAlignport(0, str("bamsort"), str(t.bam_)); },
     "zymbra:alignport:bamsort:InvalidNumInputArg",
     "bamsort: Invalid number of input arguments required."},
    {"SortOneOutput", [](auto& t) { return sortCall(str(t.bam_), str(t.dir_.file("s")), 1); },
     "zymbra:alignport:bamsort:InvalidNumOutputArg", "bamsort: Too many output arguments."},
    {"SortNameNotText", [](auto& t) { return sortCall(num(1), str(t.dir_.file("s"))); },
     "zymbra:alignport:InvalidFileName", "Invalid BAM file name."},
    {"SortName512",
     [](auto& t) { return sortCall(str(std::string(512, 'a')), str(t.dir_.file("s"))); },
     "zymbra:alignport:InvalidFileName", "Invalid BAM file name."},
    {"SortMissingFileBeforeThePrefixIsRead",
     [](auto& t) { return sortCall(str(t.dir_.file("none.bam")), num(1)); },
     "zymbra:alignport:CannotOpenInFile", "Could not open BAM file."},
    {"SortSamTextIsNoBam", [](auto& t) { return sortCall(str(t.sample_), str(t.dir_.file("s"))); },
     "zymbra:alignport:CannotOpenInFile", "Could not open BAM file."},
    {"SortNoRecords",
     [](auto& t) { return sortCall(str(makeBam(t.dir_, "empty", kNoRecords, false)), num(1)); },
     "zymbra:alignport:CorruptedSAMFile", "BAM file is corrupted."},
    {"SortPrefixNotText", [](auto& t) { return sortCall(str(t.bam_), num(1)); },
     "zymbra:alignport:InvalidPrefix", "Invalid prefix for output and temporal BAM file name."},
    {"SortPrefix512", [](auto& t) { return sortCall(str(t.bam_), str(std::string(512, 'p'))); },
     "zymbra:alignport:InvalidPrefix", "Invalid prefix for output and temporal BAM file name."},
    {"SortPrefixInMissingFolder",
     [](auto& t) { return sortCall(str(t.bam_), str(t.dir_.file("no/s"))); },
     "zymbra:alignport:CannotWriteBAMFile", "Cannot write into output file."},
    {"IndexOneInput", [](auto& t) { return callAlignport(0, str("indexbamfile"), str(t.bam_)); },
     "zymbra:alignport:indexbamfile:InvalidNumInputArg",
     "indexbamfile: Invalid number of input arguments required."},
    {"IndexOneOutput", [](auto& t) { return indexCall(str(t.bam_), str(t.bam_ + ".bai"), 1); },
     "zymbra:alignport:indexbamfile:InvalidNumOutputArg",
     "indexbamfile: Too many output arguments."},
    {"IndexNameNotText", [](auto& t) { return indexCall(num(1), str(t.bam_ + ".bai")); },
     "zymbra:alignport:InvalidFileName", "Invalid BAM file name."},
    {"IndexBaiNameBeforeTheFileIsOpened",
     [](auto& t) { return indexCall(str(t.dir_.file("none.bam")), str(std::string(512, 'i'))); },
     "zymbra:alignport:InvalidFileName", "Invalid BAI file name."},
    {"IndexMissingFile",
     [](auto& t) { return indexCall(str(t.dir_.file("none.bam")), str(t.dir_.file("x.bai"))); },
     "zymbra:alignport:CannotOpenInFile", "Could not open BAM file."},
    {"IndexNoRecords",
     [](auto& t) {
       // The BAI name has to be valid here, unlike the prefix in SortNoRecords, because a bad one
       // would raise before the file is read.
       return indexCall(str(makeBam(t.dir_, "empty", kNoRecords, false)), str(t.dir_.file("x")));
     },
     "zymbra:alignport:CorruptedBAMFile", "BAM file is corrupted."},
};

INSTANTIATE_TEST_SUITE_P(SortServiceTest, SortServiceErrors, testing::ValuesIn(kErrors),
                         CaseName());

// The records of a region through our layer and the given BAI, one SAM line each.
std::string layerRegion(const std::string& bam, const std::string& bai, const char* region) {
  hts::SamFile file(hts::samopen(bam.c_str(), "rb", nullptr));
  hts::BamIndex index(hts::bam_index_load(bai.c_str(), file.get()));
  EXPECT_TRUE(file && index) << bai;
  // EXPECT_TRUE records the failure but carries on, and ASSERT macros cannot be used in a function
  // that returns a value, hence the explicit return before the pointers are used.
  if (!file || !index) return "";
  int tid, begin, end;
  hts::bam_parse_region(file->header, region, &tid, &begin, &end);
  // The fetch callback is a lambda without captures, so the header it formats with and the text it
  // builds up travel through the void pointer.
  struct State {
    const hts::bam_header_t* header;
    std::string lines;
  } state{file->header, ""};
  hts::bam_fetch(file->x.bam, index.get(), tid, begin, end, &state,
                 [](const bam1_t* r, void* data) {
                   auto* s = static_cast<State*>(data);
                   // FormattedLine owns the text that bam_format1 returns, so it is released after
                   // each record. The line feed is added by hand to match samtools output byte for
                   // byte.
                   hts::FormattedLine line(hts::bam_format1(s->header, r));
                   s->lines += line.get();
                   s->lines += '\n';
                   return 0;
                 });
  return state.lines;
}

// Sorted as samtools sorts (ties by strand, then input order), SO:coordinate and no @PG, only
// PREFIX.bam left; then indexed, with each side reading the other's BAI.
TEST_F(SortServiceTest, SortAndIndexAgreeWithSamtools) {
  // The prefix carries no extension; the service appends ".bam" itself.
  const std::string prefix = dir_.file("sorted");
  ASSERT_TRUE(sortCall(str(bam_), str(prefix)).ok());
  const std::string sorted = prefix + ".bam";
  const std::string peer = dir_.file("peer.bam");
  ASSERT_EQ(run("samtools sort -o " + shellQuote(peer) + " " + shellQuote(bam_)), 0);
  EXPECT_EQ(samtoolsView(sorted), samtoolsView(peer));
  // quickcheck looks at the header and the end-of-file block, which a comparison of records alone
  // would not cover.
  EXPECT_EQ(run("samtools quickcheck " + shellQuote(sorted)), 0);
  // Without --no-PG, samtools view adds a @PG line of its own to the header it prints, and the
  // check below for no @PG would fail.
  const std::string header = capture("samtools view --no-PG -H " + shellQuote(sorted));
  EXPECT_TRUE(header.starts_with("@HD\tVN:1.6\tSO:coordinate\n")) << header;
  EXPECT_EQ(header.find("@PG"), std::string::npos);

  const std::string ours = dir_.file("ours.bai");
  ASSERT_TRUE(indexCall(str(sorted), str(ours)).ok());
  const std::string theirs = dir_.file("theirs.bai");
  ASSERT_EQ(run("samtools index " + shellQuote(sorted) + " " + shellQuote(theirs)), 0);
  for (const char* region : {"chr1", "chr2:5000-12000", "chr1:1-3000", "chr2:19000-20000"}) {
    // "##idx##" is the htslib notation for naming an index explicitly. The reference answer is
    // thus samtools with its own BAI, and the three checks below swap in our BAI, our reader, and
    // then both.
    const std::string expected = samtoolsView(sorted + "##idx##" + theirs, region);
    // With -X, samtools takes the index path as the argument after the BAM, so it cannot pick up
    // some other index by its default name.
    EXPECT_EQ(
        capture("samtools view -X " + shellQuote(sorted) + " " + shellQuote(ours) + " " + region),
        expected)
        << region;
    EXPECT_EQ(layerRegion(sorted, theirs, region), expected) << region;
    EXPECT_EQ(layerRegion(sorted, ours, region), expected) << region;
  }
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
    left.push_back(e.path().filename().string());
  // directory_iterator gives entries in no fixed order, so the names are sorted before the
  // comparison. The exact list also shows that the sort left no temporary files behind; sample.sam
  // is there because makeBam keeps its input text beside the BAM.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"ours.bai", "peer.bam", "sample.bam", "sample.sam",
                                            "sorted.bam", "theirs.bai"}));
}

// A file whose first record reads but whose rest is cut off: the sort raises, and no
// PREFIX.bam appears.
TEST_F(SortServiceTest, TruncatedFileRaisesAndWritesNoOutput) {
  const std::string big = dir_.file("big.sam");
  ASSERT_EQ(run("python3 " + shellQuote(std::string(SEQSEEK_SOURCE_DIR) + "/bench/gen_sam.py") +
                " --reads 4000 --refs 3 --seed 2 -o " + shellQuote(big)),
            0);
  const std::string bam = dir_.file("big.bam");
  ASSERT_TRUE(callAlignport(0, str("sam2bam"), str(big), str(bam)).ok());
  // Two thirds of the file keeps the header and the first record, so the failure comes during the
  // sort and not from the check made when the file is opened.
  std::filesystem::resize_file(bam, fileSize(bam) * 2 / 3);
  Outcome o = sortCall(str(bam), str(dir_.file("s")));
  EXPECT_EQ(o.identifier, "zymbra:alignport:CorruptedSAMFile");
  EXPECT_EQ(o.message, "BAM file is corrupted.");
  EXPECT_FALSE(fileExists(dir_.file("s.bam")));
}

// 511 is the longest name accepted; the error table has 512 refused for the BAM, the prefix and
// the BAI.
TEST_F(SortServiceTest, NamesOf511CharactersAreAccepted) {
  std::string folder = dir_.path();
  // A single path component is limited to 255 bytes on the usual file systems, so the length is
  // made up with two nested folders of 200 characters. Each is created before the next, since
  // create_directory makes only the last level.
  for (char c : {'d', 'e'}) {
    folder += '/';
    folder.append(200, c);
    std::filesystem::create_directory(folder);
  }
  // Pads the name so that folder, slash, fill and suffix come to 511. With a temporary path of 20
  // characters the folder is 422 long, the slash makes 423, and ".bam" leaves 84 fill characters.
  // The subtraction is unsigned, so the temporary path may be at most 104 characters for the names
  // with a four-character suffix.
  auto named = [&folder](char fill, const char* suffix) {
    std::string name = folder + '/';
    name.append(511 - name.size() - std::strlen(suffix), fill);
    return name + suffix;
  };
  const std::string bam = named('n', ".bam");
  const std::string prefix = named('p', "");
  const std::string bai = named('i', ".bai");
  ASSERT_EQ(bam.size(), 511u);
  ASSERT_EQ(prefix.size(), 511u);
  std::filesystem::copy_file(bam_, bam);
  ASSERT_TRUE(sortCall(str(bam), str(prefix)).ok());
  EXPECT_EQ(run("samtools quickcheck " + shellQuote(prefix + ".bam")), 0);
  // The sorted file's name is 515 characters long, over the limit for an input, so it replaces the
  // unsorted copy under the 511-character name before it is indexed.
  std::filesystem::rename(prefix + ".bam", bam);
  ASSERT_TRUE(indexCall(str(bam), str(bai)).ok());
  EXPECT_TRUE(fileExists(bai));
}

// Records out of coordinate order in each way an index build meets them: no BAI is written.
TEST_F(SortServiceTest, IndexOfAnUnsortedFileRaisesAndWritesNothing) {
  const std::string header = "@SQ\tSN:chr1\tLN:1000\n@SQ\tSN:chr2\tLN:1000\n";
  const std::string unmapped = "u\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\t*\n";
  auto at = [](const char* name, const char* ref, int pos) {
    return std::string(name) + "\t0\t" + ref + "\t" + std::to_string(pos) +
           "\t30\t4M\t*\t0\t0\tACGT\t*\n";
  };
  const struct {
    const char* name;
    std::string records;
  } cases[] = {
      {"PositionsDecrease", at("a", "chr1", 50) + at("b", "chr1", 10)},
      {"ReferencesDecrease", at("a", "chr2", 10) + at("b", "chr1", 50)},
      {"MappedAfterUnmapped", at("a", "chr1", 10) + unmapped + at("b", "chr2", 5)},
      {"ShippedSample", readFile(sample_)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The shipped sample is a complete SAM text with its own header, recognized by its leading
    // "@"; the other cases are bare records and need one put in front.
    const std::string sam = c.records.starts_with("@") ? c.records : header + c.records;
    const std::string bam = makeBam(dir_, c.name, sam, false);
    const std::string bai = dir_.file(std::string(c.name) + ".bai");
    Outcome o = indexCall(str(bam), str(bai));
    EXPECT_EQ(o.identifier, "zymbra:alignport:indexbamfile:CannotBuildIndex");
    EXPECT_EQ(o.message, "indexbamfile: The BAM file is not sorted by coordinate.");
    EXPECT_FALSE(fileExists(bai));
  }
  // Unmapped records at the end, in any order of their positions, are sorted.
  const std::string sorted =
      makeBam(dir_, "sorted",
              header + at("a", "chr1", 10) + at("b", "chr2", 5) + unmapped + unmapped, false);
  // The counterpart to the cases above: the same kinds of record in a valid order must index, so
  // the refusals come from the order and not from the records themselves.
  EXPECT_TRUE(indexCall(str(sorted), str(dir_.file("sorted.bai"))).ok());
  EXPECT_TRUE(fileExists(dir_.file("sorted.bai")));
}

// A file whose first record reads but whose records end in a cut block: the build fails.
TEST_F(SortServiceTest, IndexOfACutFileRaisesAndWritesNothing) {
  std::string sam = "@SQ\tSN:chr1\tLN:100000\n";
  // Positions run 1, 11, 21 up to 29991, in order and within the reference, so an ordering error
  // cannot be what stops the build. The records take roughly 170 KB uncompressed, more than one
  // BGZF block of 64 KB can hold, so the first record survives the cut.
  for (int i = 0; i < 3000; ++i)
    sam += "r" + std::to_string(i) + "\t0\tchr1\t" + std::to_string(1 + i * 10) +
           "\t30\t8M\t*\t0\t0\tACGTACGT\t*\n";
  const std::string whole = readFile(makeBam(dir_, "whole", sam, false));
  const std::string cut = dir_.write("cut.bam", whole.substr(0, whole.size() * 2 / 3));
  Outcome o = indexCall(str(cut), str(dir_.file("cut.bai")));
  EXPECT_EQ(o.identifier, "zymbra:alignport:indexbamfile:CannotBuildIndex");
  // The identifier is the same as for an unsorted file; only the message tells the two failures
  // apart.
  EXPECT_EQ(o.message, "indexbamfile: The index could not be built.");
  EXPECT_FALSE(fileExists(dir_.file("cut.bai")));
}

}  // namespace
}  // namespace seqseek::test::alignport
