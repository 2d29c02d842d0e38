// BGZF input: every kind indexes the decompressed text exactly as it indexes the plain text,
// with virtual offsets that bgzf_seek takes back to each entry; the refusals come before any
// index file exists; damaged files raise the read error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/entrymap/bgzf_fixture.hpp"
#include "tests/entrymap/entrymap_call.hpp"

// htslib 1.16's threaded reader drops one small result record when a block fails to decode.
// The leak checker is told of that here alone, where damaged blocks are read on purpose; a
// handle the module left open would still show, as an open descriptor, in the call's check.
extern "C" const char* __lsan_default_suppressions() { return "leak:libhts.so.3\n"; }

namespace seqseek::test {
namespace {

struct BgzfCase {
  const char* name;
  IndexCall call;  // input, index and width are set by the test
  std::string text;
};

void PrintTo(const BgzfCase& c, std::ostream* os) { *os << c.name; }

IndexCall kindCall(const char* kind, double keys, double contiguous = 0) {
  IndexCall c;
  c.kind = kind;
  c.keys = keys;
  c.contiguous = contiguous;
  return c;
}

IndexCall tableCall(const char* kind, double contiguous) {
  IndexCall c = kindCall(kind, 1, contiguous);
  c.keyColumn = 1;
  c.commentPrefix = "#";
  return c;
}

IndexCall flatCall(double keys) {
  IndexCall c = kindCall("flat", keys);
  c.entryDelimiter = "//";
  c.keyMarker = "ID ";
  return c;
}

std::string fastq(int records) {
  std::string s;
  for (int i = 0; i < records; ++i) {
    const std::string seq(40 + i % 13, "ACGT"[i % 4]);
    s += "@read" + std::to_string(i) + " x\n" + seq + "\n+\n" + std::string(seq.size(), 'I') + "\n";
  }
  return s;
}

std::string fasta(int records) {
  std::string s;
  for (int i = 0; i < records; ++i)
    s += ">chr" + std::to_string(i) + " d\n" + std::string(70, 'A') + "\n" + std::string(i, 'C') +
         "\n";
  return s;
}

std::string table(int rows) {
  std::string s = "# comment\n";
  for (int i = 0; i < rows; ++i)
    s += "x\tk" + std::to_string(i / 3) + "\t" + std::to_string(i) + "\n";
  return s;
}

std::vector<BgzfCase> cases() {
  const std::string longKey(std::size_t{3} << 19, 'k');  // past the line reader's head
  return {
      {"FastaKeys", kindCall("fasta", 1), fasta(60)},
      {"FastaNoKeys", kindCall("fasta", 0), fasta(60)},
      {"FastaLastLineWithoutNewline", kindCall("fasta", 1), ">a\nAC\n>b\nGG"},
      {"FastaKeyPastTheHead", kindCall("fasta", 1), ">" + longKey + " d\nAC\n>b\nA\n"},
      {"FastqKeys", kindCall("fastq", 1), fastq(80)},
      {"FastqLargeAcrossFullBlocks", kindCall("fastq", 1), fastq(6000)},
      {"TablePairs", tableCall("table", 0), table(90)},
      {"TableBoundaries", tableCall("table", 1), table(90)},
      {"MultiRowTablePairs", tableCall("mrtab", 0), table(90)},
      {"FlatKeys", flatCall(1),
       "ID e1 x\nline\n//\nID e2\n// ID e3 after the delimiter\nmore\n//\n\nID e4\nz\n"},
      {"FlatDelimiterTextPastTheHead", flatCall(1),
       "ID e1\n//" + std::string(std::size_t{3} << 19, ' ') + "ID e2\nx\n//\n"},
      {"FlatNoKeys", flatCall(0), "a\nb\n//\nc\n//\nd\ne\nf\n//\n"},
  };
}

// The entries of an index as [start, end) pairs of its offsets, in either layout.
std::vector<std::pair<std::uint64_t, std::uint64_t>> entries(const IndexFile& f) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> v;
  if (f.contiguity == 1) {
    for (std::size_t i = 0; i + 1 < f.offsets.size(); ++i)
      v.emplace_back(f.offsets[i], f.offsets[i + 1]);
  } else {
    for (std::size_t i = 0; i + 1 < f.offsets.size(); i += 2)
      v.emplace_back(f.offsets[i], f.offsets[i + 1]);
  }
  return v;
}

class BgzfIndex : public testing::TestWithParam<BgzfCase> {};

TEST_P(BgzfIndex, SameEntriesAsThePlainTextAtVirtualOffsets) {
  const BgzfCase& c = GetParam();
  TempDir dir;
  IndexCall plain = c.call;
  plain.wide = 1;
  plain.input = dir.write("in.txt", c.text);
  plain.index = dir.file("in.txt.idx");
  const Outcome plainOut = plain.run();
  ASSERT_TRUE(plainOut.ok()) << plainOut.identifier;
  const IndexFile want = readIndex(plain.index);
  const auto wantEntries = entries(want);

  // The same text as two BGZF files joined (an end-of-file block in the middle), each in
  // blocks of 50 bytes.
  const std::size_t half = c.text.size() / 2;
  const std::string joined = readFile(writeBgzf(dir, "a.gz", c.text.substr(0, half), 50)) +
                             readFile(writeBgzf(dir, "b.gz", c.text.substr(half), 50));

  // Full blocks, and blocks small enough to cut lines, keys and delimiters everywhere.
  for (std::size_t blockSize :
       {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{100}, std::size_t{50}}) {
    // Tiny blocks over a large text only repeat what the small texts show, at great cost.
    if (blockSize == 1 && c.text.size() > 5000) continue;
    if (blockSize == 7 && c.text.size() > 200000) continue;
    const bool join = blockSize == 50;
    SCOPED_TRACE(join ? std::string("two files joined")
                      : "block size " + std::to_string(blockSize));
    IndexCall packed = plain;
    packed.input =
        join ? dir.write("in.txt.gz", joined) : writeBgzf(dir, "in.txt.gz", c.text, blockSize);
    packed.index = dir.file("in.txt.gz.idx");
    const Outcome out = packed.run();
    ASSERT_TRUE(out.ok()) << out.identifier << ": " << out.message;
    EXPECT_EQ(scalar(out.out(0)), scalar(plainOut.out(0)));
    EXPECT_EQ(scalar(out.out(1)), scalar(plainOut.out(1)));
    const IndexFile got = readIndex(packed.index);
    EXPECT_EQ(got.bytes.substr(0, 512), want.bytes.substr(0, 512));
    EXPECT_EQ(got.keys, want.keys);
    ASSERT_EQ(got.offsets.size(), want.offsets.size());
    const auto gotEntries = entries(got);
    for (std::size_t i = 0; i < gotEntries.size(); ++i) {
      const auto [from, to] = wantEntries[i];
      const BgzfPiece piece =
          readBgzf(packed.input, gotEntries[i].first, static_cast<std::size_t>(to - from));
      ASSERT_EQ(piece.bytes, c.text.substr(from, to - from)) << "entry " << i;
      EXPECT_EQ(piece.tellAfter, static_cast<std::int64_t>(gotEntries[i].second)) << "entry " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, BgzfIndex, testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BgzfIndex, EmptyStreamHasNoEntries) {
  TempDir dir;
  IndexCall call = kindCall("fasta", 1);
  call.wide = 1;
  call.input = writeBgzf(dir, "empty.fa.gz", "");
  call.index = dir.file("empty.idx");
  const Outcome out = call.run();
  ASSERT_TRUE(out.ok()) << out.identifier;
  EXPECT_EQ(scalar(out.out(0)), 0);
  const IndexFile f = readIndex(call.index);
  EXPECT_TRUE(f.keys.empty());
  EXPECT_EQ(f.offsets, std::vector<std::uint64_t>{0});
}

struct Refusal {
  const char* name;
  bool bgzf;  // else gzip
  double wide;
  const char* id;
  const char* message;
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class BgzfRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(BgzfRefusal, RaisedBeforeTheIndexFileExists) {
  const Refusal& c = GetParam();
  TempDir dir;
  const std::string text = fasta(5);
  IndexCall call = kindCall("fasta", 1);
  call.wide = c.wide;
  if (c.bgzf) {
    call.input = writeBgzf(dir, "in.fa.gz", text);
  } else {
    dir.write("in.fa", text);
    ASSERT_EQ(run("gzip -n " + dir.file("in.fa")), 0);
    call.input = dir.file("in.fa.gz");
  }
  const std::string before = readFile(call.input);
  call.index = dir.file("in.idx");
  const Outcome out = call.run();
  EXPECT_EQ(out.identifier, c.id);
  EXPECT_EQ(out.message, c.message);
  EXPECT_FALSE(fileExists(call.index));
  EXPECT_EQ(readFile(call.input), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BgzfRefusal,
    testing::Values(Refusal{"BgzfNarrow", true, 0, "zymbra:entrymap:CompressedNeedsWideOffsets",
                            "Compressed input needs 8-byte offsets."},
                    Refusal{"GzipNarrow", false, 0, "zymbra:entrymap:CompressedNeedsWideOffsets",
                            "Compressed input needs 8-byte offsets."}),
    [](const auto& info) { return std::string(info.param.name); });

struct Damage {
  const char* name;
  // Turns the bytes of a good file into the damaged ones.
  std::string (*apply)(std::string bytes);
};

void PrintTo(const Damage& c, std::ostream* os) { *os << c.name; }

class BgzfDamage : public testing::TestWithParam<std::tuple<Damage, int>> {};

TEST_P(BgzfDamage, RaisesTheReadError) {
  const auto& [damage, threads] = GetParam();
  ScopedEnv env("ZUL_THREADS", std::to_string(threads));
  TempDir dir;
  const std::string good = readFile(writeBgzf(dir, "good.gz", fastq(3000), 4000));
  IndexCall call = kindCall("fastq", 1);
  call.wide = 1;
  call.input = dir.write("bad.fq.gz", damage.apply(good));
  call.index = dir.file("bad.idx");
  const Outcome out = call.run();
  EXPECT_EQ(out.identifier, "zymbra:entrymap:CannotReadInFile");
  EXPECT_EQ(out.message, "Could not read input file.");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BgzfDamage,
    testing::Combine(
        testing::Values(
            Damage{"CutInsideABlock", [](std::string b) { return b.substr(0, b.size() / 2); }},
            // Whole blocks, but without the end-of-file block: nothing says the text is whole.
            Damage{"CutAtABlockBoundary", [](std::string b) { return b.substr(0, b.size() - 28); }},
            Damage{"FlippedDataByte",
                   [](std::string b) {
                     b[b.size() / 2] ^= 0x55;
                     return b;
                   }},
            Damage{"GzipMemberAmongBlocks",
                   [](std::string b) {
                     // A member with no extra field: gzip's own header for an empty text.
                     const std::string gzip(
                         "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x03\x00"
                         "\x00\x00\x00\x00\x00\x00\x00\x00",
                         20);
                     return b.insert(b.size() - 28, gzip);
                   }}),
        testing::Values(1, 4)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "Threads" +
             std::to_string(std::get<1>(info.param));
    });

}  // namespace
}  // namespace seqseek::test
