// The services on a CSI and on a CRAM file with its CRAI: every service that reads an index
// answers through a CSI (samtools index -c) and through a CRAM file and its CRAI (samtools view
// -C, samtools index) as through the BAM file and its BAI; the file services read CRAM; the
// index build writes a CRAI, a CSI when its name asks for one or positions pass 2^29; damaged
// or foreign CSI and CRAI files are refused.
#include <gtest/gtest.h>

#include <cstdlib>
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

// A sorted file of two references, with records overlapping each other and unplaced ones.
std::string sortedSam() {
  std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:5000\n@SQ\tSN:chr2\tLN:3000\n";
  for (int i = 0; i < 40; ++i)
    sam += "a" + std::to_string(i) + "\t" + (i % 3 ? "0" : "16") + "\tchr1\t" +
           std::to_string(1 + 61 * i) + "\t" + std::to_string(i) + "\t8M2D12M\t*\t0\t0\t" +
           "ACGTTGCAACGGTACCATGA\tIIIIIIIIIIIIIIIIIIII\n";
  for (int i = 0; i < 25; ++i)
    sam += "b" + std::to_string(i) + "\t0\tchr2\t" + std::to_string(1 + 97 * i) +
           "\t60\t20M\t*\t0\t0\tTTGCAACGGTACCATGAACG\t*\n";
  sam += "u0\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\tIIII\n";
  return sam;
}

// The files: a BAM with its BAI and its CSI (by samtools), the FASTA it is stored against, and
// the CRAM made from the BAM with its CRAI. REF_PATH names a folder that holds nothing, so
// htslib looks nowhere but the file system.
struct Files {
  TempDir dir;
  std::string bam, bai, csi, fasta, cram, crai;
};

const Files& files() {
  static const Files* f = [] {
    ::setenv("REF_PATH", "/nonexistent/%s", 1);
    auto* x = new Files;
    std::string fasta;
    std::uint32_t state = 3;
    for (auto [name, length] : {std::pair{"chr1", 5000}, std::pair{"chr2", 3000}}) {
      fasta += std::string(">") + name + "\n";
      for (int k = 1; k <= length; ++k) {
        state = state * 1103515245u + 12345u;
        fasta += "ACGT"[state >> 30];
        if (k % 60 == 0 || k == length) fasta += '\n';
      }
    }
    x->fasta = x->dir.write("ref.fa", fasta);
    x->bam = makeBam(x->dir, "a", sortedSam());
    x->bai = baiOf(x->bam);
    x->csi = x->dir.file("a.bam.csi");
    x->cram = x->dir.file("a.cram");
    x->crai = x->cram + ".crai";
    EXPECT_EQ(run(shell({"samtools", "index", "-c", x->bam, x->csi})), 0);
    EXPECT_EQ(run(shell({"samtools", "view", "-C", "-T", x->fasta, "-o", x->cram, x->bam})), 0);
    EXPECT_EQ(run(shell({"samtools", "index", x->cram})), 0);
    return x;
  }();
  return *f;
}

// SAM text without its header lines and without the MD and NM fields that htslib adds to the
// records it decodes from CRAM (samtools view shows them too), so that a CRAM file's lines read
// as those of the BAM it was made from.
std::string recordsOnly(const std::string& text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(at, nl - at);
    at = nl + 1;
    if (!line.empty() && line[0] == '@') continue;
    for (const char* tag : {"\tMD:Z:", "\tNM:i:"}) {
      const std::size_t t = line.find(tag);
      if (t != std::string::npos) line.erase(t, line.find('\t', t + 1) - t);
    }
    out += line + "\n";
  }
  return out;
}

// What a call gave, as one text: each output's class, size and values, the console, the error.
std::string shown(const Outcome& o) {
  std::string s = o.identifier + " " + o.message + "\n" + recordsOnly(o.console);
  for (const ArrayPtr& a : o.outputs) {
    s += std::to_string(static_cast<int>(kvGetClassID(a.get()))) + ":";
    for (kvSize d : dims(a.get())) s += std::to_string(d) + ",";
    if (kvGetClassID(a.get()) == kvCHAR_CLASS) {
      s += text(a.get());
    } else if (kvGetClassID(a.get()) == kvCELL_CLASS) {
      for (kvSize k = 0; k < kvGetNumberOfElements(a.get()); ++k) {
        const kvArray* cellValue = kvGetCell(a.get(), k);
        s += (cellValue ? text(cellValue) : std::string("-")) + "|";
      }
    } else {
      const auto* bytes = static_cast<const unsigned char*>(kvGetData(a.get()));
      const kvClassID c = kvGetClassID(a.get());
      const std::size_t size = c == kvDOUBLE_CLASS || c == kvUINT64_CLASS  ? 8
                               : c == kvUINT32_CLASS || c == kvINT32_CLASS ? 4
                               : c == kvUINT16_CLASS                       ? 2
                                                                           : 1;
      const std::size_t n = kvGetNumberOfElements(a.get()) * size;
      for (std::size_t k = 0; k < n; ++k) s += std::to_string(bytes[k]) + ".";
    }
    s += "\n";
  }
  return s;
}

// One service that reads the index, called on a file and an index.
struct IndexedCall {
  const char* name;
  std::function<Outcome(const std::string& file, const std::string& index)> call;
};

void PrintTo(const IndexedCall& c, std::ostream* os) { *os << c.name; }

const IndexedCall kIndexedCalls[] = {
    {"getstartsinref",
     [](auto& f, auto& i) {
       return callAlignport(3, str("getstartsinref"), str(f), str(i), num(0));
     }},
    {"getfeatureinrefbyindex",
     [](auto& f, auto& i) {
       Outcome starts = callAlignport(1, str("getstartsinref"), str(f), str(i), num(1));
       std::vector<std::int32_t> zeroBased;
       for (std::uint32_t s : values<std::uint32_t>(starts.out(0))) zeroBased.push_back(s - 1);
       return callAlignport(1, str("getfeatureinrefbyindex"), str(f), str(i), str("Sequence"),
                            num(1), column(std::vector<std::int32_t>{2, 7, 25}), column(zeroBased));
     }},
    {"getfeaturesinrefbyindex",
     [](auto& f, auto& i) {
       Outcome starts = callAlignport(1, str("getstartsinref"), str(f), str(i), num(0));
       std::vector<std::int32_t> zeroBased;
       for (std::uint32_t s : values<std::uint32_t>(starts.out(0))) zeroBased.push_back(s - 1);
       return callAlignport(3, str("getfeaturesinrefbyindex"), str(f), str(i),
                            cellOfStrings({"Position", "Signature", "Quality"}), num(0),
                            column(std::vector<std::int32_t>{1, 4, 40}), column(zeroBased));
     }},
    {"dumpinfobyregion",
     [](auto& f, auto& i) {
       return callAlignport(0, str("dumpinfobyregion"), str(f), str(i), str("chr1:300-900"));
     }},
    {"dumpinfobyindex",
     [](auto& f, auto& i) {
       return callAlignport(0, str("dumpinfobyindex"), str(f), str(i), num(3), num(9));
     }},
    {"dumpinfoinrefbyindex",
     [](auto& f, auto& i) {
       return callAlignport(0, str("dumpinfoinrefbyindex"), str(f), str(i), num(1), num(2), num(6));
     }},
    {"writesambyregion",
     [](auto& f, auto& i) {
       TempDir out;
       const std::string sam = out.file("out.sam");
       Outcome o = callAlignport(0, str("writesambyregion"), str(f), str(i), str(sam),
                                 str("chr2:500-1500"), num(1), num(0));
       o.console += readFile(sam);
       return o;
     }},
};

class ThroughEveryIndex : public testing::TestWithParam<IndexedCall> {};

TEST_P(ThroughEveryIndex, CsiAndCramAnswerAsTheBaiDoes) {
  const Files& f = files();
  const IndexedCall& c = GetParam();
  const Outcome expected = c.call(f.bam, f.bai);
  ASSERT_TRUE(expected.ok()) << expected.message;
  EXPECT_EQ(shown(c.call(f.bam, f.csi)), shown(expected));
  EXPECT_EQ(shown(c.call(f.cram, f.crai)), shown(expected));
}

INSTANTIATE_TEST_SUITE_P(CramCsiTest, ThroughEveryIndex, testing::ValuesIn(kIndexedCalls),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CramCsiTest, RegionsOfACramAreWhatSamtoolsPrints) {
  const Files& f = files();
  for (const char* region : {"chr1", "chr1:1000-1800", "chr2:2900-", "chr2:1-1"}) {
    TempDir out;
    const std::string sam = out.file("out.sam");
    Outcome o = callAlignport(0, str("writesambyregion"), str(f.cram), str(f.crai), str(sam),
                              str(region), num(1), num(0));
    ASSERT_TRUE(o.ok()) << o.message;
    EXPECT_EQ(readFile(sam), samtoolsView(f.cram, region)) << region;
  }
}

TEST(CramCsiTest, FileServicesReadACramAsTheBam) {
  const Files& f = files();
  auto both = [&](auto call) { EXPECT_EQ(shown(call(f.cram)), shown(call(f.bam))); };
  both([](auto& p) { return callAlignport(2, str("baminfo"), str(p)); });
  both([](auto& p) { return callAlignport(1, str("getnumberofreferences"), str(p)); });
  both([](auto& p) {
    return callAlignport(1, str("validatereferencestring"), str(p), str("chr2"));
  });
  both([](auto& p) {
    Outcome o = callAlignport(3, str("getheader"), str(p));
    o.outputs.erase(o.outputs.begin());  // the CRAM's header text holds the references' M5
    return o;
  });
  both([](auto& p) {
    TempDir out;
    Outcome o = callAlignport(0, str("writesamunaligned"), str(p), str(out.file("u.sam")), num(1));
    o.console += readFile(out.file("u.sam"));
    return o;
  });
  both([](auto& p) {
    TempDir out;
    Outcome o = callAlignport(0, str("bam2bam"), str(p), str("bam"), str(out.file("r.fq")),
                              str("fastq"), column(std::vector<std::uint32_t>{}));
    o.console += readFile(out.file("r.fq"));
    return o;
  });
}

TEST(CramCsiTest, SortAndIndexOfACramMatchSamtools) {
  const Files& f = files();
  TempDir dir;
  // An unsorted CRAM: its CRAI is refused as samtools index refuses it, the sort writes the
  // BAM samtools sort writes.
  std::string sam = sortedSam();
  const std::size_t first = sam.find("\na0\t") + 1, second = sam.find("\na1\t") + 1;
  sam.insert(sam.find("\nb0\t") + 1, sam.substr(first, second - first));
  sam.erase(first, second - first);  // a0 now comes after a39
  const std::string unsorted = dir.file("unsorted.cram");
  ASSERT_EQ(run(shell({"samtools", "view", "-C", "-T", f.fasta, "-o", unsorted,
                       dir.write("unsorted.sam", sam)})),
            0);
  Outcome refused =
      callAlignport(0, str("indexbamfile"), str(unsorted), str(dir.file("unsorted.crai")));
  EXPECT_EQ(refused.identifier, "zymbra:alignport:indexbamfile:CannotBuildIndex");
  EXPECT_EQ(refused.message, "indexbamfile: The BAM file is not sorted by coordinate.");
  EXPECT_FALSE(fileExists(dir.file("unsorted.crai")));
  ASSERT_TRUE(callAlignport(0, str("bamsort"), str(unsorted), str(dir.file("sorted"))).ok());
  EXPECT_EQ(samtoolsView(dir.file("sorted.bam")),
            capture(shell({"samtools", "sort", "-O", "sam", unsorted}) + " | samtools view"));

  const std::string crai = dir.file("ours.crai");
  ASSERT_TRUE(callAlignport(0, str("indexbamfile"), str(f.cram), str(crai)).ok());
  EXPECT_EQ(capture("zcat " + shellQuote(crai)), capture("zcat " + shellQuote(f.crai)));
  const std::string csi = dir.file("ours.csi");
  ASSERT_TRUE(callAlignport(0, str("indexbamfile"), str(f.bam), str(csi)).ok());
  EXPECT_EQ(capture("zcat " + shellQuote(csi) + " | od -c"),
            capture("zcat " + shellQuote(f.csi) + " | od -c"));
}

// A record at 700,000,000: a BAI cannot hold it, so the index asked for as x.bai is a CSI (the
// layer says so when told to write a BAI only), and whole-reference services read past 2^29.
TEST(CramCsiTest, PositionsPastABaiGetACsiAndAreRead) {
  TempDir dir;
  const std::string bam = makeBam(dir, "long",
                                  "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:long\tLN:1000000000\n"
                                  "near\t0\tlong\t100\t60\t4M\t*\t0\t0\tACGT\tIIII\n"
                                  "far\t0\tlong\t700000000\t60\t4M\t*\t0\t0\tACGT\tIIII\n",
                                  false);
  EXPECT_EQ(
      hts::bam_index_build2(bam.c_str(), dir.file("only.bai").c_str(), nullptr, nullptr, true),
      hts::kIndexNeedsCsi);
  EXPECT_FALSE(fileExists(dir.file("only.bai")));
  const std::string index = dir.file("long.bam.bai");
  ASSERT_TRUE(callAlignport(0, str("indexbamfile"), str(bam), str(index)).ok());
  EXPECT_EQ(capture("zcat " + shellQuote(index) + " | head -c 4"), "CSI\1");
  Outcome starts = callAlignport(2, str("getstartsinref"), str(bam), str(index), num(0));
  ASSERT_TRUE(starts.ok()) << starts.message;
  EXPECT_EQ(values<std::uint32_t>(starts.out(0)), (std::vector<std::uint32_t>{100, 700000000}));
  TempDir out;
  ASSERT_TRUE(callAlignport(0, str("writesambyregion"), str(bam), str(index),
                            str(out.file("far.sam")), str("long:600000000-"), num(1), num(0))
                  .ok());
  EXPECT_EQ(readFile(out.file("far.sam")),
            capture(shell({"samtools", "view", "-X", bam, index, "long:600000000-"})));
}

// Damaged or foreign CSI and CRAI files, refused before htslib reads them.
struct IndexCase {
  const char* name;
  bool cram;
  std::function<std::string(const Files&)> index;  // the index's (uncompressed) bytes
  const char* identifier;
  const char* message;
};

void PrintTo(const IndexCase& c, std::ostream* os) { *os << c.name; }

constexpr const char* kMissing = "zymbra:alignport:BAMIndexMissing";
constexpr const char* kUnusable = "BAM indexing file (BAI) is not available or is corrupt.";
constexpr const char* kCorrupted = "zymbra:alignport:CorruptedBAMFile";
constexpr const char* kMismatch = "BAI index does not match the BAM file.";
constexpr const char* kPastEnd =
    "BAM file ends before its BAI index does: the BAM was cut or the BAI is another file's.";

std::string inflated(const std::string& path) { return capture("zcat " + shellQuote(path)); }

void setU32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<char>(v >> (8 * k));
}

// The CSI's pseudo-bin counts of chr1 (mapped records) one more: the whole-reference fetch
// reads fewer records than it says. The CSI's header: magic, min_shift, depth, l_aux, aux,
// n_ref; then chr1's bins, each number, first offset, chunk count, chunks.
std::string csiWithOneMoreRecord(const Files& f) {
  std::string b = inflated(f.csi);
  const std::uint32_t depth = static_cast<unsigned char>(b[8]);
  const std::uint32_t pseudo = ((1u << (3 * (depth + 1))) - 1) / 7 + 1;
  std::size_t at = 16 + static_cast<unsigned char>(b[12]) + 4;
  std::uint32_t bins = static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1])
                                                               << 8;
  at += 4;
  for (; bins > 0; --bins) {
    std::uint32_t number = 0, chunks = 0;
    for (int k = 3; k >= 0; --k) number = number << 8 | static_cast<unsigned char>(b[at + k]);
    for (int k = 3; k >= 0; --k) chunks = chunks << 8 | static_cast<unsigned char>(b[at + 12 + k]);
    if (number == pseudo) {
      b[at + 16 + 16] = static_cast<char>(b[at + 16 + 16] + 1);
      return b;
    }
    at += 16 + 16 * std::size_t{chunks};
  }
  ADD_FAILURE() << "no pseudo-bin";
  return b;
}

const IndexCase kIndexCases[] = {
    {"CsiCut", false, [](const Files& f) { return inflated(f.csi).substr(0, 40); }, kMissing,
     kUnusable},
    {"CsiWithMoreReferences", false,
     [](const Files& f) {
       std::string b = inflated(f.csi);
       setU32(b, 16 + static_cast<unsigned char>(b[12]), 3);
       return b;
     },
     kCorrupted, kMismatch},
    {"CsiOfDepthPast64Bits", false,
     [](const Files& f) {
       std::string b = inflated(f.csi);
       setU32(b, 8, 20);
       return b;
     },
     kMissing, kUnusable},
    {"CsiCountingOneMoreRecord", false, csiWithOneMoreRecord, kCorrupted, kMismatch},
    {"CraiOfAReferenceTheHeaderLacks", true,
     [](const Files&) { return std::string("2\t1\t100\t500\t20\t300\n"); }, kCorrupted, kMismatch},
    {"CraiPastTheEnd", true,
     [](const Files&) { return std::string("0\t1\t100\t90000000\t20\t300\n"); }, kCorrupted,
     kPastEnd},
    {"CraiOfText", true, [](const Files&) { return std::string("not an index\n"); }, kMissing,
     kUnusable},
    {"BaiForACram", true, [](const Files& f) { return readFile(f.bai); }, kMissing, kUnusable},
    {"CraiForABam", false, [](const Files& f) { return inflated(f.crai); }, kMissing, kUnusable},
};

class DamagedIndexes : public testing::TestWithParam<IndexCase> {};

TEST_P(DamagedIndexes, AreRefusedByTheServices) {
  const IndexCase& c = GetParam();
  const Files& f = files();
  TempDir dir;
  const std::string plain = dir.write("index", c.index(f));
  // A BAI stays as it is; a CSI or a CRAI is compressed as they are.
  const bool raw = std::string_view(readFile(plain)).substr(0, 4) == "BAI\1";
  const std::string index = raw ? plain : dir.file("index.gz");
  if (!raw) {
    ASSERT_EQ(run("bgzip -c " + shellQuote(plain) + " > " + shellQuote(index)), 0);
  }
  const std::string& file = c.cram ? f.cram : f.bam;
  Outcome starts = callAlignport(1, str("getstartsinref"), str(file), str(index), num(0));
  EXPECT_EQ(starts.identifier, c.identifier);
  EXPECT_EQ(starts.message, c.message);
}

INSTANTIATE_TEST_SUITE_P(CramCsiTest, DamagedIndexes, testing::ValuesIn(kIndexCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A CRAM file whose FASTA has moved: its records cannot be decoded, which is reported; with the
// sequence where REF_PATH points, it reads again.
TEST(CramCsiTest, AMissingReferenceIsAnErrorUntilREF_PATHHasIt) {
  const Files& f = files();
  TempDir dir;
  const std::string fasta = dir.write("moved.fa", readFile(f.fasta));
  const std::string cram = dir.file("moved.cram");
  ASSERT_EQ(run(shell({"samtools", "view", "-C", "-T", fasta, "-o", cram, f.bam})), 0);
  ASSERT_EQ(run(shell({"samtools", "index", cram})), 0);
  ASSERT_EQ(run(shell({"rm", fasta, fasta + ".fai"})), 0);
  Outcome lost = callAlignport(1, str("getstartsinref"), str(cram), str(cram + ".crai"), num(0));
  EXPECT_FALSE(lost.ok());
  Outcome info = callAlignport(1, str("baminfo"), str(cram));
  EXPECT_TRUE(info.ok()) << "positions need no reference: " << info.message;

  // The reference cache samtools documents: each sequence as one line of capitals, named by its
  // MD5.
  const std::string cache = dir.file("cache");
  ASSERT_EQ(run("mkdir " + shellQuote(cache)), 0);
  for (const char* name : {"chr1", "chr2"}) {
    const std::string sequence =
        capture(shell({"samtools", "faidx", f.fasta, name}) + " | tail -n +2 | tr -d '\\n'");
    const std::string sum = capture("printf %s " + shellQuote(sequence) + " | md5sum");
    dir.write("cache/" + sum.substr(0, 32), sequence);
  }
  ScopedEnv path("REF_PATH", cache + "/%s");
  Outcome found = callAlignport(1, str("getstartsinref"), str(cram), str(cram + ".crai"), num(0));
  ASSERT_TRUE(found.ok()) << found.message;
  EXPECT_EQ(shown(found),
            shown(callAlignport(1, str("getstartsinref"), str(f.bam), str(f.bai), num(0))));
}

}  // namespace
}  // namespace seqseek::test::alignport
