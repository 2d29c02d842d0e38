// The source check on a table of edits to the indexed file, with and without the fingerprint
// that seqseek records, and the marker check of each fetched FASTA or FASTQ entry.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "index/entry_index.hpp"
#include "tests/index/index_files.hpp"
#include "tests/support/temp_dir.hpp"

namespace seqseek::test {
namespace {

using index::EntryIndex;
using index::Error;

// 16 bytes, with the second entry at byte 8. The edits below that keep the size rely on both
// numbers.
constexpr char kFasta[] = ">a\nACGT\n>b\nGGGG\n";

// One edit of the source and what a reader opened after it must report. The edit gets the
// directory, to rewrite files in it, and the path of the source.
struct Edit {
  const char* name;
  bool fingerprint;  // recorded by recordSource
  std::function<void(const TempDir&, const std::string&)> edit;
  bool changed;     // reported as changed
  bool timeNotice;  // a notice about the modification time only
  // What follows the source's path in the error, when it is found by an entry's check rather
  // than by the size or the edges.
  const char* found = " changed after it was indexed: rebuild the index";
};

// Sets both the access and the modification time, in whole seconds, so a case does not depend on
// how fast the test runs.
void setMtime(const std::string& path, long seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Rows come with and without a fingerprint because the two find different things. Without one, a
// new size or a misplaced marker still shows, but a new modification time has nothing to be
// compared with, so it gives no notice. Bases edited at the same size leave size and markers as
// they were, so that row needs the fingerprint. In SameSizeMarkerMoved byte 8 becomes G, so the
// error names entry 2.
const Edit kEdits[] = {
    {"Unchanged", true, [](const TempDir&, const std::string&) {}, false, false},
    {"Appended", false,
     [](const TempDir& d, const std::string&) {
       d.write("x.fa", std::string(kFasta) + ">c\nTT\n");
     },
     true, false},
    {"AppendedWithFingerprint", true,
     [](const TempDir& d, const std::string&) {
       d.write("x.fa", std::string(kFasta) + ">c\nTT\n");
     },
     true, false},
    {"Truncated", false,
     [](const TempDir& d, const std::string&) {
       // Keeps 12 of the 16 bytes, which cuts the second entry after its first base.
       d.write("x.fa", std::string(kFasta).substr(0, 12));
     },
     true, false},
    {"SameSizeBasesEdited", true,
     [](const TempDir& d, const std::string&) { d.write("x.fa", ">a\nACGA\n>b\nGGGG\n"); }, true,
     false},
    {"SameSizeMarkerMoved", false,
     [](const TempDir& d, const std::string&) { d.write("x.fa", ">a\nACGT\nG>b\nGGG\n"); }, true,
     false, " does not match its index at entry 2: it does not begin with '>': rebuild the index"},
    {"CopiedWithNewTime", true,
     [](const TempDir&, const std::string& fa) { setMtime(fa, 1000000); }, false, true},
    {"TouchedWithoutFingerprint", false,
     [](const TempDir&, const std::string& fa) { setMtime(fa, 1000000); }, false, false},
};

class SourceEdits : public ::testing::TestWithParam<Edit> {};

// The order matters: the fingerprint is recorded before the edit, so that it describes the file as
// indexed, and the reader is opened after it.
TEST_P(SourceEdits, AreFoundOrForgiven) {
  const Edit& c = GetParam();
  TempDir dir;
  std::string fa = dir.write("x.fa", kFasta);
  std::string idx = dir.write("x.fa.idx", sequenceIndex(kFasta, '>'));
  if (c.fingerprint) index::recordSource(idx, fa, "fasta");
  c.edit(dir, fa);
  std::vector<std::string> notices;
  EntryIndex ix(idx, {"", [&](const std::string& n) { notices.push_back(n); }});
  // Reads each entry and drops its bytes. An edit may show only at a later entry, as the moved
  // marker does at the second, so fetching the first alone would not be enough.
  auto fetchAll = [&] {
    for (std::uint64_t i = 0; i < ix.count(); ++i) ix.entry(i, [](std::string_view) {});
  };
  if (c.changed) {
    try {
      fetchAll();
      FAIL() << "edit not found";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), fa + c.found);
      // The fault tells a stale index apart from other errors, whichever check found the change.
      EXPECT_EQ(e.fault(), index::Fault::kStale);
    }
    EXPECT_NE(ix.sourceReport(), "ok");
  } else {
    EXPECT_NO_THROW(fetchAll());
    EXPECT_EQ(ix.sourceReport(), "ok");
  }
  // One notice at most, although every entry was read and the report asked for as well.
  EXPECT_EQ(notices.size(), c.timeNotice ? 1u : 0u);
  if (c.timeNotice) {
    // It never claims the contents are unchanged: only the size and the ends were compared.
    EXPECT_EQ(notices[0], fa + " has a new modification time; its size and its first and last "
                               "64 KiB are as indexed, so the index is used, each entry checked "
                               "as it is read (seqseek stat --verify compares the whole file)");
  }
}

// The name field becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Edits, SourceEdits, ::testing::ValuesIn(kEdits),
                         [](const auto& info) { return std::string(info.param.name); });

// The index grows after its source was recorded, and the lookup then has a key table built for it.
// The record of the source must survive both.
TEST(SourceCheck, FingerprintOutlivesColumnsAppendedToTheIndex) {
  TempDir dir;
  std::string fa = dir.write("x.fa", kFasta);
  std::string idx = dir.write("x.fa.idx", sequenceIndex(kFasta, '>'));
  index::recordSource(idx, fa, "fasta");
  dir.write("x.fa.idx", readFile(idx) + std::string(8, '\x07'));  // a feature column
  EXPECT_EQ(EntryIndex(idx).find("b"), (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(EntryIndex(idx).sourceReport(), "ok");
  // Same size and markers in place, so only the recorded fingerprint can show this edit.
  dir.write("x.fa", ">a\nACGA\n>b\nGGGG\n");
  EXPECT_EQ(EntryIndex(idx).sourceReport(),
            fa + " changed after it was indexed: rebuild the index");
}

// The index's name gives no hint of x.fa, so both the path of the source and its kind must come
// from the record.
TEST(SourceCheck, RecordedSourceIsFoundWhereverTheIndexIsNamed) {
  TempDir dir;
  std::string fa = dir.write("x.fa", kFasta);
  std::string idx = dir.write("other-name.index", sequenceIndex(kFasta, '>'));
  index::recordSource(idx, fa, "fasta");
  EntryIndex ix(idx);
  EXPECT_EQ(ix.kind(), "fasta");
  EXPECT_EQ(ix.fastaLength(1), 4u);
}

// The last entry ends at byte 10 of a file of 30. The blank line and the comment after it belong
// to no entry, and the longer file must not be taken for one that was appended to.
TEST(SourceCheck, TableEndingInSkippedLinesIsNotAChange) {
  TempDir dir;
  std::string text = "k1\tx\nk2\ty\n\n# trailing comment\n";
  std::string path = dir.write("t.tsv", text);
  IndexSpec s;
  s.count = 2;
  s.keyLines = {"k1", "k2"};
  s.table = {0, 5, 10};  // boundaries: the last entry ends before the skipped lines
  dir.write("t.tsv.idx", indexBytes(s));
  EntryIndex ix(path + ".idx");
  std::string got;
  ix.entry(1, [&](std::string_view p) { got.append(p); });
  EXPECT_EQ(got, "k2\ty\n");
}

TEST(SourceCheck, PairEndPastTheFileIsAChangeOfThatEntry) {
  TempDir dir;
  std::string path = dir.write("t.tsv", "k1\tx\nk2\ty\n");
  IndexSpec s;
  s.count = 2;
  s.keyLines = {"k1", "k2"};
  // Without boundaries the table holds a begin and an end for each entry: 0 to 5 and 5 to 11. The
  // file has 10 bytes, so the second entry ends one byte past it.
  s.boundary = false;
  s.table = {0, 5, 5, 11};
  dir.write("t.tsv.idx", indexBytes(s));
  EntryIndex ix(path + ".idx");
  // The first entry lies within the file and is still served; only the entry that runs past the
  // end fails.
  EXPECT_NO_THROW(ix.entry(0, [](std::string_view) {}));
  EXPECT_THROW(ix.entry(1, [](std::string_view) {}), Error);
  EXPECT_EQ(ix.sourceReport(), path + " changed after it was indexed: rebuild the index");
}

TEST(SourceCheck, FastqEntryMustStartWithItsMarker) {
  TempDir dir;
  std::string text = "@r1\nACGT\n+\nIIII\n@r2\nGG\n+\nII\n";
  std::string path = dir.write("r.fq", text);
  dir.write("r.fq.idx", sequenceIndex(text, '@'));
  index::recordSource(path + ".idx", path, "fastq");
  EntryIndex ix(path + ".idx");
  // The fields come without the marker, the line ends and the + line.
  index::FastqRecord r = ix.fastq(1);
  EXPECT_EQ(r.name, "r2");
  EXPECT_EQ(r.sequence, "GG");
  EXPECT_EQ(r.quality, "II");
  // Only the marker of the second record changes, at byte 16, so the size stays the same.
  dir.write("r.fq", "@r1\nACGT\n+\nIIII\n#r2\nGG\n+\nII\n");
  ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0);
  // A new reader, so that nothing the first one checked before the edit is carried over.
  EntryIndex again(path + ".idx", {path, [](const std::string&) {}});
  EXPECT_THROW(again.fastq(1), Error);
}

TEST(SourceCheck, MissingAndDamagedGzipSourcesAreNamed) {
  TempDir dir;
  // No gone.fa is written; the reader derives that name from the index's own and must give it in
  // the error.
  std::string idx = dir.write("gone.fa.idx", sequenceIndex(kFasta, '>'));
  try {
    EntryIndex(idx).checkSource();
    FAIL();
  } catch (const Error& e) {
    // Only the start of the message is compared, since the reason after it is left open.
    EXPECT_EQ(std::string(e.what()).rfind(dir.file("gone.fa: cannot open the indexed file: "), 0),
              0u)
        << e.what();
  }
  // The lengths are given explicitly because the bytes contain zeros, which would end a plain
  // literal early. After a well-formed gzip header the zeros read as a stored block whose length
  // and its complement disagree.
  std::string gz = dir.write(
      "z.fa", std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + std::string(20, '\0'));
  dir.write("z.fa.idx", sequenceIndex(kFasta, '>'));
  // The damage must be reported with its place in the compressed data, and the failed read must
  // not leave a .gzx file beside the source.
  try {
    EntryIndex(gz + ".idx").checkSource();
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              gz + ": damaged gzip data: invalid deflate block (compressed byte 18)");
  }
  EXPECT_FALSE(fileExists(gz + ".gzx"));
}

}  // namespace
}  // namespace seqseek::test
