// Indexes of plain gzip sources: offsets are text positions, so the index of the plain text
// serves the .gz as it is, and entries, FASTQ records and FASTA regions read through the
// checkpoint index equal the plain file's (and samtools faidx's), across checkpoints and members.
// A checkpoint index that is missing, stale or damaged is built again; one that cannot be saved
// is kept in memory, and a file of the user's in its place is left alone; damaged data is
// reported and never served.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <string>
#include <vector>

#include "hts/gzip_index.hpp"
#include "hts/gzip_source.hpp"
#include "hts/gzip_stream.hpp"
#include "index/entry_index.hpp"
#include "tests/hts/gzip_fixtures.hpp"
#include "tests/index/index_files.hpp"
#include "tests/support/temp_dir.hpp"

namespace seqseek::test {
namespace {

using index::EntryIndex;
using index::Error;

// FASTA entries of lines of 60 (one of them CRLF) from a seed, some long enough to hold many
// checkpoints at the tests' spacing.
std::string genomeText() {
  std::mt19937 rng(8);
  std::string text;
  const int lengths[] = {30000, 61, 60, 45000, 1, 2500};
  for (int e = 0; e < 6; ++e) {
    const bool crlf = e == 2;
    text += ">chr" + std::to_string(e + 1) + " entry " + std::to_string(e) + (crlf ? "\r\n" : "\n");
    for (int b = 0; b < lengths[e]; ++b) {
      text.push_back("ACGTN"[rng() % 5]);
      if (b % 60 == 59 || b + 1 == lengths[e]) text += crlf ? "\r\n" : "\n";
    }
  }
  return text;
}

// The text in members (one empty) of small deflate blocks, with a checkpoint index of many
// checkpoints beside it; returns the path of the .gz.
std::string writeGzip(const TempDir& dir, const std::string& name, const std::string& text,
                      bool checkpoints = true) {
  const std::string path = dir.write(
      name,
      gzip::gzipMembers(text, {text.size() / 3, 0, text.size() / 4}, {6, Z_DEFAULT_STRATEGY, 1}));
  if (checkpoints) {
    hts::FileSource source(path);
    hts::GzipStream stream(source, gzip::smallSpacing(2000));
    gzip::streamAll(stream);
    stream.writeIndex(hts::gzipIndexPath(path));
  }
  return path;
}

std::string allOf(EntryIndex& ix, std::uint64_t i) {
  std::string out;
  ix.entry(i, [&](std::string_view piece) { out.append(piece); });
  return out;
}

std::string regionOf(EntryIndex& ix, std::uint64_t i, std::uint64_t begin, std::uint64_t end) {
  std::string out;
  ix.fastaRegion(i, begin, end, [&](std::string_view piece) { out.append(piece); });
  return out;
}

TEST(GzipSource, FastaEntriesAndRegionsEqualThePlainFileAndSamtools) {
  TempDir dir;
  const std::string text = genomeText();
  const std::string plain = dir.write("g.fa", text);
  dir.write("g.fa.idx", sequenceIndex(text, '>'));
  const std::string gz = writeGzip(dir, "g.fa.gz", text);
  dir.write("g.fa.gz.idx", sequenceIndex(text, '>'));
  EntryIndex want(plain + ".idx");
  EntryIndex got(gz + ".idx");
  EXPECT_TRUE(got.compressed());
  EXPECT_EQ(got.kind(), "fasta");
  EXPECT_EQ(got.sourceReport(), "ok");
  // From the last entry to the first, so that reads go back across the checkpoints.
  for (std::uint64_t i = got.count(); i-- > 0;) {
    EXPECT_TRUE(allOf(got, i) == allOf(want, i)) << "entry " << i;
    EXPECT_EQ(got.fastaLength(i), want.fastaLength(i));
  }
  const struct {
    const char* key;
    std::uint64_t begin, end;
  } regions[] = {{"chr4", 44000, 45000}, {"chr1", 0, 1},      {"chr1", 1990, 2010},
                 {"chr1", 0, 30000},     {"chr3", 29, 31},    {"chr4", 100, 40000},
                 {"chr5", 0, 1},         {"chr6", 2400, 9000}};
  for (const auto& r : regions) {
    const std::uint64_t i = got.find(r.key).at(0);
    const std::string bases = regionOf(got, i, r.begin, r.end);
    EXPECT_TRUE(bases == regionOf(want, i, r.begin, r.end)) << r.key << ":" << r.begin;
    const std::string region =
        std::string(r.key) + ":" + std::to_string(r.begin + 1) + "-" + std::to_string(r.end);
    EXPECT_TRUE(bases == capture("samtools faidx '" + plain + "' '" + region +
                                 "' | tail -n +2 | tr -d '\\n'"))
        << region;
  }
}

// The index of four-line FASTQ records: a quality line may begin with '@' too, so the records
// start at every fourth line.
std::string fastqIndex(const std::string& text) {
  IndexSpec spec;
  std::size_t line = 0;
  for (std::size_t pos = 0; pos < text.size(); pos = text.find('\n', pos) + 1, ++line) {
    if (line % 4 != 0) continue;
    spec.table.push_back(pos);
    spec.keyLines.push_back(text.substr(pos + 1, text.find_first_of(" \n", pos) - pos - 1));
  }
  spec.count = static_cast<std::uint32_t>(spec.table.size());
  spec.table.push_back(text.size());
  return indexBytes(spec);
}

TEST(GzipSource, FastqRecordsEqualThePlainFile) {
  TempDir dir;
  const std::string text = gzip::fastqText(120000, 11);
  // Whole records only: the text up to the last header line that starts a record.
  std::size_t end = 0;
  for (std::size_t pos = 0, line = 0;
       pos < text.size() && text.find('\n', pos) != std::string::npos;
       pos = text.find('\n', pos) + 1, ++line)
    if (line % 4 == 0) end = pos;
  const std::string cut = text.substr(0, end);
  dir.write("r.fq", cut);
  dir.write("r.fq.idx", fastqIndex(cut));
  const std::string gz = writeGzip(dir, "r.fq.gz", cut);
  dir.write("r.fq.gz.idx", fastqIndex(cut));
  EntryIndex want(dir.file("r.fq.idx"));
  EntryIndex got(gz + ".idx");
  ASSERT_GT(got.count(), 100u);
  std::mt19937 rng(4);
  for (int k = 0; k < 300; ++k) {
    const std::uint64_t i = rng() % got.count();
    EXPECT_TRUE(allOf(got, i) == allOf(want, i)) << "entry " << i;
    const index::FastqRecord a = got.fastq(i), b = want.fastq(i);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.sequence, b.sequence);
    EXPECT_EQ(a.quality, b.quality);
  }
}

// What is at FILE.gzx before the index is opened, and what must be there after.
struct StateCase {
  const char* name;
  void (*prepare)(const TempDir& dir, const std::string& gz);
  bool replaced;     // a new checkpoint index is saved there
  const char* note;  // what the reader says ("" none); GZX stands for the path
};
void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

const StateCase kStates[] = {
    {"Missing", [](const TempDir&, const std::string& gz) { ::unlink((gz + ".gzx").c_str()); },
     true, ""},
    {"OfAnotherFile",
     [](const TempDir& dir, const std::string& gz) {
       const std::string other = writeGzip(dir, "other.fa.gz", genomeText().substr(0, 20000));
       ASSERT_EQ(::rename((other + ".gzx").c_str(), (gz + ".gzx").c_str()), 0);
     },
     true, ""},
    {"Damaged",
     [](const TempDir& dir, const std::string& gz) {
       std::string bytes = readFile(gz + ".gzx");
       bytes[bytes.size() / 2] ^= 1;
       dir.write("g.fa.gz.gzx", bytes);
     },
     true, ""},
    {"TheUsersOwnFile",
     [](const TempDir& dir, const std::string&) { dir.write("g.fa.gz.gzx", "my notes\n"); }, false,
     "GZX: not a checkpoint index, so it is not replaced by one: the checkpoints are kept in "
     "memory for this run"},
};

class CheckpointIndexState : public ::testing::TestWithParam<StateCase> {};

TEST_P(CheckpointIndexState, EntriesStayRight) {
  const StateCase& c = GetParam();
  TempDir dir;
  const std::string text = genomeText();
  const std::string gz = writeGzip(dir, "g.fa.gz", text);
  dir.write("g.fa.gz.idx", sequenceIndex(text, '>'));
  c.prepare(dir, gz);
  const std::string before = fileExists(gz + ".gzx") ? readFile(gz + ".gzx") : "";
  std::vector<std::string> notes;
  index::OpenOptions options;
  options.notice = [&](const std::string& line) { notes.push_back(line); };
  EntryIndex ix(gz + ".idx", options);
  const std::vector<std::uint64_t> bounds = markerBoundaries(text, '>');
  for (std::uint64_t i = ix.count(); i-- > 0;)
    EXPECT_TRUE(allOf(ix, i) == text.substr(bounds[i], bounds[i + 1] - bounds[i])) << "entry " << i;
  std::string note = c.note;
  if (const std::size_t at = note.find("GZX"); at != std::string::npos)
    note.replace(at, 3, gz + ".gzx");
  EXPECT_EQ(notes, note.empty() ? std::vector<std::string>{} : std::vector<std::string>{note});
  if (c.replaced) {
    EXPECT_FALSE(readFile(gz + ".gzx") == before);
    hts::FileSource source(gz);
    EXPECT_NO_THROW(hts::loadGzipIndex(gz + ".gzx", source));
  } else {
    EXPECT_EQ(readFile(gz + ".gzx"), before);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CheckpointIndexState, ::testing::ValuesIn(kStates),
                         [](const auto& info) { return std::string(info.param.name); });

// Bytes of the .gz damaged after it was indexed, beyond what the source record samples: the
// changed time makes the checkpoint index stale, the rebuild meets the damage, and the reader
// reports it without serving a byte.
TEST(GzipSource, DamageFoundLaterIsReportedAndNothingServed) {
  TempDir dir;
  const std::string text = gzip::fastqText(600000, 12);
  const std::string gz = writeGzip(dir, "r.fq.gz", text);
  dir.write("r.fq.gz.idx", sequenceIndex(text, '@'));
  index::recordSource(gz + ".idx", gz, "fastq", [](const std::string&) {});
  const std::string checkpoints = readFile(gz + ".gzx");
  std::string bytes = readFile(gz);
  ASSERT_GT(bytes.size(), 200000u);
  bytes[bytes.size() / 2] ^= 0x40;
  dir.write("r.fq.gz", bytes);
  struct timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, gz.c_str(), later, 0), 0);

  index::OpenOptions options;
  options.notice = [](const std::string&) {};
  EntryIndex ix(gz + ".idx", options);
  std::string served;
  try {
    ix.entry(0, [&](std::string_view piece) { served.append(piece); });
    FAIL() << "damaged data was served";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()).rfind(gz + ": ", 0), 0u) << e.what();
    EXPECT_NE(std::string(e.what()).find("compressed byte"), std::string::npos) << e.what();
  }
  EXPECT_EQ(served, "");
  EXPECT_TRUE(readFile(gz + ".gzx") == checkpoints);
}

}  // namespace
}  // namespace seqseek::test
