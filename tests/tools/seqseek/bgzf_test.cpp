// seqseek on files compressed by bgzip: `index` and `get` on the .gz print the same bytes as on
// the plain file (reads and FASTA entries across block boundaries, by key and by #N), FASTA
// regions equal samtools faidx on the same .gz whoever wrote the .gzi, and a .gz rewritten after
// it was indexed is reported, never read.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "tests/tools/seqseek/seqseek_run.hpp"

namespace seqseek::test {
namespace {

// bgzip fills each block with this many bytes of text.
constexpr std::uint64_t kBlockText = 0xff00;

struct Text {
  std::string bytes;
  std::vector<std::string> keys;
  std::vector<std::uint64_t> starts;  // of each entry in `bytes`
};

// Number of the entry holding byte `pos` of the text.
std::size_t entryAt(const Text& t, std::uint64_t pos) {
  return static_cast<std::size_t>(std::upper_bound(t.starts.begin(), t.starts.end(), pos) -
                                  t.starts.begin()) -
         1;
}

// About 500 KB of reads of 20 to 400 bases, some with a comment after the name.
Text fastqText() {
  std::mt19937 rng(16);
  Text t;
  for (int r = 0; r < 1200; ++r) {
    t.keys.push_back("read" + std::to_string(r));
    t.starts.push_back(t.bytes.size());
    std::size_t length = 20 + rng() % 381;
    std::string seq, qual;
    for (std::size_t b = 0; b < length; ++b) {
      seq += "ACGTN"[rng() % 5];
      qual += static_cast<char>('!' + rng() % 41);
    }
    t.bytes += "@" + t.keys.back() + (r % 3 ? "" : " lane=1") + "\n" + seq + "\n+\n" + qual + "\n";
  }
  return t;
}

// Chromosome-like entries: two that span several blocks (lines of 60 and of 70) between short
// ones of one base and of one full line plus one.
Text fastaText() {
  std::mt19937 rng(17);
  Text t;
  const struct {
    std::uint64_t length;
    std::uint64_t width;
  } entries[] = {{200000, 60}, {61, 60}, {1, 60}, {130001, 70}};
  for (std::size_t e = 0; e < std::size(entries); ++e) {
    t.keys.push_back("chr" + std::to_string(e + 1));
    t.starts.push_back(t.bytes.size());
    t.bytes += ">" + t.keys.back() + " entry " + std::to_string(e) + "\n";
    for (std::uint64_t b = 0; b < entries[e].length; ++b) {
      t.bytes += "ACGT"[rng() % 4];
      if (b % entries[e].width == entries[e].width - 1 || b + 1 == entries[e].length)
        t.bytes += '\n';
    }
  }
  return t;
}

// Names of the first, the last and every entry that holds a block boundary, and their numbers.
std::vector<std::string> entriesAcrossBlocks(const Text& t) {
  std::vector<std::size_t> picked = {0, t.keys.size() - 1};
  for (std::uint64_t pos = kBlockText; pos < t.bytes.size(); pos += kBlockText)
    picked.push_back(entryAt(t, pos));
  std::vector<std::string> names;
  for (std::size_t i : picked) names.push_back(t.keys[i]);
  for (std::size_t i : picked) names.push_back("#" + std::to_string(i + 1));
  return names;
}

// Regions of chr1 and chr4 at and across the block boundaries, from the first to the last base
// and past the end.
std::vector<std::string> fastaRegions(const Text& t) {
  std::vector<std::string> names = {"chr1",
                                    "chr2",
                                    "chr3",
                                    "chr4",
                                    "chr1:1-1",
                                    "chr1:1-150000",
                                    "chr1:199990-200010",
                                    "chr2:60-61",
                                    "chr3:1",
                                    "chr4:130001",
                                    "chr4:69-71",
                                    "chr4:100-130500"};
  for (std::uint64_t pos = kBlockText; pos < t.bytes.size(); pos += kBlockText) {
    std::size_t e = entryAt(t, pos);
    if (e != 0 && e != 3) continue;
    // The base at `pos`, counting line ends out of the offset inside the entry.
    std::uint64_t width = e == 0 ? 61 : 71;
    std::uint64_t header = t.bytes.find('\n', t.starts[e]) + 1;
    std::uint64_t base = (pos - header) / width * (width - 1) + (pos - header) % width + 1;
    names.push_back(t.keys[e] + ":" + std::to_string(base > 3 ? base - 3 : 1) + "-" +
                    std::to_string(base + 3));
    names.push_back(t.keys[e] + ":" + std::to_string(base) + "-" + std::to_string(base + 70000));
  }
  return names;
}

std::string joined(const std::vector<std::string>& names, bool withNumbers = true) {
  std::string out;
  for (const std::string& n : names)
    if (withNumbers || n[0] != '#') out += " " + shellQuote(n);
  return out;
}

struct SameBytesCase {
  const char* name;
  bool fasta;
  const char* before;  // shell commands before `seqseek index FILE.gz`
  const char* after;   // and after it
};
void PrintTo(const SameBytesCase& c, std::ostream* os) { *os << c.name; }

const char kOldGzi[] =
    "head -c 300000 genome.fa > old.fa && bgzip -i old.fa && bgzip -k genome.fa && "
    "cp old.fa.gz.gzi genome.fa.gz.gzi";

const SameBytesCase kSameBytes[] = {
    {"FastqReads", false, "bgzip -k reads.fq", ""},
    {"FastqReadsCompressedWithThreads", false, "bgzip -@ 4 -k reads.fq", ""},
    {"FastaGziWrittenByIndex", true, "bgzip -k genome.fa", ""},
    {"FastaGziFromBgzip", true, "bgzip -i -k genome.fa", ""},
    {"FastaGziFromSamtools", true, "bgzip -k genome.fa && samtools faidx genome.fa.gz", ""},
    {"FastaGziBuiltByGet", true, "bgzip -k genome.fa", "rm genome.fa.gz.gzi"},
    // A .gzi of an earlier, shorter version of the file: index replaces it, get rebuilds it.
    {"FastaStaleGziReplacedByIndex", true, kOldGzi, ""},
    {"FastaStaleGziRebuiltByGet", true, kOldGzi, "cp old.fa.gz.gzi genome.fa.gz.gzi"},
};

class SameBytes : public ::testing::TestWithParam<SameBytesCase> {};

TEST_P(SameBytes, AsThePlainFileAndAsSamtools) {
  const SameBytesCase& c = GetParam();
  TempDir dir;
  Text text = c.fasta ? fastaText() : fastqText();
  std::string file = c.fasta ? "genome.fa" : "reads.fq";
  dir.write(file, text.bytes);
  ASSERT_EQ(run("cd '" + dir.path() + "' && " + c.before), 0);
  ASSERT_EQ(seqseek(dir.path(), "index " + file).status, 0);
  Outcome index = seqseek(dir.path(), "index " + file + ".gz");
  ASSERT_EQ(index.status, 0) << index.err;
  EXPECT_NE(index.err.find(std::to_string(text.keys.size()) + " entries"), std::string::npos)
      << index.err;
  EXPECT_TRUE(fileExists(dir.file(file + ".gz.gzi")));
  if (*c.after) {
    ASSERT_EQ(run("cd '" + dir.path() + "' && " + c.after), 0);
  }

  std::vector<std::string> names = entriesAcrossBlocks(text);
  if (c.fasta) {
    std::vector<std::string> regions = fastaRegions(text);
    names.insert(names.end(), regions.begin(), regions.end());
  }
  Outcome plain = seqseek(dir.path(), "get " + file + ".idx" + joined(names));
  Outcome gz = seqseek(dir.path(), "get " + file + ".gz.idx" + joined(names));
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(gz.status, 0) << gz.err;
  EXPECT_EQ(gz.err, "");
  EXPECT_EQ(gz.out.size(), plain.out.size());
  EXPECT_TRUE(gz.out == plain.out) << "the .gz's entries differ from the plain file's";
  EXPECT_EQ(seqseek(dir.path(), "keys " + file + ".gz.idx").out,
            seqseek(dir.path(), "keys " + file + ".idx").out);

  if (c.fasta) {
    // samtools reads a copy, so that the .gzi it would write cannot stand in for ours.
    ASSERT_EQ(run("cd '" + dir.path() + "' && mkdir peer && cp genome.fa.gz peer/"), 0);
    std::string theirs = capture("cd '" + dir.path() + "/peer' && samtools faidx genome.fa.gz" +
                                 joined(names, false) + " 2>/dev/null");
    Outcome ours = seqseek(dir.path(), "get genome.fa.gz.idx" + joined(names, false));
    EXPECT_EQ(ours.out.size(), theirs.size());
    EXPECT_TRUE(ours.out == theirs) << "the .gz's regions differ from samtools faidx's";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SameBytes, ::testing::ValuesIn(kSameBytes),
                         [](const auto& info) { return std::string(info.param.name); });

// A folder that refuses the .gzi (bound onto itself read-only in a mount namespace, which even
// root cannot write through): regions are still right, the blocks are listed in memory, and one
// note says so; a stale .gzi there is not used.
TEST(ReadOnlyFolder, KeepsTheBlockListInMemory) {
  if (run("unshare -m true 2>/dev/null") != 0)
    GTEST_SKIP() << "no mount namespace here (unshare -m refused)";
  const struct {
    const char* name;
    const char* prepare;
    const char* note;
  } cases[] = {
      {"missing", "rm genome.fa.gz.gzi",
       "seqseek: genome.fa.gz.gzi: the BGZF index cannot be saved beside genome.fa.gz (Read-only "
       "file system): its block list is kept in memory for this run\n"},
      {"stale", "cp old.fa.gz.gzi genome.fa.gz.gzi",
       "seqseek: genome.fa.gz.gzi does not match genome.fa.gz and cannot be replaced (Read-only "
       "file system): its block list is kept in memory for this run\n"},
  };
  Text text = fastaText();
  std::vector<std::string> regions = fastaRegions(text);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("genome.fa", text.bytes);
    ASSERT_EQ(run("cd '" + dir.path() + "' && " + kOldGzi), 0);
    ASSERT_EQ(seqseek(dir.path(), "index genome.fa").status, 0);
    ASSERT_EQ(seqseek(dir.path(), "index genome.fa.gz").status, 0);
    ASSERT_EQ(seqseek(dir.path(), "keys genome.fa.gz.idx").status, 0);  // the lookup table
    ASSERT_EQ(run("cd '" + dir.path() + "' && " + c.prepare), 0);
    const bool had = fileExists(dir.file("genome.fa.gz.gzi"));
    const std::string before = had ? readFile(dir.file("genome.fa.gz.gzi")) : "";
    std::string inner = "mount --bind . . && mount -o remount,bind,ro . && cd ../" +
                        dir.path().substr(dir.path().rfind('/') + 1) +
                        " && " SEQSEEK_BIN_DIR "/seqseek get genome.fa.gz.idx" + joined(regions);
    TempDir outputs;
    int status = run("cd '" + dir.path() + "' && unshare -m sh -c " + shellQuote(inner) + " > '" +
                     outputs.file("out") + "' 2> '" + outputs.file("err") + "'");
    EXPECT_EQ(status, 0);
    Outcome plain = seqseek(dir.path(), "get genome.fa.idx" + joined(regions));
    EXPECT_TRUE(readFile(outputs.file("out")) == plain.out)
        << "regions differ from the plain file's";
    EXPECT_EQ(readFile(outputs.file("err")), c.note);
    ASSERT_EQ(fileExists(dir.file("genome.fa.gz.gzi")), had);
    if (had) {
      EXPECT_TRUE(readFile(dir.file("genome.fa.gz.gzi")) == before);
    }
  }
}

// A disk that fills up refuses the .gzi as a read-only folder does: regions are still right,
// read through a block list in memory, with a note (as the lookup table gets one).
TEST(FullDisk, KeepsTheBlockListInMemory) {
  if (run("unshare -m true 2>/dev/null") != 0)
    GTEST_SKIP() << "no mount namespace here (unshare -m refused)";
  Text text = fastaText();
  std::vector<std::string> regions = fastaRegions(text);
  TempDir dir;
  dir.write("genome.fa", text.bytes);
  ASSERT_EQ(run("cd '" + dir.path() + "' && " + kOldGzi), 0);
  ASSERT_EQ(seqseek(dir.path(), "index genome.fa").status, 0);
  ASSERT_EQ(seqseek(dir.path(), "index genome.fa.gz").status, 0);
  ASSERT_EQ(run("cd '" + dir.path() + "' && mkdir full && rm genome.fa.gz.gzi"), 0);
  // A small file system of its own, filled up once the files are in.
  std::string inner =
      "mount -t tmpfs -o size=2m tmpfs full && cp -p genome.fa.gz genome.fa.gz.idx full/ && "
      "cd full && (dd if=/dev/zero of=filler bs=4k 2>/dev/null; true) && " SEQSEEK_BIN_DIR
      "/seqseek get genome.fa.gz.idx" +
      joined(regions);
  TempDir outputs;
  int status = run("cd '" + dir.path() + "' && unshare -m sh -c " + shellQuote(inner) + " > '" +
                   outputs.file("out") + "' 2> '" + outputs.file("err") + "'");
  EXPECT_EQ(status, 0) << readFile(outputs.file("err"));
  Outcome plain = seqseek(dir.path(), "get genome.fa.idx" + joined(regions));
  EXPECT_TRUE(readFile(outputs.file("out")) == plain.out) << "regions differ from the plain file's";
  EXPECT_NE(readFile(outputs.file("err"))
                .find("seqseek: genome.fa.gz.gzi: the BGZF index cannot be saved beside "
                      "genome.fa.gz (No space "
                      "left on device): its block list is kept in memory for this run\n"),
            std::string::npos)
      << readFile(outputs.file("err"));
}

struct EditCase {
  const char* name;
  // The index as `seqseek index` builds it (with the source's fingerprint) or as the module alone
  // writes it, when the source check has only the closing boundary to go by.
  bool fingerprint;
  const char* edit;  // shell commands on reads.fq.gz after it was indexed
  bool changed;
};
void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

const char kAppendBlock[] = "printf '@extra\\nAC\\n+\\nII\\n' | bgzip -c >> reads.fq.gz";

const EditCase kEdits[] = {
    {"AppendedBlock", true, kAppendBlock, true},
    {"AppendedBlockNoFingerprint", false, kAppendBlock, true},
    {"EndOfFileBlockCut", true, "head -c -28 reads.fq.gz > t && mv t reads.fq.gz", true},
    {"RecompressedAtAnotherLevel", true, "zcat reads.fq.gz | bgzip -l 1 -c > t && mv t reads.fq.gz",
     true},
    {"LastQualityRewritten", true,
     "zcat reads.fq.gz | sed '$ s/./#/' | bgzip -c > t && mv t reads.fq.gz", true},
    {"CopiedWithANewTime", true,
     "cp reads.fq.gz t && mv t reads.fq.gz && touch -d 2001-01-01 reads.fq.gz", false},
    {"CopiedWithANewTimeNoFingerprint", false, "cp reads.fq.gz t && mv t reads.fq.gz", false},
};

class RewrittenSource : public ::testing::TestWithParam<EditCase> {};

TEST_P(RewrittenSource, ReportedAndNotRead) {
  const EditCase& c = GetParam();
  TempDir dir;
  Text text = fastqText();
  dir.write("reads.fq", text.bytes);
  ASSERT_EQ(run("cd '" + dir.path() + "' && bgzip reads.fq"), 0);
  if (c.fingerprint) {
    ASSERT_EQ(seqseek(dir.path(), "index reads.fq.gz").status, 0);
  } else {
    ASSERT_EQ(run("cd '" + dir.path() +
                  "' && '" SEQSEEK_BIN_DIR "/zulrun' -n 2 entrymap fastq reads.fq.gz "
                  "reads.fq.gz.idx 1 1 1 0 '\"\"' '\"\"' '\"\"' '\"\\t\"' '\"\"' > /dev/null"),
              0);
  }
  std::string names = joined(entriesAcrossBlocks(text));
  Outcome before = seqseek(dir.path(), "get reads.fq.gz.idx" + names);
  ASSERT_EQ(before.status, 0) << before.err;
  ASSERT_EQ(run("cd '" + dir.path() + "' && " + c.edit), 0);

  Outcome after = seqseek(dir.path(), "get reads.fq.gz.idx" + names);
  Outcome stat = seqseek(dir.path(), "stat reads.fq.gz.idx");
  const std::string report = "reads.fq.gz changed after it was indexed: rebuild the index\n";
  EXPECT_EQ(stat.status, 0) << stat.err;
  if (c.changed) {
    EXPECT_EQ(after.status, 1);
    EXPECT_EQ(after.out, "");
    EXPECT_EQ(after.err, "seqseek get: " + report);
    EXPECT_NE(stat.out.find("\nsource-check\t" + report), std::string::npos) << stat.out;
  } else {
    EXPECT_EQ(after.status, 0) << after.err;
    EXPECT_TRUE(after.out == before.out);
    EXPECT_NE(stat.out.find("\nsource-check\tok\n"), std::string::npos) << stat.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RewrittenSource, ::testing::ValuesIn(kEdits),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace seqseek::test
