// Plain gzip input: every kind indexes the decompressed text exactly as it indexes the plain text
// (the same index file, byte for byte, since the offsets are text positions), and the checkpoint
// index saved beside the input reads every entry back, across checkpoints and members. Narrow
// offsets and pipes are refused; damaged data, a stop and a name taken by another file leave no
// checkpoint index and nothing of the user's changed.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "entrymap/entrymap.hpp"
#include "hts/gzip_file.hpp"
#include "tests/entrymap/bgzf_fixture.hpp"
#include "tests/entrymap/entrymap_call.hpp"
#include "tests/hts/gzip_fixtures.hpp"

namespace seqseek::test {
namespace {

using gzip::Deflate;

std::set<std::string> filesIn(const std::string& path) {
  std::set<std::string> names;
  if (DIR* d = ::opendir(path.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
    ::closedir(d);
  }
  return names;
}

entrymap::IndexerArguments kindArgs(entrymap::Kind kind, bool keys = true) {
  entrymap::IndexerArguments a;
  a.kind = kind;
  a.writeKeys = keys;
  return a;
}

entrymap::IndexerArguments tableArgs(entrymap::Kind kind, bool contiguous) {
  entrymap::IndexerArguments a = kindArgs(kind);
  a.contiguous = contiguous;
  a.keyColumn = 1;
  a.commentPrefix = "#";
  return a;
}

entrymap::IndexerArguments flatArgs() {
  entrymap::IndexerArguments a = kindArgs(entrymap::Kind::kFlat);
  a.entryDelimiter = "//";
  a.keyMarker = "ID ";
  return a;
}

std::string fasta(int records) {
  std::string s;
  for (int i = 0; i < records; ++i) {
    s += ">chr" + std::to_string(i) + " d\n";
    for (int line = 0; line < i % 7; ++line) s += std::string(60, "ACGT"[(i + line) % 4]) + "\n";
    s += std::string(i % 50, 'C') + "\n";
  }
  return s;
}

std::string table(int rows) {
  std::string s = "# comment\n";
  for (int i = 0; i < rows; ++i)
    s += "x\tk" + std::to_string(i / 3) + "\t" + std::to_string(i * 7919 % 1000) + "\n";
  return s;
}

std::string flat(int records) {
  std::string s;
  for (int i = 0; i < records; ++i)
    s += "ID e" + std::to_string(i) + " x\nline " + std::to_string(i) + "\n" +
         (i % 5 == 0 ? "// ID after" + std::to_string(i) + " the delimiter\nmore\n" : "") + "//\n";
  return s;
}

struct KindCase {
  const char* name;
  entrymap::IndexerArguments args;
  std::string text;
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

std::vector<KindCase> kindCases() {
  const std::string longKey(std::size_t{3} << 19, 'k');  // past the line reader's head
  return {
      {"Fasta", kindArgs(entrymap::Kind::kFasta), fasta(400)},
      {"FastaNoKeys", kindArgs(entrymap::Kind::kFasta, false), fasta(400)},
      {"FastaKeyPastTheHead", kindArgs(entrymap::Kind::kFasta),
       fasta(30) + ">" + longKey + " d\nAC\n" + fasta(30)},
      {"Fastq", kindArgs(entrymap::Kind::kFastq), gzip::fastqText(150000, 3)},
      {"TablePairs", tableArgs(entrymap::Kind::kTable, false), table(3000)},
      {"MultiRowTable", tableArgs(entrymap::Kind::kMultiRowTable, false), table(3000)},
      {"Flat", flatArgs(), flat(800)},
      {"FlatDelimiterTextPastTheHead", flatArgs(),
       flat(20) + "ID long\n//" + std::string(std::size_t{3} << 19, ' ') + "ID e2\nx\n//\n"},
  };
}

// How the text is packed: into one member or several (with empty ones among them), in gzip's
// own blocks or in blocks of a few hundred bytes.
struct Packing {
  const char* name;
  std::vector<double> cuts;  // where members end, as shares of the text
  Deflate how;
};

const Packing kPackings[] = {
    {"OneMember", {}, {}},
    {"SmallBlocks", {}, {6, Z_DEFAULT_STRATEGY, 1}},
    {"MembersWithEmptyOnes", {0.0, 0.3, 0.3, 0.71}, {}},
};

std::string packed(const std::string& text, const Packing& p) {
  std::vector<std::size_t> lengths;
  std::size_t at = 0;
  for (double cut : p.cuts) {
    const auto end = static_cast<std::size_t>(cut * static_cast<double>(text.size()));
    lengths.push_back(end - at);
    at = end;
  }
  return gzip::gzipMembers(text, lengths, p.how);
}

// Raises nothing: the core's errors come back as the outcome.
std::string coreError(const std::function<void()>& f) {
  try {
    f();
  } catch (const CoreError& e) {
    return e.error().id;
  }
  return {};
}

class GzipKinds : public testing::TestWithParam<std::tuple<KindCase, Packing>> {};

TEST_P(GzipKinds, SameIndexAsThePlainTextAndEveryEntryReadBack) {
  const auto& [c, packing] = GetParam();
  TempDir dir;
  NoStop stop;
  entrymap::IndexerArguments plain = c.args;
  plain.inputPath = dir.write("in.txt", c.text);
  plain.indexPath = dir.file("in.txt.idx");
  entrymap::ScanCounts want;
  ASSERT_EQ(coreError([&] { want = entrymap::indexEntries(plain, stop); }), "");
  const IndexFile wantIndex = readIndex(plain.indexPath);

  for (const int threads : {1, 2}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    ScopedEnv env("ZUL_THREADS", std::to_string(threads));
    entrymap::IndexerArguments args = plain;
    args.inputPath = dir.write("in.txt.gz", packed(c.text, packing));
    args.indexPath = dir.file("in.txt.gz.idx");
    args.checkpointSpacing = 3000;
    ::unlink(hts::gzipIndexPath(args.inputPath).c_str());
    entrymap::ScanCounts got;
    ASSERT_EQ(coreError([&] { got = entrymap::indexEntries(args, stop); }), "");
    EXPECT_EQ(got.entryCount, want.entryCount);
    EXPECT_EQ(got.lineCount, want.lineCount);
    const IndexFile gotIndex = readIndex(args.indexPath);
    EXPECT_TRUE(gotIndex.bytes == wantIndex.bytes) << "the index differs from the plain text's";

    // The saved checkpoints serve as they are, and give every entry's bytes back, read from the
    // last to the first so that reads start at checkpoints all along the text.
    hts::GzipFile file(args.inputPath);
    EXPECT_FALSE(file.built());
    EXPECT_EQ(file.textLength(), c.text.size());
    const auto& v = gotIndex.offsets;
    const std::size_t step = gotIndex.contiguity == 1 ? 1 : 2;
    for (std::size_t k = (v.size() - 1) / step; k-- > 0;) {
      const std::size_t i = k * step;
      std::string bytes(v[i + 1] - v[i], '\0');
      ASSERT_EQ(file.readAt(v[i], reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()),
                bytes.size());
      ASSERT_TRUE(bytes == c.text.substr(v[i], v[i + 1] - v[i])) << "entry at " << v[i];
    }
    if (c.text.size() > 100000 && v.size() > 100) {
      EXPECT_GT(file.stats().starts, 1u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, GzipKinds,
                         testing::Combine(testing::ValuesIn(kindCases()),
                                          testing::ValuesIn(kPackings)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  std::get<1>(info.param).name;
                         });

// Through the module: wide offsets index plain gzip like the plain text, with its checkpoint
// index beside it; narrow offsets are refused before any file is made.
TEST(GzipModule, WideOffsetsIndexItNarrowOnesAreRefused) {
  TempDir dir;
  const std::string text = gzip::fastqText(40000, 5);
  IndexCall call;
  call.kind = "fastq";
  call.wide = 1;
  call.input = dir.write("in.fq", text);
  call.index = dir.file("in.fq.idx");
  ASSERT_TRUE(call.run().ok());
  const std::string want = readFile(call.index);

  call.input = dir.write("in.fq.gz", gzip::gzipMember(text));
  call.index = dir.file("in.fq.gz.idx");
  const Outcome out = call.run();
  ASSERT_TRUE(out.ok()) << out.identifier;
  EXPECT_TRUE(readFile(call.index) == want);
  EXPECT_TRUE(fileExists(call.input + ".gzx"));

  TempDir other;
  call.input = other.write("in.fq.gz", gzip::gzipMember(text));
  call.index = other.file("in.fq.gz.idx");
  call.wide = 0;
  const Outcome narrow = call.run();
  EXPECT_EQ(narrow.identifier, "zymbra:entrymap:CompressedNeedsWideOffsets");
  EXPECT_EQ(narrow.message, "Compressed input needs 8-byte offsets.");
  EXPECT_EQ(filesIn(other.path()), std::set<std::string>{"in.fq.gz"});
}

// A pipe has no positions: gzip through one is refused as before (no checkpoint index can serve
// it), BGZF too, and plain text is indexed as the file would be, its first bytes included.
TEST(GzipModule, PipesAreRefusedWhenCompressed) {
  const std::string text = ">a x\nACGT\n>b\nGG\n";
  TempDir files;
  const std::string bgzf = readFile(writeBgzf(files, "in.fa.gz", text));
  const struct {
    const char* name;
    std::string bytes;
    const char* id;
  } cases[] = {
      {"gzip", gzip::gzipMember(text), "zymbra:entrymap:NotBGZFCompressed"},
      {"bgzf", bgzf, "zymbra:entrymap:CannotReadInFile"},
      {"text", text, ""},
  };
  IndexCall fileCall;
  fileCall.wide = 1;
  fileCall.input = files.write("in.fa", text);
  fileCall.index = files.file("in.fa.idx");
  ASSERT_TRUE(fileCall.run().ok());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The bytes wait in the pipe, its writing end closed, so that the call reads them to the end.
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    UniqueFd readEnd(ends[0]);
    {
      UniqueFd writeEnd(ends[1]);
      ASSERT_EQ(::write(writeEnd.get(), c.bytes.data(), c.bytes.size()),
                static_cast<ssize_t>(c.bytes.size()));
    }
    TempDir dir;
    IndexCall call = fileCall;
    call.input = "/dev/fd/" + std::to_string(readEnd.get());
    call.index = dir.file("pipe.idx");
    const Outcome out = call.run();
    EXPECT_EQ(out.identifier, c.id);
    if (*c.id == 0) {
      EXPECT_TRUE(readFile(call.index) == readFile(fileCall.index));
    } else {
      EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{});
    }
    if (std::string(c.name) == "gzip") {
      EXPECT_EQ(out.message,
                "Input file is gzip-compressed but not BGZF: recompress it with bgzip.");
    }
  }
}

struct Damage {
  const char* name;
  std::string (*apply)(std::string bytes);
};

void PrintTo(const Damage& c, std::ostream* os) { *os << c.name; }

class GzipDamage : public testing::TestWithParam<std::tuple<Damage, int>> {};

// The read error, and the checkpoint index of the good file left as it was.
TEST_P(GzipDamage, RaisesTheReadErrorAndKeepsTheOldCheckpoints) {
  const auto& [damage, threads] = GetParam();
  ScopedEnv env("ZUL_THREADS", std::to_string(threads));
  TempDir dir;
  const std::string good =
      gzip::gzipMembers(gzip::fastqText(300000, 9), {100000}, {6, Z_DEFAULT_STRATEGY, 1});
  IndexCall call;
  call.kind = "fastq";
  call.wide = 1;
  call.input = dir.write("in.fq.gz", good);
  call.index = dir.file("in.idx");
  ASSERT_TRUE(call.run().ok());
  const std::string checkpoints = readFile(call.input + ".gzx");

  dir.write("in.fq.gz", damage.apply(good));
  const Outcome out = call.run();
  EXPECT_EQ(out.identifier, "zymbra:entrymap:CannotReadInFile");
  EXPECT_EQ(out.message, "Could not read input file.");
  EXPECT_TRUE(readFile(call.input + ".gzx") == checkpoints);
  EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"in.fq.gz", "in.fq.gz.gzx", "in.idx"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GzipDamage,
    testing::Combine(
        testing::Values(
            Damage{"CutInsideAMember", [](std::string b) { return b.substr(0, b.size() / 2); }},
            Damage{"CutInTheTrailer", [](std::string b) { return b.substr(0, b.size() - 3); }},
            Damage{"FlippedDataByte",
                   [](std::string b) {
                     b[b.size() / 2] ^= 0x55;
                     return b;
                   }},
            Damage{"GarbageAfterTheLastMember", [](std::string b) { return b + "garbage"; }}),
        testing::Values(1, 4)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "Threads" +
             std::to_string(std::get<1>(info.param));
    });

// A stop before the first entry and in the middle: no checkpoint index, no temporary file.
TEST(GzipModule, AStopLeavesNoCheckpointIndex) {
  for (const char* after : {"1", "500"}) {
    SCOPED_TRACE(after);
    TempDir dir;
    IndexCall call;
    call.kind = "fastq";
    call.wide = 1;
    call.input = dir.write("in.fq.gz", gzip::gzipMember(gzip::fastqText(200000, 4)));
    call.index = dir.file("in.idx");
    ScopedEnv stop("ZUL_INTERRUPT_AFTER", after);
    const Outcome out = call.run();
    EXPECT_EQ(out.identifier, "zymbra:entrymap:IterruptedByUser");
    EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"in.fq.gz", "in.idx"}));
  }
}

// A file of the user's where the checkpoint index would go is never replaced, even when it is
// the entry index itself: the call succeeds and both keep their bytes.
TEST(GzipModule, NeverReplacesAnotherFileAtTheCheckpointName) {
  TempDir dir;
  const std::string text = fasta(50);
  IndexCall call;
  call.wide = 1;
  call.input = dir.write("in.fa", text);
  call.index = dir.file("plain.idx");
  ASSERT_TRUE(call.run().ok());
  call.input = dir.write("in.fa.gz", gzip::gzipMember(text));

  dir.write("in.fa.gz.gzx", "notes of the user's\n");
  call.index = dir.file("in.idx");
  EXPECT_TRUE(call.run().ok());
  EXPECT_EQ(readFile(dir.file("in.fa.gz.gzx")), "notes of the user's\n");

  call.index = dir.file("in.fa.gz.gzx");
  EXPECT_TRUE(call.run().ok());
  EXPECT_TRUE(readFile(call.index) == readFile(dir.file("plain.idx")));
}

}  // namespace
}  // namespace seqseek::test
