// seqseek on SAM and BAM files, beside samtools: sort and index, region output as samtools view
// prints it, FASTQ and FASTA as samtools fastq and fasta write them; unsorted files, missing
// and foreign indexes, SAM where a BAM is needed, CRAM and CSI, stops and failed writes.
#include <gtest/gtest.h>

#include <regex>

#include "tests/tools/seqseek/seqseek_run.hpp"

namespace seqseek::test {
namespace {

// Records that samtools fastq treats each its own way: a pair (one read reversed), a read
// without qualities, secondary and supplementary records, a record without a sequence, a read
// on the reverse strand with IUPAC codes, a first read whose mate is elsewhere, and a second
// read just before its first.
constexpr const char kFlagged[] =
    "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:100\n@SQ\tSN:c2\tLN:50\n"
    "r1\t99\tc1\t1\t60\t4M\t=\t10\t0\tACGT\tABCD\n"
    "r2\t0\tc1\t5\t60\t3M\t*\t0\t0\tGGT\t*\n"
    "r3\t256\tc1\t5\t60\t3M\t*\t0\t0\tGGT\tIII\n"
    "r4\t2048\tc1\t5\t60\t3M\t*\t0\t0\tGGT\tIII\n"
    "r6\t16\tc1\t5\t60\t3M\t*\t0\t0\tRYN\tABC\n"
    "r1\t147\tc1\t10\t60\t4M\t=\t1\t0\tAACC\tEFGH\n"
    "r7\t65\tc2\t5\t60\t3M\t*\t0\t0\tGGT\tIII\n"
    "r8\t163\tc2\t20\t60\t3M\t=\t25\t0\tAAC\tIII\n"
    "r8\t83\tc2\t25\t60\t3M\t=\t20\t0\tGGA\tJJJ\n"
    "r5\t4\t*\t0\t0\t*\t*\t0\t0\t*\t*\n";

std::string sample() {
  return readFile(std::string(SEQSEEK_SOURCE_DIR) + "/tests/alignport/data/convert_sample.sam");
}

// A folder with the sample as reads.sam, and reads.bam sorted and indexed by seqseek.
struct Sorted {
  TempDir dir;
  Sorted() {
    dir.write("reads.sam", sample());
    Outcome sort = seqseek(dir.path(), "sort --write-index -o reads.bam reads.sam");
    EXPECT_EQ(sort.status, 0) << sort.err;
  }
};

TEST(Alignments, SortedAsSamtoolsSortsThem) {
  Sorted s;
  EXPECT_TRUE(std::regex_match(seqseek(s.dir.path(), "sort reads.sam").err,
                               std::regex("seqseek sort: [0-9.]+ s: reads.sorted.bam\n")));
  const std::string theirs =
      capture("cd '" + s.dir.path() + "' && samtools sort -O sam --no-PG reads.sam 2>/dev/null");
  for (const char* ours : {"reads.bam", "reads.sorted.bam"})
    EXPECT_EQ(capture("samtools view -h --no-PG '" + s.dir.file(ours) + "'"), theirs) << ours;
  // The BAI that --write-index wrote serves samtools.
  EXPECT_EQ(capture("samtools view -c '" + s.dir.file("reads.bam") + "' chr2:1-5000"), "2\n");
}

TEST(Alignments, RegionsPrintedAsSamtoolsViewPrintsThem) {
  Sorted s;
  const char* regions[] = {"chr1",   "chr1:1-7000",  "chr1:6000-6000",  "chr2:17000-",
                           "chr1:,", "chr2:1-20000", "chr1:19000-30000"};
  for (const char* region : regions) {
    SCOPED_TRACE(region);
    Outcome ours = seqseek(s.dir.path(), std::string("get reads.bam ") + shellQuote(region));
    std::string theirs = capture("cd '" + s.dir.path() + "' && samtools view reads.bam " +
                                 shellQuote(region) + " 2>/dev/null");
    EXPECT_EQ(ours.out, theirs);
    EXPECT_EQ(ours.status, 0) << ours.err;
  }
  Outcome several = seqseek(s.dir.path(), "get -h reads.bam chr2:1-8000 chr1:600-700");
  EXPECT_EQ(several.out,
            capture("cd '" + s.dir.path() +
                    "' && samtools view --no-PG -h reads.bam chr2:1-8000 chr1:600-700"));
  s.dir.write("r.bed", "chr1\t599\t700\tx\nchr2\t0\t8000\n");
  EXPECT_EQ(
      seqseek(s.dir.path(), "get --bed r.bed reads.bam").out,
      capture("cd '" + s.dir.path() +
              "' && samtools view reads.bam chr1:600-700 && samtools view reads.bam chr2:1-8000"));
}

TEST(Alignments, UnknownAndMalformedRegionsAreNamed) {
  Sorted s;
  Outcome r = seqseek(s.dir.path(), "get reads.bam chr3 chr1:x-3 chr2:5-4 chr2:1-300");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, capture("cd '" + s.dir.path() + "' && samtools view reads.bam chr2:1-300"));
  EXPECT_EQ(r.err,
            "seqseek get: chr3: no such reference in reads.bam\n"
            "seqseek get: chr1:x-3: malformed region: 'x-3' is not BEGIN-END (1-based positions)\n"
            "seqseek get: chr2:5-4: the region ends before it begins\n");
  EXPECT_EQ(seqseek(s.dir.path(), "keys -l reads.bam").out, "chr1\t20000\nchr2\t20000\n");
  Outcome i = seqseek(s.dir.path(), "get -i reads.bam chr1");
  EXPECT_EQ(i.status, 1);
  EXPECT_EQ(i.err, "seqseek get: reads.bam is BAM: -i and --fasta are for FASTA and FASTQ files\n");
}

TEST(Alignments, IndexBuildsTheBaiAndRefusesAnUnsortedFile) {
  TempDir dir;
  dir.write("reads.sam", sample());
  ASSERT_EQ(seqseek(dir.path(), "convert reads.sam raw.bam").status, 0);
  Outcome unsorted = seqseek(dir.path(), "index raw.bam");
  EXPECT_EQ(unsorted.status, 1);
  EXPECT_EQ(unsorted.err,
            "seqseek index: raw.bam is not sorted by coordinate: sort it first "
            "(seqseek sort -o raw.sorted.bam raw.bam), then index the sorted file\n");
  EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"raw.bam", "reads.sam"}));

  ASSERT_EQ(seqseek(dir.path(), "sort -q raw.bam").status, 0);
  Outcome index = seqseek(dir.path(), "index raw.sorted.bam");
  EXPECT_EQ(index.status, 0) << index.err;
  EXPECT_TRUE(
      std::regex_match(index.err, std::regex("seqseek index: [0-9.]+ s: raw.sorted.bam.bai\n")));
  EXPECT_EQ(capture("samtools view -c '" + dir.file("raw.sorted.bam") + "' chr1"), "20\n");

  // get builds the index itself when there is none; -q keeps it silent.
  ASSERT_EQ(run("cd '" + dir.path() + "' && mv raw.sorted.bam s.bam && rm raw.sorted.bam.bai"), 0);
  Outcome get = seqseek(dir.path(), "get -q s.bam chr2:1-8000");
  EXPECT_EQ(get.err, "");
  EXPECT_EQ(get.out, capture("cd '" + dir.path() + "' && samtools view s.bam chr2:1-8000"));
  EXPECT_TRUE(fileExists(dir.file("s.bam.bai")));

  Outcome sam = seqseek(dir.path(), "index reads.sam");
  EXPECT_EQ(sam.status, 1);
  EXPECT_EQ(sam.err,
            "seqseek index: reads.sam is SAM text, which cannot be read by position: sort "
            "it into a BAM first (seqseek sort -o reads.bam reads.sam)\n");
  Outcome getSam = seqseek(dir.path(), "get reads.sam chr1");
  EXPECT_EQ(getSam.status, 1);
  EXPECT_NE(getSam.err.find("reads.sam is SAM text"), std::string::npos);
}

// A FASTA of the sample's two references, and the sample as CRAM written against it by
// samtools. REF_PATH names a folder that holds nothing, so that htslib never looks further than
// the file system.
struct Cram : Sorted {
  Cram() {
    ::setenv("REF_PATH", "/nonexistent/%s", 1);
    std::string fasta;
    std::uint32_t state = 7;
    for (const char* name : {"chr1", "chr2"}) {
      fasta += std::string(">") + name + "\n";
      for (int k = 1; k <= 20000; ++k) {
        state = state * 1103515245u + 12345u;
        fasta += "ACGT"[state >> 30];
        if (k % 60 == 0 || k == 20000) fasta += '\n';
      }
    }
    dir.write("ref.fa", fasta);
    EXPECT_EQ(run("cd '" + dir.path() + "' && samtools view -C -T ref.fa -o reads.cram reads.bam"),
              0);
  }
};

TEST(Alignments, CramIsReadAsSamtoolsReadsIt) {
  Cram c;
  Outcome get = seqseek(c.dir.path(), "get -h reads.cram chr1:1-7000 chr2");
  EXPECT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(get.out, capture("cd '" + c.dir.path() +
                             "' && samtools view -h --no-PG reads.cram chr1:1-7000 chr2"));
  EXPECT_TRUE(std::regex_match(get.err, std::regex("seqseek index: [0-9.]+ s: reads.cram.crai\n")))
      << get.err;
  EXPECT_EQ(capture("zcat '" + c.dir.file("reads.cram.crai") + "'"),
            capture("cd '" + c.dir.path() + "' && samtools index -o - reads.cram | zcat"));
  EXPECT_EQ(seqseek(c.dir.path(), "keys -l reads.cram").out, "chr1\t20000\nchr2\t20000\n");

  Outcome sort = seqseek(c.dir.path(), "sort -q -o cram.sorted.bam reads.cram");
  EXPECT_EQ(sort.status, 0) << sort.err;
  EXPECT_EQ(
      capture("samtools view --no-PG '" + c.dir.file("cram.sorted.bam") + "'"),
      capture("cd '" + c.dir.path() + "' && samtools sort -O sam reads.cram | samtools view"));
  Outcome fastq = seqseek(c.dir.path(), "convert reads.cram reads.fq");
  EXPECT_EQ(fastq.status, 0) << fastq.err;
  EXPECT_EQ(readFile(c.dir.file("reads.fq")),
            capture("cd '" + c.dir.path() + "' && samtools fastq reads.cram 2>/dev/null"));
}

// With its FASTA moved away, a CRAM file is read against the one --reference names; without it
// the error says what is missing.
TEST(Alignments, CramReferenceComesFromTheCommandLine) {
  Cram c;
  ASSERT_EQ(run("cd '" + c.dir.path() + "' && mv ref.fa moved.fa && rm -f ref.fa.fai"), 0);
  Outcome without = seqseek(c.dir.path(), "get -q reads.cram chr2");
  EXPECT_EQ(without.status, 1);
  EXPECT_NE(without.err.find("seqseek get: chr2: reads.cram: cannot read: the file is damaged, or "
                             "the reference its sequences are stored against was not found: "
                             "name its FASTA with --reference, or set REF_PATH\n"),
            std::string::npos)
      << without.err;
  EXPECT_EQ(without.out, "");
  Outcome with = seqseek(c.dir.path(), "get -q --reference moved.fa reads.cram chr2");
  EXPECT_EQ(with.status, 0) << with.err;
  EXPECT_EQ(with.out,
            capture("cd '" + c.dir.path() + "' && samtools view -T moved.fa reads.cram chr2"));
  Outcome converted = seqseek(c.dir.path(), "convert --reference moved.fa reads.cram out.sam");
  EXPECT_EQ(converted.status, 0) << converted.err;
  Outcome missing = seqseek(c.dir.path(), "get -q --reference nothing.fa reads.cram chr2");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("seqseek get: reads.cram: cannot read it as CRAM (damaged, or "
                             "unreadable), or cannot read nothing.fa\n"),
            std::string::npos)
      << missing.err;
}

TEST(Alignments, CsiIsReadAndWritten) {
  Sorted s;
  ASSERT_EQ(run("cd '" + s.dir.path() + "' && rm reads.bam.bai && samtools index -c reads.bam"), 0);
  const std::string expected =
      capture("cd '" + s.dir.path() + "' && samtools view reads.bam chr1:1-7000");
  Outcome csi = seqseek(s.dir.path(), "get reads.bam chr1:1-7000");
  EXPECT_EQ(csi.status, 0) << csi.err;
  EXPECT_EQ(csi.out, expected);
  EXPECT_FALSE(fileExists(s.dir.file("reads.bam.bai")));

  Outcome written = seqseek(s.dir.path(), "index --csi -o ours.csi reads.bam");
  EXPECT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(capture("zcat '" + s.dir.file("ours.csi") + "' | head -c 4"), "CSI\1");
  EXPECT_EQ(capture("cd '" + s.dir.path() + "' && samtools view -X reads.bam ours.csi chr1:1-7000"),
            expected);
  Outcome misuse = seqseek(s.dir.path(), "index --csi reads.sam");
  EXPECT_EQ(misuse.status, 1);
}

// Positions past 2^29 take a CSI: seqseek index writes FILE.csi for them by itself, and get
// reads past 2^29 through it.
TEST(Alignments, PositionsPastWhatABaiHoldsGetACsi) {
  TempDir dir;
  dir.write("long.sam",
            "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:long\tLN:1000000000\n"
            "near\t0\tlong\t100\t60\t4M\t*\t0\t0\tACGT\tIIII\n"
            "far\t0\tlong\t700000000\t60\t4M\t*\t0\t0\tACGT\tIIII\n");
  ASSERT_EQ(run("cd '" + dir.path() + "' && samtools view -b -o long.bam long.sam"), 0);
  Outcome index = seqseek(dir.path(), "index long.bam");
  EXPECT_EQ(index.status, 0) << index.err;
  EXPECT_TRUE(std::regex_match(index.err, std::regex("seqseek index: [0-9.]+ s: long.bam.csi\n")))
      << index.err;
  EXPECT_FALSE(fileExists(dir.file("long.bam.bai")));
  Outcome far = seqseek(dir.path(), "get long.bam long:600000000-");
  EXPECT_EQ(far.out, capture("cd '" + dir.path() + "' && samtools view long.bam long:600000000-"));
  EXPECT_NE(far.out.find("far\t"), std::string::npos);
}

TEST(Alignments, ConvertedAsSamtoolsWritesThem) {
  TempDir dir;
  dir.write("f.sam", kFlagged);
  struct {
    const char* ours;
    const char* theirs;
  } cases[] = {
      {"convert f.sam out.fq && cat out.fq", "samtools fastq f.sam"},
      {"convert -O fasta f.sam -", "samtools fasta f.sam"},
      {"convert -n f.sam - -O fastq", "samtools fastq -n f.sam"},
      {"convert f.sam - ", "samtools view -h --no-PG f.sam"},
      {"convert --no-header f.sam out.sam && cat out.sam", "samtools view --no-PG f.sam"},
      {"convert f.sam out.bam && samtools view -h --no-PG out.bam",
       "samtools view -h --no-PG f.sam"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ours);
    Outcome ours = seqseek(dir.path(), c.ours);
    EXPECT_EQ(ours.status, 0) << ours.err;
    EXPECT_EQ(ours.out, capture("cd '" + dir.path() + "' && " + c.theirs + " 2>/dev/null"));
  }
}

TEST(Alignments, FailedConversionsAndSortsLeaveWhatWasThere) {
  Sorted s;
  const std::string old = "the user's file\n";
  s.dir.write("old.fq", old);
  // A BAM cut in its middle: read errors are reported, and old.fq stays as it was.
  const std::string bam = readFile(s.dir.file("reads.bam"));
  s.dir.write("cut.bam", bam.substr(0, bam.size() / 2));
  // On one thread: htslib's thread pool can lose one 32-byte result when a file is closed just
  // after a decode error, a leak LeakSanitizer would report now and then.
  Outcome cut = seqseek(s.dir.path(), "convert cut.bam old.fq", "ZUL_THREADS=1");
  EXPECT_EQ(cut.status, 1) << cut.err;
  EXPECT_NE(cut.err.find("seqseek convert: cut.bam: cannot read record"), std::string::npos)
      << cut.err;
  EXPECT_EQ(readFile(s.dir.file("old.fq")), old);

  Outcome same = seqseek(s.dir.path(), "convert reads.bam ./reads.bam");
  EXPECT_EQ(same.status, 1);
  EXPECT_EQ(same.err, "seqseek convert: ./reads.bam: is the input file: it would be replaced\n");
  EXPECT_EQ(run("cd '" + s.dir.path() +
                "' && '" SEQSEEK_BIN_DIR "/seqseek' convert reads.bam - > /dev/full 2> full.err"),
            1);
  EXPECT_EQ(readFile(s.dir.file("full.err")),
            "seqseek convert: cannot write -: No space left on device\n");
  run("rm '" + s.dir.file("full.err") + "'");

  const std::vector<std::string> before = filesIn(s.dir.path());
  for (const char* after : {"1", "60"}) {  // while copying the SAM text, and in the sort
    Outcome stopped = seqseek(s.dir.path(), "sort -o new.bam reads.sam",
                              std::string("ZUL_INTERRUPT_AFTER=") + after);
    EXPECT_EQ(stopped.status, 1);
    EXPECT_EQ(stopped.err, "seqseek sort: stopped; new.bam was not written\n");
    EXPECT_EQ(filesIn(s.dir.path()), before);
  }
  Outcome sortSame = seqseek(s.dir.path(), "sort -o reads.bam reads.bam");
  EXPECT_EQ(sortSame.status, 1);
  EXPECT_EQ(sortSame.err, "seqseek sort: reads.bam: is the input file: it would be replaced\n");
}

}  // namespace
}  // namespace seqseek::test
