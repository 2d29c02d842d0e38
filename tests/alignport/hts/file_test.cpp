// The layer's file calls: open modes, read results, writing, closing, indexes, SAM lines.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "alignport/hts/bam.hpp"
#include "tests/alignport/fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace seqseek::test::alignport {
namespace {

using namespace seqseek::hts;

// Tests compare this text byte for byte with what samopen and samtools give back. It names two
// references, so 0 and 1 are the valid reference numbers; the test that sets number 5 relies on
// that.
constexpr const char* kHeader =
    "@HD\tVN:1.6\tSO:coordinate\n"
    "@SQ\tSN:chr1\tLN:1000\n"
    "@SQ\tSN:chr2\tLN:500\n";
// Round trips are compared as text, so each line must stay exactly as the formatter prints it.
// Starts rise and the unplaced r3 comes last, as indexing needs. r1 covers 100 to 109 and r2
// covers 200 to 208, because its inserted base takes no reference position.
constexpr const char* kRecords =
    "r1\t0\tchr1\t100\t30\t10M\t*\t0\t0\tACGTACGTAC\tIIIIIIIIII\tNM:i:0\n"
    "r2\t16\tchr1\t200\t40\t5M1I4M\t=\t100\t-110\tACGTACGTAC\t*\n"
    "r3\t4\t*\t0\t0\t*\t*\t0\t0\tACGTA\tIIIII\n";

std::string sam() { return std::string(kHeader) + kRecords; }

// Every record of an open file, as SAM lines; the final samread result in *last.
std::vector<std::string> readAll(samfile_t* file, int* last) {
  std::vector<std::string> lines;
  Bam1 b = newRecord();
  int r;
  // The loop ends on any negative result, so the caller must look at *last to tell a normal end
  // (-1) from a read error (below -1).
  while ((r = samread(file, b.get())) >= 0) {
    EXPECT_GT(r, 0);
    FormattedLine line(bam_format1(file->header, b.get()));
    // A record that can't be formatted becomes a visible "(null)" entry, because building a
    // std::string from a null pointer is undefined.
    lines.push_back(line ? line.get() : "(null)");
  }
  *last = r;
  return lines;
}

// A closing newline adds no empty entry: "a\nb\n" gives "a" and "b", and empty text gives no
// lines.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    // Without this, npos + 1 would wrap to 0 and the loop would start over at the beginning of the
    // text.
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

TEST(LayerFileTest, ReadBamModeTakesBamOnly) {
  TempDir dir;
  std::string bam = makeBam(dir, "a", sam());
  std::string text = dir.write("a.sam", sam());
  SamFile file(samopen(bam.c_str(), "rb", nullptr));
  ASSERT_TRUE(file);
  ASSERT_NE(file->header, nullptr);
  EXPECT_EQ(file->header->n_targets, 2);
  EXPECT_STREQ(file->header->target_name[1], "chr2");
  EXPECT_EQ(file->header->target_len[0], 1000u);
  EXPECT_STREQ(file->header->text, kHeader);
  ASSERT_NE(file->x.bam, nullptr);

  EXPECT_EQ(samopen(text.c_str(), "rb", nullptr), nullptr);  // SAM text is no BAM
  EXPECT_EQ(samopen(dir.write("empty", "").c_str(), "rb", nullptr), nullptr);
  EXPECT_EQ(samopen(dir.file("missing.bam").c_str(), "rb", nullptr), nullptr);
  EXPECT_EQ(samopen(baiOf(bam).c_str(), "rb", nullptr), nullptr);
}

TEST(LayerFileTest, ReadSamModeTakesTextAndItsHeaderLines) {
  TempDir dir;
  std::string text = dir.write("a.sam", sam());
  SamFile file(samopen(text.c_str(), "r", nullptr));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->header->n_targets, 2);
  EXPECT_STREQ(file->header->text, kHeader);
  int last = 0;
  EXPECT_EQ(readAll(file.get(), &last), splitLines(kRecords));
  EXPECT_EQ(last, -1);

  // No header lines: no references, an empty text, records without a reference still read.
  SamFile bare(samopen(dir.write("bare.sam", "r3\t4\t*\t0\t0\t*\t*\t0\t0\tACGTA\tIIIII\n").c_str(),
                       "r", nullptr));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->header->n_targets, 0);
  EXPECT_STREQ(bare->header->text, "");
  EXPECT_EQ(readAll(bare.get(), &last).size(), 1u);

  std::string bam = makeBam(dir, "b", sam(), false);
  EXPECT_EQ(samopen(bam.c_str(), "r", nullptr), nullptr);  // BAM is no SAM text
}

TEST(LayerFileTest, ModesOutsideTheFourAndWritesWithoutHeaderGiveNoHandle) {
  TempDir dir;
  std::string text = dir.write("a.sam", sam());
  // Near misses of the accepted modes: swapped letters, extra letters and an unsupported one. The
  // file itself is readable, so only the mode can be the reason for refusal.
  for (const char* mode : {"", "rw", "br", "wh", "a", "rb+"})
    EXPECT_EQ(samopen(text.c_str(), mode, nullptr), nullptr) << mode;
  EXPECT_EQ(samopen(text.c_str(), nullptr, nullptr), nullptr);
  // Both paths could be created; the null header is what makes the write modes fail.
  EXPECT_EQ(samopen(dir.file("o.sam").c_str(), "w", nullptr), nullptr);
  EXPECT_EQ(samopen(dir.file("o.bam").c_str(), "wb", nullptr), nullptr);
}

TEST(LayerFileTest, WriteModesGiveRecordsOnlySamAndBamWithHeader) {
  TempDir dir;
  std::string text = dir.write("a.sam", sam());
  SamFile in(samopen(text.c_str(), "r", nullptr));
  ASSERT_TRUE(in);
  const std::string outSam = dir.file("o.sam"), outBam = dir.file("o.bam");
  SamFile sOut(samopen(outSam.c_str(), "w", in->header));
  SamFile bOut(samopen(outBam.c_str(), "wb", in->header));
  ASSERT_TRUE(sOut && bOut);
  Bam1 b = newRecord();
  while (samread(in.get(), b.get()) >= 0) {
    EXPECT_GE(samwrite(sOut.get(), b.get()), 0);
    EXPECT_GE(samwrite(bOut.get(), b.get()), 0);
  }
  // Only the sign matters here; b holds whatever the last, failed read left in it.
  EXPECT_LT(samwrite(in.get(), b.get()), 0);  // a file opened for reading takes no record
  // release() hands the file to samclose, so its result can be checked and the smart pointer
  // doesn't close it again. Both closes must come before the outputs are read, since buffered data
  // reaches the disk only then.
  EXPECT_EQ(samclose(sOut.release()), 0);
  EXPECT_EQ(samclose(bOut.release()), 0);
  EXPECT_EQ(readFile(outSam), kRecords);
  // --no-PG keeps samtools from adding a @PG header line of its own, which would break the exact
  // comparison.
  EXPECT_EQ(capture(shell({"samtools", "view", "--no-PG", "-h", outBam})), sam());
  EXPECT_EQ(run(shell({"samtools", "quickcheck", outBam})), 0);
}

TEST(LayerFileTest, CloseReportsAWriteThatNeverReachedTheDiskAndReleasesTheFile) {
  TempDir dir;
  SamFile in(samopen(dir.write("a.sam", sam()).c_str(), "r", nullptr));
  ASSERT_TRUE(in);
  Bam1 b = newRecord();
  ASSERT_GT(samread(in.get(), b.get()), 0);
  // Taken while the input is open and before any output is, so an equal list after samclose means
  // that the output's descriptor is gone.
  const std::vector<int> before = openDescriptors();
  for (int threads : {0, 2}) {
    // /dev/full opens normally but fails each write with "no space left", so the error can only
    // show after the open.
    samfile_t* out = samopen("/dev/full", "wb", in->header);
    ASSERT_NE(out, nullptr);
    if (threads) {
      ASSERT_EQ(hts_set_threads(out->x.bam->fp, threads), 0);
    }
    // The results are ignored because buffering and the worker threads decide which call first
    // meets the failure; only samclose has to report it.
    for (int i = 0; i < 1000; ++i) samwrite(out, b.get());
    testing::internal::CaptureStderr();
    EXPECT_LT(samclose(out), 0) << threads;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(openDescriptors(), before) << threads;
  }
  EXPECT_EQ(samclose(nullptr), 0);
  bam_index_destroy(nullptr);
}

TEST(LayerFileTest, ReadResultsOnBrokenFilesAreBelowMinusOne) {
  TempDir dir;
  // A file of many records spans several compressed blocks; cut it inside the data.
  std::string many = kHeader;
  // Positions wrap after 900 (i = 899 gives 900, i = 900 gives 1), which keeps the alignments
  // within chr1's 1000 bases but leaves the file unsorted, so it can't be indexed.
  for (int i = 0; i < 3000; ++i) {
    many += 'q';
    many += std::to_string(i);
    many += "\t0\tchr1\t";
    many += std::to_string(1 + i % 900);
    many += "\t30\t10M\t*\t0\t0\tACGTACGTAC\tIIIIIIIIII\n";
  }
  std::string bam = makeBam(dir, "many", many, false);
  std::filesystem::resize_file(bam, fileSize(bam) / 2);
  SamFile cut(samopen(bam.c_str(), "rb", nullptr));
  ASSERT_TRUE(cut);
  int last = 0;
  EXPECT_LT(readAll(cut.get(), &last).size(), 3000u);
  EXPECT_LT(last, -1);

  // In turn: a position that is no number, a line with too few fields, and an unknown CIGAR
  // operation. The header is valid, so the open succeeds and the error comes from the first
  // samread.
  for (const char* bad : {"r1\t0\tchr1\tabc\t30\t10M\t*\t0\t0\tACGTACGTAC\tIIIIIIIIII\n",
                          "r1\t0\tchr1\n", "r1\t0\tchr1\t100\t30\t10Q\t*\t0\t0\tACGTACGTAC\t*\n"}) {
    std::string path = dir.write("bad.sam", std::string(kHeader) + bad);
    SamFile f(samopen(path.c_str(), "r", nullptr));
    ASSERT_TRUE(f);
    Bam1 b = newRecord();
    testing::internal::CaptureStderr();
    EXPECT_LT(samread(f.get(), b.get()), -1) << bad;
    testing::internal::GetCapturedStderr();
  }
}

TEST(LayerFileTest, RecordsNamingReferencesTheHeaderLacksAreReadErrors) {
  TempDir dir;
  // A BAM record with reference number 5 under a header of two references.
  std::string bam = makeBam(dir, "a", sam(), false);
  {
    // The inner scope closes the output at its end, so that bad.bam is complete on disk before it
    // is reopened below.
    SamFile in(samopen(bam.c_str(), "rb", nullptr));
    SamFile out(samopen(dir.file("bad.bam").c_str(), "wb", in->header));
    Bam1 b = newRecord();
    ASSERT_GT(samread(in.get(), b.get()), 0);
    // This changes the mate's reference only; the record's own reference stays valid. Writing
    // accepts the number, while formatting and reading back must refuse it.
    b->core.mtid = 5;
    ASSERT_GE(samwrite(out.get(), b.get()), 0);
    EXPECT_EQ(bam_format1(in->header, b.get()), nullptr);
  }
  SamFile bad(samopen(dir.file("bad.bam").c_str(), "rb", nullptr));
  ASSERT_TRUE(bad);
  Bam1 b = newRecord();
  testing::internal::CaptureStderr();
  EXPECT_LT(samread(bad.get(), b.get()), -1);
  testing::internal::GetCapturedStderr();
}

TEST(LayerFileTest, WarningsStayQuiet) {
  TempDir dir;
  std::string bam = makeBam(dir, "a", sam());
  // Without its end-of-file block a BAM file draws a warning from htslib.
  std::filesystem::resize_file(bam, fileSize(bam) - 28);
  testing::internal::CaptureStderr();
  SamFile file(samopen(bam.c_str(), "rb", nullptr));
  // EXPECT rather than ASSERT: an early return would leave stderr captured, and the next capture
  // in this process would abort.
  EXPECT_TRUE(file);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(LayerFileTest, FormattedLinesMatchSamtools) {
  TempDir dir;
  std::string bam = makeBam(dir, "a", sam(), false);
  SamFile file(samopen(bam.c_str(), "rb", nullptr));
  int last = 0;
  EXPECT_EQ(readAll(file.get(), &last), splitLines(samtoolsView(bam)));
  EXPECT_EQ(last, -1);
}

TEST(LayerFileTest, IndexLoadTakesABaiOrACsiAndNothingElse) {
  TempDir dir;
  std::string bam = makeBam(dir, "a", sam());
  SamFile file(samopen(bam.c_str(), "rb", nullptr));
  ASSERT_TRUE(file);
  // The returned BamIndex owns what was loaded, so each temporary frees its index at the end of
  // the check.
  auto load = [&](const std::string& bai) {
    return BamIndex(bam_index_load(bai.c_str(), file.get()));
  };
  EXPECT_TRUE(load(baiOf(bam)));
  ASSERT_EQ(run(shell({"samtools", "index", "-b", bam, dir.file("s.bai")})), 0);
  EXPECT_TRUE(load(dir.file("s.bai")));
  // samtools reads our index: a region query through it gives the records of the region.
  EXPECT_EQ(
      capture(shell({"samtools", "view", "-X", bam, baiOf(bam), "chr1:150-300"}) + " | cut -f1"),
      "r2\n");

  ASSERT_EQ(run(shell({"samtools", "index", "-c", bam, dir.file("a.csi")})), 0);
  EXPECT_TRUE(load(dir.file("a.csi")));
  // These are the four magic bytes of a decompressed CSI, but in plain text, whereas a real CSI is
  // BGZF compressed.
  EXPECT_FALSE(load(dir.write("text.csi", "CSI\1 as text")));
  EXPECT_FALSE(load(bam));
  EXPECT_FALSE(load(dir.file("missing.bai")));
  // Ten bytes hold the magic and the reference count (four each), then break off inside the first
  // reference's bin count.
  EXPECT_FALSE(load(dir.write("cut.bai", readFile(baiOf(bam)).substr(0, 10))));
  EXPECT_FALSE(load(dir.write("magic.bai", "BAI\1")));
  EXPECT_FALSE(load(dir.path()));
  // A FIFO without a writer would block an ordinary open for reading, so a regression here shows
  // as a hang.
  ASSERT_EQ(::mkfifo(dir.file("pipe.bai").c_str(), 0600), 0);
  EXPECT_FALSE(load(dir.file("pipe.bai")));  // refused, not waited on
}

// The index build asks its stop hook once per record; a stop leaves no index.
TEST(LayerFileTest, IndexBuildStopsAtAnyRecord) {
  TempDir dir;
  const std::string bam = makeBam(dir, "in", sam(), false);
  struct Stop {
    long calls = 0;
    long stopAt = 0;
  };
  // The lambda captures nothing, so that it converts to a plain function pointer; its state
  // travels through data.
  auto ask = [](void* data) {
    auto* s = static_cast<Stop*>(data);
    // Calls count from 1, so the default stopAt of 0 never matches and the hook only counts.
    return ++s->calls == s->stopAt;
  };
  Stop count;
  ASSERT_EQ(bam_index_build2(bam.c_str(), dir.file("count.bai").c_str(), ask, &count), 0);
  EXPECT_EQ(count.calls, 3);
  // k = 3 stops at the last record, the unplaced r3, which must still leave no index file.
  for (long k = 1; k <= 3; ++k) {
    Stop stop{0, k};
    EXPECT_EQ(bam_index_build2(bam.c_str(), baiOf(bam).c_str(), ask, &stop), kIndexStopped);
    EXPECT_FALSE(fileExists(baiOf(bam)));
  }
}

TEST(LayerFileTest, IndexBuildFailsOnUnsortedRecords) {
  TempDir dir;
  // r1 at 500 comes before r2 at 100 on the same reference, so the order breaks at the second
  // record.
  std::string unsorted = std::string(kHeader) +
                         "r1\t0\tchr1\t500\t30\t10M\t*\t0\t0\tACGTACGTAC\t*\n"
                         "r2\t0\tchr1\t100\t30\t10M\t*\t0\t0\tACGTACGTAC\t*\n";
  std::string bam = makeBam(dir, "u", unsorted, false);
  EXPECT_EQ(bam_index_build2(bam.c_str(), baiOf(bam).c_str()), kIndexNotSorted);
  EXPECT_FALSE(fileExists(baiOf(bam)));
  EXPECT_EQ(bam_index_build2(dir.file("missing.bam").c_str(), dir.file("m.bai").c_str()), -1);
}

}  // namespace
}  // namespace seqseek::test::alignport
