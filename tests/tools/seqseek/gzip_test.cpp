// seqseek on plain gzip files, as gzip and cat make them: `index` writes the checkpoint index
// beside the file in the same pass, and `get` and `keys` on the .gz print what they print on the
// plain file (and what samtools prints), in the order the names are given, across checkpoints
// and members. A .gz rewritten after it was indexed is reported; a checkpoint index that is
// missing or stale is built again, and kept in memory in a folder that refuses it; damaged data
// is reported with nothing left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/tools/seqseek/seqseek_run.hpp"

namespace seqseek::test {
namespace {

// About 2.5 MB of reads of 50 to 300 bases (past two checkpoints at the default spacing), with
// a comment after some names; the keys read0 ... .
std::string fastqText(int reads = 9000) {
  std::mt19937 rng(21);
  std::string text;
  for (int r = 0; r < reads; ++r) {
    std::string seq, qual;
    for (std::size_t b = 50 + rng() % 251; b > 0; --b) {
      seq += "ACGTN"[rng() % 5];
      qual += static_cast<char>('!' + rng() % 41);
    }
    text +=
        "@read" + std::to_string(r) + (r % 3 ? "" : " lane=1") + "\n" + seq + "\n+\n" + qual + "\n";
  }
  return text;
}

// Chromosomes of lines of 60 and of 70 bases, one of them longer than the checkpoint spacing.
std::string fastaText() {
  std::mt19937 rng(22);
  std::string text;
  const struct {
    std::uint64_t length, width;
  } entries[] = {{1500000, 60}, {61, 60}, {1, 60}, {700001, 70}};
  for (std::size_t e = 0; e < std::size(entries); ++e) {
    text += ">chr" + std::to_string(e + 1) + " entry " + std::to_string(e) + "\n";
    for (std::uint64_t b = 0; b < entries[e].length; ++b) {
      text += "ACGT"[rng() % 4];
      if (b % entries[e].width == entries[e].width - 1 || b + 1 == entries[e].length) text += '\n';
    }
  }
  return text;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += " " + shellQuote(n);
  return out;
}

// Random keys and numbers of a file of `reads` reads, with repeats, in no order.
std::vector<std::string> readNames(int count, unsigned reads) {
  std::mt19937 rng(23);
  std::vector<std::string> names;
  for (int k = 0; k < count; ++k)
    names.push_back(k % 5 == 4 ? "#" + std::to_string(1 + rng() % reads)
                               : "read" + std::to_string(rng() % reads));
  names.push_back(names.front());
  return names;
}

// Regions in no order, across checkpoints, from the first base to past the end.
std::vector<std::string> fastaNames() {
  std::mt19937 rng(24);
  std::vector<std::string> names = {
      "chr2",       "chr3",           "chr1:1-1",   "chr4:700001",
      "chr4:69-71", "chr1:1-1500000", "chr2:60-61", "chr4:650000-710000"};
  for (int k = 0; k < 40; ++k) {
    const bool first = k % 2 == 0;
    const std::uint64_t begin = 1 + rng() % (first ? 1499000 : 699000);
    names.push_back(std::string(first ? "chr1:" : "chr4:") + std::to_string(begin) + "-" +
                    std::to_string(begin + rng() % 3000));
  }
  return names;
}

struct Packing {
  const char* name;
  const char* compress;  // shell commands making FILE.gz of FILE in the test's folder
};
void PrintTo(const Packing& p, std::ostream* os) { *os << p.name; }

const Packing kPackings[] = {
    {"Gzip", "gzip -k -6 FILE"},
    {"GzipFast", "gzip -k -1 FILE"},
    // Three members and an empty one, as cat makes them.
    {"Concatenated",
     "split -n 3 FILE part. && for p in part.a?; do gzip -c $p; done > FILE.gz && "
     "printf '' | gzip -c >> FILE.gz && rm part.a?"},
};

class SameOutput : public ::testing::TestWithParam<std::tuple<bool, Packing>> {};

TEST_P(SameOutput, AsThePlainFileAndAsSamtools) {
  const auto& [fasta, packing] = GetParam();
  TempDir dir;
  const std::string file = fasta ? "genome.fa" : "reads.fq";
  dir.write(file, fasta ? fastaText() : fastqText());
  std::string compress = packing.compress;
  for (std::size_t at; (at = compress.find("FILE")) != std::string::npos;)
    compress.replace(at, 4, file);
  ASSERT_EQ(run("cd '" + dir.path() + "' && " + compress), 0);
  ASSERT_EQ(seqseek(dir.path(), "index " + file).status, 0);
  const Outcome index = seqseek(dir.path(), "index " + file + ".gz");
  ASSERT_EQ(index.status, 0) << index.err;
  EXPECT_TRUE(fileExists(dir.file(file + ".gz.gzx")));

  const std::vector<std::string> names = fasta ? fastaNames() : readNames(400, 9000);
  const Outcome plain = seqseek(dir.path(), "get " + file + joined(names));
  const Outcome gz = seqseek(dir.path(), "get " + file + ".gz" + joined(names));
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(gz.status, 0) << gz.err;
  EXPECT_EQ(gz.err, "");
  EXPECT_EQ(gz.out.size(), plain.out.size());
  EXPECT_TRUE(gz.out == plain.out) << "the .gz's entries differ from the plain file's";
  EXPECT_TRUE(seqseek(dir.path(), "keys " + file + ".gz").out ==
              seqseek(dir.path(), "keys " + file).out);
  EXPECT_NE(seqseek(dir.path(), "stat " + file + ".gz").out.find("\nsource-check\tok\n"),
            std::string::npos);

  // samtools on the plain file, with the names it takes (keys and regions, not numbers; reads
  // whose header has no comment, which it leaves out).
  std::vector<std::string> keys;
  std::copy_if(names.begin(), names.end(), std::back_inserter(keys), [&](const std::string& n) {
    return n[0] != '#' && (fasta || std::stoul(n.substr(4)) % 3 != 0);
  });
  const std::string theirs =
      capture("cd '" + dir.path() + "' && samtools " + (fasta ? "faidx " : "fqidx -n 1000 ") +
              file + joined(keys) + " 2>/dev/null");
  const Outcome ours = seqseek(dir.path(), "get " + file + ".gz" + joined(keys));
  EXPECT_TRUE(ours.out == theirs) << "the .gz's entries differ from samtools'";
}

INSTANTIATE_TEST_SUITE_P(Cases, SameOutput,
                         ::testing::Combine(::testing::Bool(), ::testing::ValuesIn(kPackings)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) ? "Fasta" : "Fastq") +
                                  std::get<1>(info.param).name;
                         });

// The recipe of the guide: gzip, index, get.
TEST(PlainGzip, GzipIndexGet) {
  TempDir dir;
  dir.write("reads.fq", "@r1 x\nACGT\n+\nIIII\n@r2\nGG\n+\nII\n");
  ASSERT_EQ(run("cd '" + dir.path() + "' && gzip reads.fq"), 0);
  const Outcome index = seqseek(dir.path(), "index reads.fq.gz");
  EXPECT_EQ(index.status, 0);
  EXPECT_NE(index.err.find("seqseek index: 2 entries, 8 lines, "), std::string::npos) << index.err;
  const Outcome get = seqseek(dir.path(), "get reads.fq.gz r2 r1");
  EXPECT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(get.out, "@r2\nGG\n+\nII\n@r1 x\nACGT\n+\nIIII\n");
  EXPECT_EQ(filesIn(dir.path()),
            (std::vector<std::string>{"reads.fq.gz", "reads.fq.gz.gzx", "reads.fq.gz.idx",
                                      "reads.fq.gz.idx.lookup"}));
  // Given the .gz alone, get builds both indexes first.
  TempDir fresh;
  fresh.write("reads.fq", "@r1 x\nACGT\n+\nIIII\n@r2\nGG\n+\nII\n");
  ASSERT_EQ(run("cd '" + fresh.path() + "' && gzip reads.fq"), 0);
  EXPECT_EQ(seqseek(fresh.path(), "get -q reads.fq.gz r1").out, "@r1 x\nACGT\n+\nIIII\n");
  EXPECT_TRUE(fileExists(fresh.file("reads.fq.gz.gzx")));
}

struct EditCase {
  const char* name;
  const char* edit;  // shell commands on reads.fq.gz after it was indexed
  bool changed;
};
void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

const EditCase kEdits[] = {
    {"AppendedMember", "printf '@extra\\nAC\\n+\\nII\\n' | gzip -c >> reads.fq.gz", true},
    {"RecompressedAtAnotherLevel", "zcat reads.fq.gz | gzip -1 -c > t && mv t reads.fq.gz", true},
    {"LastQualityRewritten", "zcat reads.fq.gz | sed '$ s/./#/' | gzip -c > t && mv t reads.fq.gz",
     true},
    {"CopiedWithANewTime",
     "cp reads.fq.gz t && mv t reads.fq.gz && touch -d 2001-01-01 reads.fq.gz", false},
};

class RewrittenSource : public ::testing::TestWithParam<EditCase> {};

// Refused until it is indexed again, which rebuilds the checkpoint index too.
TEST_P(RewrittenSource, RefusedThenRebuilt) {
  const EditCase& c = GetParam();
  TempDir dir;
  dir.write("reads.fq", fastqText(3000));
  ASSERT_EQ(run("cd '" + dir.path() + "' && gzip reads.fq"), 0);
  ASSERT_EQ(seqseek(dir.path(), "index reads.fq.gz").status, 0);
  const std::string names = joined(readNames(50, 3000));
  const Outcome before = seqseek(dir.path(), "get reads.fq.gz" + names);
  ASSERT_EQ(before.status, 0) << before.err;
  ASSERT_EQ(run("cd '" + dir.path() + "' && " + c.edit), 0);

  const Outcome after = seqseek(dir.path(), "get reads.fq.gz" + names);
  if (!c.changed) {
    EXPECT_EQ(after.status, 0) << after.err;
    EXPECT_TRUE(after.out == before.out);
    return;
  }
  EXPECT_EQ(after.status, 1);
  EXPECT_EQ(after.out, "");
  EXPECT_EQ(after.err,
            "seqseek get: reads.fq.gz changed after it was indexed: rebuild the index\n");
  ASSERT_EQ(seqseek(dir.path(), "index reads.fq.gz").status, 0);
  ASSERT_EQ(run("cd '" + dir.path() + "' && zcat reads.fq.gz > now.fq"), 0);
  const Outcome rebuilt = seqseek(dir.path(), "get reads.fq.gz" + names);
  EXPECT_EQ(rebuilt.status, 0) << rebuilt.err;
  EXPECT_TRUE(rebuilt.out == seqseek(dir.path(), "get now.fq" + names).out);
}

INSTANTIATE_TEST_SUITE_P(Cases, RewrittenSource, ::testing::ValuesIn(kEdits),
                         [](const auto& info) { return std::string(info.param.name); });

// A checkpoint index of another file in its place is built again by get, silently.
TEST(PlainGzip, StaleCheckpointIndexIsBuiltAgain) {
  TempDir dir;
  dir.write("reads.fq", fastqText(3000));
  dir.write("other.fq", fastqText(200));
  ASSERT_EQ(run("cd '" + dir.path() + "' && gzip -k reads.fq other.fq"), 0);
  ASSERT_EQ(seqseek(dir.path(), "index reads.fq.gz").status, 0);
  ASSERT_EQ(seqseek(dir.path(), "index other.fq.gz").status, 0);
  ASSERT_EQ(run("cd '" + dir.path() + "' && cp other.fq.gz.gzx reads.fq.gz.gzx"), 0);
  const std::string names = joined(readNames(60, 3000));
  const Outcome got = seqseek(dir.path(), "get reads.fq.gz" + names);
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.err, "");
  EXPECT_TRUE(got.out == seqseek(dir.path(), "get reads.fq" + names).out);
  EXPECT_FALSE(readFile(dir.file("reads.fq.gz.gzx")) == readFile(dir.file("other.fq.gz.gzx")));
}

// A folder that refuses new files (bound onto itself read-only in a mount namespace, which even
// root cannot write through): the entries are right, one note says the checkpoints stay in
// memory, and no file appears.
TEST(PlainGzip, ReadOnlyFolderKeepsTheCheckpointsInMemory) {
  if (run("unshare -m true 2>/dev/null") != 0) GTEST_SKIP() << "no mount namespace here";
  TempDir dir;
  dir.write("reads.fq", fastqText(3000));
  ASSERT_EQ(run("cd '" + dir.path() + "' && gzip -k reads.fq"), 0);
  ASSERT_EQ(seqseek(dir.path(), "index reads.fq.gz").status, 0);
  ASSERT_EQ(seqseek(dir.path(), "keys reads.fq.gz").status, 0);  // the lookup table
  ASSERT_EQ(run("rm '" + dir.file("reads.fq.gz.gzx") + "'"), 0);
  const std::string names = joined(readNames(60, 3000));
  const std::string want = seqseek(dir.path(), "get reads.fq" + names).out;
  ASSERT_EQ(run("cd '" + dir.path() + "' && rm reads.fq.idx*"), 0);
  const std::string inner = "mount --bind . . && mount -o remount,bind,ro . && cd ../" +
                            dir.path().substr(dir.path().rfind('/') + 1) +
                            " && " SEQSEEK_BIN_DIR "/seqseek get reads.fq.gz" + names;
  TempDir outputs;
  const int status = run("cd '" + dir.path() + "' && unshare -m sh -c " + shellQuote(inner) +
                         " > '" + outputs.file("out") + "' 2> '" + outputs.file("err") + "'");
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(readFile(outputs.file("out")) == want);
  EXPECT_EQ(readFile(outputs.file("err")),
            "seqseek: reads.fq.gz.gzx: cannot write the checkpoint index: Read-only file system: "
            "the checkpoints are kept in memory for this run\n");
  EXPECT_EQ(filesIn(dir.path()),
            (std::vector<std::string>{"reads.fq", "reads.fq.gz", "reads.fq.gz.idx",
                                      "reads.fq.gz.idx.lookup"}));
}

// Built in a read-only folder with the index elsewhere: the index is written and one note says
// the checkpoints could not be saved.
TEST(PlainGzip, ReadOnlyFolderIndexedElsewhere) {
  if (run("unshare -m true 2>/dev/null") != 0) GTEST_SKIP() << "no mount namespace here";
  TempDir dir, elsewhere;
  dir.write("reads.fq", fastqText(300));
  ASSERT_EQ(run("cd '" + dir.path() + "' && gzip reads.fq"), 0);
  const std::string inner = "mount --bind . . && mount -o remount,bind,ro . && cd ../" +
                            dir.path().substr(dir.path().rfind('/') + 1) +
                            " && " SEQSEEK_BIN_DIR "/seqseek index -o " + elsewhere.file("r.idx") +
                            " reads.fq.gz";
  TempDir outputs;
  const int status = run("cd '" + dir.path() + "' && unshare -m sh -c " + shellQuote(inner) +
                         " 2> '" + outputs.file("err") + "'");
  EXPECT_EQ(status, 0);
  const std::string err = readFile(outputs.file("err"));
  EXPECT_EQ(err.rfind("seqseek index: reads.fq.gz.gzx: the checkpoint index cannot be saved beside "
                      "reads.fq.gz (Read-only file system): it will be built again each time the "
                      "file is read\n",
                      0),
            0u)
      << err;
  EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"reads.fq.gz"});
  EXPECT_EQ(seqseek(elsewhere.path(), "get -q r.idx read7").status, 0);
}

// A stop (Ctrl-C, here scheduled) leaves neither index behind.
TEST(PlainGzip, AStopLeavesNothing) {
  TempDir dir;
  dir.write("reads.fq", fastqText(3000));
  ASSERT_EQ(run("cd '" + dir.path() + "' && gzip reads.fq"), 0);
  const Outcome index = seqseek(dir.path(), "index reads.fq.gz", "ZUL_INTERRUPT_AFTER=2000");
  EXPECT_EQ(index.status, 1);
  EXPECT_EQ(index.err, "seqseek index: stopped; reads.fq.gz.idx was not written\n");
  EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"reads.fq.gz"});
}

// Damaged or cut data: index says where, and leaves no index of either kind.
TEST(PlainGzip, DamagedDataIsReportedWithNothingLeft) {
  const struct {
    const char* name;
    const char* damage;  // shell commands on reads.fq.gz
    const char* err;
  } cases[] = {
      {"cut", "head -c 30000 reads.fq.gz > t && mv t reads.fq.gz",
       "seqseek index: reads.fq.gz: cut short inside a gzip member (compressed byte 30000)"},
      {"garbage after it", "printf 'garbage' >> reads.fq.gz",
       "seqseek index: reads.fq.gz: bytes after a gzip member that start no other member "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("reads.fq", fastqText(1000));
    ASSERT_EQ(run("cd '" + dir.path() + "' && gzip reads.fq && " + c.damage), 0);
    const Outcome index = seqseek(dir.path(), "index reads.fq.gz");
    EXPECT_EQ(index.status, 1);
    EXPECT_EQ(index.err.rfind(c.err, 0), 0u) << index.err;
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"reads.fq.gz"});
  }
}

}  // namespace
}  // namespace seqseek::test
