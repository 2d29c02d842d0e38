// A BAI that does not belong to its BAM: refused before htslib reads it when its structure does
// not fit its own size or the BAM (the reference count, counts that overrun the file, offsets
// past the BAM's end), and refused after a fetch of a whole reference when what was read
// disagrees with what the BAI says of the reference; never a crash, never a short answer given
// as complete. And a warning on the console when the BAI is older than the BAM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "alignport/hts/bam.hpp"
#include "tests/alignport/fixtures.hpp"
#include "tests/support/call.hpp"

namespace seqseek::test::alignport {
namespace {

namespace hts = seqseek::hts;

std::string records(const std::string& references, int count) {
  std::string sam = "@HD\tVN:1.6\tSO:coordinate\n" + references;
  for (int i = 0; i < count; ++i)
    sam += "r" + std::to_string(i) + "\t0\tchr1\t" + std::to_string(1 + 7 * i) +
           "\t30\t20M\t*\t0\t0\tACGTACGTACGTACGTACGT\tIIIIIIIIIIIIIIIIIIII\n";
  return sam;
}

const std::string kOneReference = "@SQ\tSN:chr1\tLN:100000\n";
const std::string kTwoReferences = kOneReference + "@SQ\tSN:chr2\tLN:100000\n";
const std::string kThreeReferences = kTwoReferences + "@SQ\tSN:chr3\tLN:100000\n";

// Sorted records over the references of `header`: perReference[k] records on reference k, those
// of one file alike record for record (so that a file with fewer records is the start of one
// with more), then `unplaced` records without a reference.
std::string sortedSam(const std::string& header, const std::vector<int>& perReference,
                      int unplaced = 0) {
  std::string sam = "@HD\tVN:1.6\tSO:coordinate\n" + header;
  for (std::size_t ref = 0; ref < perReference.size(); ++ref) {
    for (int i = 0; i < perReference[ref]; ++i)
      sam += "q" + std::to_string(ref) + "_" + std::to_string(i) + "\t" + (i % 5 ? "0" : "4") +
             "\tchr" + std::to_string(ref + 1) + "\t" + std::to_string(1 + 9 * i) +
             "\t30\t20M\t*\t0\t0\tACGTACGTACGTACGTACGT\tIIIIIIIIIIIIIIIIIIII\n";
  }
  for (int i = 0; i < unplaced; ++i)
    sam += "u" + std::to_string(i) + "\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\tIIII\n";
  return sam;
}

Outcome starts(const std::string& bam, const std::string& bai, int reference = 0) {
  return callAlignport(1, str("getstartsinref"), str(bam), str(bai), num(reference));
}

// Where the fields of a BAI lie, read from its bytes: each reference's bins (the offset of the
// bin number, its chunk count) and linear index, and the end of the last reference.
struct BaiLayout {
  struct Bin {
    std::size_t at;
    std::uint32_t number;
    std::uint32_t chunks;
  };
  struct Reference {
    std::size_t at;  // of the bin count
    std::vector<Bin> bins;
    std::size_t intervalsAt;  // of the interval count
    std::uint32_t intervals;
  };
  std::vector<Reference> references;
  std::size_t end = 0;
};

std::uint64_t numberAt(const std::string& b, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int k = bytes - 1; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(b[at + k]);
  return v;
}
std::uint32_t u32At(const std::string& b, std::size_t at) {
  return static_cast<std::uint32_t>(numberAt(b, at, 4));
}
std::uint64_t u64At(const std::string& b, std::size_t at) { return numberAt(b, at, 8); }
void setU32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<char>(v >> (8 * k));
}
void setU64(std::string& b, std::size_t at, std::uint64_t v) {
  for (int k = 0; k < 8; ++k) b[at + k] = static_cast<char>(v >> (8 * k));
}

BaiLayout layoutOf(const std::string& bai) {
  BaiLayout layout;
  std::size_t at = 8;
  for (std::uint32_t r = u32At(bai, 4); r > 0; --r) {
    BaiLayout::Reference ref{at, {}, 0, 0};
    std::uint32_t bins = u32At(bai, at);
    at += 4;
    for (; bins > 0; --bins) {
      ref.bins.push_back({at, u32At(bai, at), u32At(bai, at + 4)});
      at += 8 + 16 * std::size_t{ref.bins.back().chunks};
    }
    ref.intervalsAt = at;
    ref.intervals = u32At(bai, at);
    at += 4 + 8 * std::size_t{ref.intervals};
    layout.references.push_back(ref);
  }
  layout.end = at;
  return layout;
}

// The pseudo-bin of reference r, and a bin of it that holds records.
const BaiLayout::Bin& pseudoBin(const BaiLayout& l, int r) {
  for (const BaiLayout::Bin& b : l.references[r].bins)
    if (b.number == 37450) return b;
  ADD_FAILURE() << "no pseudo-bin";
  return l.references[r].bins.front();
}
const BaiLayout::Bin& realBin(const BaiLayout& l, int r) {
  for (const BaiLayout::Bin& b : l.references[r].bins)
    if (b.number != 37450) return b;
  ADD_FAILURE() << "no bin";
  return l.references[r].bins.front();
}

// The files of the cases, made once: `bam` (records on chr1 and chr2, unplaced records after
// them) and BAMs whose BAIs do not belong to it.
struct Files {
  TempDir dir;
  std::string bam;           // 60 on chr1, 40 on chr2, 3 unplaced
  std::string shorter;       // the same header, the first 30 and 20 of those records
  std::string longer;        // the same header, 90 and 60 records
  std::string large;         // the same header, 9000 records on chr1: many compressed blocks
  std::string withoutChr2;   // the same header, the 60 records of chr1 only
  std::string oneReference;  // chr1 alone, 60 records
  std::string threeReferences;
  std::uint64_t bamSize = 0;
};

const Files& files() {
  static const Files* f = [] {
    auto* x = new Files;
    x->bam = makeBam(x->dir, "bam", sortedSam(kTwoReferences, {60, 40}, 3));
    x->shorter = makeBam(x->dir, "shorter", sortedSam(kTwoReferences, {30, 20}));
    x->longer = makeBam(x->dir, "longer", sortedSam(kTwoReferences, {90, 60}, 3));
    x->large = makeBam(x->dir, "large", sortedSam(kTwoReferences, {9000}));
    x->withoutChr2 = makeBam(x->dir, "without_chr2", sortedSam(kTwoReferences, {60}, 3));
    x->oneReference = makeBam(x->dir, "one", sortedSam(kOneReference, {60}));
    x->threeReferences = makeBam(x->dir, "three", sortedSam(kThreeReferences, {60, 40, 5}));
    x->bamSize = fileSize(x->bam);
    return x;
  }();
  return *f;
}

constexpr const char* kCorrupted = "zymbra:alignport:CorruptedBAMFile";
constexpr const char* kMismatch = "BAI index does not match the BAM file.";
constexpr const char* kPastEnd =
    "BAM file ends before its BAI index does: the BAM was cut or the BAI is another file's.";
constexpr const char* kMissing = "zymbra:alignport:BAMIndexMissing";
constexpr const char* kUnusable = "BAM indexing file (BAI) is not available or is corrupt.";

// A BAI for `bam`: the bytes of another file's BAI, or of its own changed.
struct PairCase {
  const char* name;
  std::function<std::string(const Files&)> bai;  // the BAI's bytes
  int reference;                                 // the one each service reads whole
  const char* identifier;
  const char* message;
};

void PrintTo(const PairCase& c, std::ostream* os) { *os << c.name; }

// The file's own BAI, changed by edit(bytes, layout).
std::function<std::string(const Files&)> own(
    std::function<void(std::string&, const BaiLayout&, const Files&)> edit) {
  return [edit](const Files& f) {
    std::string b = readFile(baiOf(f.bam));
    edit(b, layoutOf(b), f);
    return b;
  };
}
std::function<std::string(const Files&)> baiOfFile(std::string Files::*bam) {
  return [bam](const Files& f) { return readFile(baiOf(f.*bam)); };
}

const PairCase kPairs[] = {
    // Another BAM's BAI with fewer, as many and more references.
    {"AnotherBamsWithFewerReferences", baiOfFile(&Files::oneReference), 0, kCorrupted, kMismatch},
    {"AnotherBamsWithMoreReferences", baiOfFile(&Files::threeReferences), 0, kCorrupted, kMismatch},
    {"AnotherBamsThatStopsShort", baiOfFile(&Files::shorter), 0, kCorrupted, kMismatch},
    {"AnotherBamsThatStopsShortOnChr2", baiOfFile(&Files::shorter), 1, kCorrupted, kMismatch},
    {"AnotherBamsWithoutRecordsOfChr2", baiOfFile(&Files::withoutChr2), 1, kCorrupted, kMismatch},
    {"AnotherBamsWithMoreRecords", baiOfFile(&Files::longer), 0, kCorrupted, kMismatch},
    {"AnotherBamsThatRunsPastTheEnd", baiOfFile(&Files::large), 0, kCorrupted, kPastEnd},
    // Its own, with the reference count changed.
    {"ReferenceCountZero", own([](std::string& b, auto&, auto&) { setU32(b, 4, 0); }), 0,
     kCorrupted, kMismatch},
    {"ReferenceCountOneMore", own([](std::string& b, auto&, auto&) { setU32(b, 4, 3); }), 0,
     kCorrupted, kMismatch},
    {"ReferenceCountNegative", own([](std::string& b, auto&, auto&) { setU32(b, 4, ~0u); }), 0,
     kCorrupted, kMismatch},
    // Its own, with the counts of the pseudo-bin changed (mapped, then placed unmapped).
    {"MappedCountOneMore", own([](std::string& b, const BaiLayout& l, auto&) {
       const std::size_t at = pseudoBin(l, 0).at + 8 + 16;
       setU64(b, at, u64At(b, at) + 1);
     }),
     0, kCorrupted, kMismatch},
    {"UnmappedCountOneLess", own([](std::string& b, const BaiLayout& l, auto&) {
       const std::size_t at = pseudoBin(l, 1).at + 8 + 24;
       setU64(b, at, u64At(b, at) - 1);
     }),
     1, kCorrupted, kMismatch},
    // Its own, with offsets changed: past the end of the BAM, or ending the records too soon.
    {"ChunkEndPastTheEnd", own([](std::string& b, const BaiLayout& l, const Files& f) {
       setU64(b, realBin(l, 0).at + 8 + 8, (f.bamSize + 1) << 16);
     }),
     0, kCorrupted, kPastEnd},
    {"ChunkBeginAtTheEnd", own([](std::string& b, const BaiLayout& l, const Files& f) {
       setU64(b, realBin(l, 1).at + 8, f.bamSize << 16);
       setU64(b, realBin(l, 1).at + 16, f.bamSize << 16);
     }),
     0, kCorrupted, kPastEnd},
    {"LinearOffsetPastTheEnd", own([](std::string& b, const BaiLayout& l, const Files& f) {
       setU64(b, l.references[0].intervalsAt + 4, f.bamSize << 16 | 5);
     }),
     0, kCorrupted, kPastEnd},
    {"RecordsEndAtTheirFirst", own([](std::string& b, const BaiLayout& l, auto&) {
       const std::size_t at = pseudoBin(l, 0).at + 8;
       b.replace(at + 8, 8, b.substr(at, 8));
     }),
     0, kCorrupted, kMismatch},
    // Its own, with a structure that does not fit its size.
    {"CutAfterTheReferenceCount",
     [](const Files& f) { return readFile(baiOf(f.bam)).substr(0, 8); }, 0, kMissing, kUnusable},
    {"CutInsideAChunkList",
     own([](std::string& b, const BaiLayout& l, auto&) { b.resize(realBin(l, 1).at + 20); }), 0,
     kMissing, kUnusable},
    {"CutInsideTheLinearIndex", own([](std::string& b, const BaiLayout& l, auto&) {
       b.resize(l.references[1].intervalsAt + 9);
     }),
     0, kMissing, kUnusable},
    {"CutInsideTheUnplacedCount",
     own([](std::string& b, const BaiLayout& l, auto&) { b.resize(l.end + 3); }), 0, kMissing,
     kUnusable},
    {"BytesAfterTheUnplacedCount", own([](std::string& b, auto&, auto&) { b += "more"; }), 0,
     kMissing, kUnusable},
    {"BinCountPastTheEnd",
     own([](std::string& b, const BaiLayout& l, auto&) { setU32(b, l.references[1].at, 9000); }), 0,
     kMissing, kUnusable},
    {"BinCountNegative",
     own([](std::string& b, const BaiLayout& l, auto&) { setU32(b, l.references[0].at, ~0u); }), 0,
     kMissing, kUnusable},
    {"ChunkCountPastTheEnd", own([](std::string& b, const BaiLayout& l, auto&) {
       setU32(b, realBin(l, 0).at + 4, 1u << 20);
     }),
     0, kMissing, kUnusable},
    {"IntervalCountPastTheEnd", own([](std::string& b, const BaiLayout& l, auto&) {
       setU32(b, l.references[0].intervalsAt, 1u << 24);
     }),
     0, kMissing, kUnusable},
    {"PseudoBinOfOneChunk", own([](std::string& b, const BaiLayout& l, auto&) {
       const BaiLayout::Bin& p = pseudoBin(l, 0);
       setU32(b, p.at + 4, 1);
       b.erase(p.at + 8 + 16, 16);
     }),
     0, kMissing, kUnusable},
    {"BinNumberPastThePseudoBin",
     own([](std::string& b, const BaiLayout& l, auto&) { setU32(b, realBin(l, 0).at, 37451); }), 0,
     kMissing, kUnusable},
    {"ChunkEndingBeforeItBegins", own([](std::string& b, const BaiLayout& l, auto&) {
       const std::size_t at = realBin(l, 0).at + 8;
       setU64(b, at + 8, 0);
     }),
     0, kMissing, kUnusable},
    {"PseudoBinTwice", own([](std::string& b, const BaiLayout& l, auto&) {
       setU32(b, realBin(l, 0).at, 37450);
       setU32(b, realBin(l, 0).at + 4, 2);
     }),
     0, kMissing, kUnusable},
};

class IndexMatchPairs : public testing::TestWithParam<PairCase> {};

// Every service that reads a whole reference through the BAI refuses the pair alike.
TEST_P(IndexMatchPairs, EveryWholeReferenceServiceRefusesThePair) {
  const PairCase& c = GetParam();
  const Files& f = files();
  TempDir dir;
  const std::string bai = dir.write("pair.bai", c.bai(f));
  const std::string name = c.reference == 0 ? "chr1" : "chr2";
  const std::string out = dir.file("out.sam");
  struct Called {
    const char* service;
    Outcome outcome;
  };
  const Called calls[] = {
      {"getstartsinref", starts(f.bam, bai, c.reference)},
      {"writesambyregion", callAlignport(0, str("writesambyregion"), str(f.bam), str(bai), str(out),
                                         str(name), num(0), num(0))},
      {"dumpinfobyregion",
       callAlignport(0, str("dumpinfobyregion"), str(f.bam), str(bai), str(name))},
      {"dumpinfoinrefbyindex", callAlignport(0, str("dumpinfoinrefbyindex"), str(f.bam), str(bai),
                                             num(c.reference), num(1), num(1))},
  };
  for (const Called& call : calls) {
    EXPECT_EQ(call.outcome.identifier, c.identifier) << call.service;
    EXPECT_EQ(call.outcome.message, c.message) << call.service;
  }
}

INSTANTIATE_TEST_SUITE_P(IndexMatchTest, IndexMatchPairs, testing::ValuesIn(kPairs),
                         [](const auto& info) { return std::string(info.param.name); });

// The 1-based positions of the records samtools gives for a region.
std::vector<std::uint32_t> samtoolsStarts(const std::string& bam, const std::string& region) {
  std::vector<std::uint32_t> starts;
  const std::string text = samtoolsView(bam, region);
  for (std::size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
    std::size_t field = at;
    for (int k = 0; k < 3; ++k) field = text.find('\t', field) + 1;
    starts.push_back(static_cast<std::uint32_t>(std::stoul(text.substr(field))));
  }
  return starts;
}

// The file's own BAI, ours or samtools', answers each reference as samtools does.
TEST(IndexMatchTest, TheFilesOwnIndexStillAnswers) {
  const Files& f = files();
  const std::string peerBai = f.dir.file("peer.bai");
  ASSERT_EQ(run(shell({"samtools", "index", "-b", f.bam, peerBai})), 0);
  for (const std::string& bai : {baiOf(f.bam), peerBai}) {
    for (int ref : {0, 1}) {
      Outcome o = starts(f.bam, bai, ref);
      ASSERT_TRUE(o.ok()) << o.identifier << " " << o.message;
      EXPECT_EQ(values<std::uint32_t>(o.out(0)), samtoolsStarts(f.bam, ref == 0 ? "chr1" : "chr2"))
          << bai << " " << ref;
    }
  }
}

// A region, not the whole reference, read through another BAM's BAI that holds no records of
// the reference, or that ends the reference's records short of the region or inside it: the
// record past where that BAI ends the records shows it is not the file's.
TEST(IndexMatchTest, ARegionThroughAnotherBamsIndexIsRefused) {
  const Files& f = files();
  struct Case {
    std::string bai;
    const char* region;
  };
  const Case cases[] = {
      {baiOf(f.withoutChr2), "chr2:1-100"},
      {baiOf(f.shorter), "chr1:400-500"},  // past its 30 records of chr1
      {baiOf(f.shorter), "chr1:1-100"},    // records both files hold
  };
  TempDir dir;
  for (const Case& c : cases) {
    Outcome write = callAlignport(0, str("writesambyregion"), str(f.bam), str(c.bai),
                                  str(dir.file("out.sam")), str(c.region), num(0), num(0));
    Outcome dump = callAlignport(0, str("dumpinfobyregion"), str(f.bam), str(c.bai), str(c.region));
    for (const Outcome* o : {&write, &dump}) {
      EXPECT_EQ(o->identifier, kCorrupted) << c.bai << " " << c.region;
      EXPECT_EQ(o->message, kMismatch) << c.bai << " " << c.region;
    }
  }
}

// A file without its end-of-file block, whose last records end where the file does: its BAI
// still matches.
TEST(IndexMatchTest, AFileWithoutItsEndOfFileBlockStillMatches) {
  TempDir dir;
  const std::string bam = makeBam(dir, "no_eof", sortedSam(kTwoReferences, {60, 40}));
  std::filesystem::resize_file(bam, fileSize(bam) - 28);
  for (int ref : {0, 1}) {
    Outcome o = starts(bam, baiOf(bam), ref);
    ASSERT_TRUE(o.ok()) << o.identifier << " " << o.message;
    EXPECT_EQ(kvGetNumberOfElements(o.out(0)), ref == 0 ? 60u : 40u);
  }
}

// A BAM record placed on a reference without a position (reference 0, position -1: SAM text
// cannot say so) is counted by the BAI but overlaps no region: the BAI still matches, and the
// starts are those samtools gives.
TEST(IndexMatchTest, ARecordWithoutAPositionOnAReferenceStillMatches) {
  TempDir dir;
  const std::string sam = records(kOneReference, 6);
  const std::string bam = dir.file("position0.bam");
  {
    hts::SamFile in(hts::samopen(dir.write("position0.sam", sam).c_str(), "r", nullptr));
    hts::SamFile out(hts::samopen(bam.c_str(), "wb", in->header));
    hts::Bam1 record = hts::newRecord();
    for (int k = 0; hts::samread(in.get(), record.get()) >= 0; ++k) {
      if (k == 0) {
        record->core.pos = -1;
        record->core.flag = 4;
      }
      ASSERT_GE(hts::samwrite(out.get(), record.get()), 0);
    }
    ASSERT_EQ(hts::samclose(out.release()), 0);
  }
  ASSERT_TRUE(callAlignport(0, str("indexbamfile"), str(bam), str(baiOf(bam))).ok());
  Outcome o = starts(bam, baiOf(bam));
  ASSERT_TRUE(o.ok()) << o.identifier << " " << o.message;
  EXPECT_EQ(values<std::uint32_t>(o.out(0)), samtoolsStarts(bam, "chr1"));
  EXPECT_EQ(kvGetNumberOfElements(o.out(0)), 5u);
}

void setModified(const std::string& path, long seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

TEST(IndexMatchTest, AnIndexOlderThanItsBamIsWarnedOf) {
  TempDir dir;
  const std::string bam = makeBam(dir, "stale", records(kOneReference, 20));
  const std::string bai = baiOf(bam);
  setModified(bam, 2000000000);
  setModified(bai, 1999999999);
  const std::string warning = "Warning: BAI index " + bai + " is older than BAM file " + bam +
                              ": rebuild it with indexbamfile.\n";
  Outcome o = starts(bam, bai);
  ASSERT_TRUE(o.ok()) << o.identifier << " " << o.message;
  EXPECT_EQ(o.console, warning);
  Outcome dump = callAlignport(0, str("dumpinfobyregion"), str(bam), str(bai), str("chr1:1-10"));
  EXPECT_EQ(dump.console.rfind(warning, 0), 0u) << dump.console;
  // Indexed after the BAM was written, or in the same instant: no warning.
  for (long bamTime : {1999999998L, 1999999999L}) {
    setModified(bam, bamTime);
    Outcome fresh = starts(bam, bai);
    ASSERT_TRUE(fresh.ok()) << fresh.identifier;
    EXPECT_EQ(fresh.console, "") << bamTime;
  }
}

}  // namespace
}  // namespace seqseek::test::alignport
