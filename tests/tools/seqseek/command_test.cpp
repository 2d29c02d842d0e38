// The seqseek command: help and misuse, get by number and by key on every kind, the exit
// statuses and messages of data errors, a stop during index, and a read-only folder.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <regex>

#include "tests/tools/seqseek/seqseek_run.hpp"

namespace seqseek::test {
namespace {

// Each test makes its own temporary folder, writes small inputs into it, runs seqseek there and
// compares the exit status, stdout and stderr it gets back, so tests share no files and can run in
// any order. Two tables drive the parameterised tests, one of command lines and one of file kinds;
// the other tests are scenarios in which the order of commands matters, since a later `get`,
// `keys` or `stat` reads what an earlier `index` left. Across them, status 2 means a command line
// that was refused and 1 a failure with the data or a name. Many messages are compared whole, so a
// change of wording in the tool has to be made here too.
struct UsageCase {
  const char* name;
  const char* args;
  int status;
  const char* out;  // start of stdout
  const char* err;  // text somewhere in stderr
};

// The folder is empty when these run, so a row that names a.fa or in.bam also shows that the
// arguments are judged before the file is opened: a missing file would give another message.
// GetMissingNamesFile depends on that emptiness as well. `-h` is not help everywhere: `convert -h`
// prints its usage with status 0, while `get -h` goes on to complain that no INDEX_OR_FILE was
// given.
const UsageCase kUsage[] = {
    {"Version", "--version", 0, "seqseek ", ""},
    {"Help", "--help", 0, "Usage: seqseek COMMAND", ""},
    {"IndexHelp", "index --help", 0, "Usage: seqseek index [OPTIONS] FILE", ""},
    {"GetHelp", "get --help", 0, "Usage: seqseek get [OPTIONS] INDEX_OR_FILE [NAME ...]", ""},
    {"KeysHelp", "keys --help", 0, "Usage: seqseek keys [OPTIONS] INDEX_OR_FILE", ""},
    {"SortHelp", "sort --help", 0, "Usage: seqseek sort [OPTIONS] FILE", ""},
    {"ConvertHelp", "convert -h", 0, "Usage: seqseek convert [OPTIONS] INPUT OUTPUT", ""},
    {"StatHelp", "stat --help", 0, "Usage: seqseek stat [--verify] INDEX_OR_FILE", ""},
    {"NoCommand", "", 2, "", "Usage: seqseek COMMAND"},
    {"UnknownCommand", "fetch x", 2, "", "seqseek: unknown command 'fetch'"},
    {"IndexWithoutFile", "index", 2, "", "seqseek index: no FILE given\n\nUsage: seqseek index"},
    {"IndexTwoFiles", "index a b", 2, "", "seqseek index: give one FILE"},
    {"IndexUnknownKind", "index -k dna a.fa", 2, "",
     "unknown kind 'dna' (fasta, fastq, table, mrtab or flat)"},
    {"IndexKeyColumnZero", "index --key-column 0 a.fa", 2, "",
     "--key-column takes a field number from 1 to 256, not '0'"},
    {"IndexLongDelimiter", "index -d ab a.fa", 2, "", "-d takes one character, not 'ab'"},
    {"IndexUnknownOption", "index --fast a.fa", 2, "", "unknown option '--fast'"},
    {"IndexMissingValue", "index a.fa -o", 2, "", "-o needs a value"},
    {"GetWithoutNames", "get a.fa", 2, "", "seqseek get: no NAME given"},
    {"GetBadWidth", "get -l -3 a.fa x", 2, "", "-l takes a line width of 0 or more, not '-3'"},
    {"GetMissingNamesFile", "get -r nofile a.fa", 2, "", "cannot read the names file nofile"},
    {"KeysTwoFiles", "keys a b", 2, "", "seqseek keys: give one INDEX_OR_FILE"},
    {"KeysUnknownOption", "keys -x a", 2, "", "seqseek keys: unknown option '-x'"},
    {"GetHeaderIsNoHelp", "get -h", 2, "", "seqseek get: no INDEX_OR_FILE given"},
    {"GetBedWithoutValue", "get a.fa --bed", 2, "", "--bed needs a value"},
    {"IndexFaiWithoutKeys", "index --fai --no-keys a.fa", 2, "",
     "--fai names every entry: leave out --no-keys"},
    {"SortOutputNotBam", "sort -o out.sam in.bam", 2, "",
     "-o takes a file name ending in .bam, not 'out.sam'"},
    {"SortBadMemory", "sort -m 12X in.bam", 2, "", "-m takes a size such as 768M, not '12X'"},
    {"ConvertOneFile", "convert in.bam", 2, "", "seqseek convert: give INPUT and OUTPUT"},
    {"ConvertUnknownFormat", "convert -O cram in.bam out", 2, "",
     "unknown format 'cram' (sam, bam, fastq or fasta)"},
    {"ConvertFormatFromName", "convert in.bam out.txt", 2, "",
     "cannot tell the format from the name out.txt: give -O"},
    {"ConvertBamToStdout", "convert -O bam in.sam -", 2, "", "BAM goes to a file: name OUTPUT"},
};

class Usage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(Usage, StatusAndText) {
  const UsageCase& c = GetParam();
  TempDir dir;
  Outcome r = seqseek(dir.path(), c.args);
  EXPECT_EQ(r.status, c.status) << r.err;
  // Only as many characters as the row gives are compared, so a help row pins the first line of
  // the usage text and not the rest. An empty `out` compares two empty strings and checks nothing.
  EXPECT_EQ(r.out.substr(0, std::strlen(c.out)), c.out);
  // An empty `err` is found at position 0, so rows that expect success put no condition on stderr.
  EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
}

// The row's name becomes part of the test's name, so it must be unique in its table and hold only
// characters that GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Cases, Usage, ::testing::ValuesIn(kUsage),
                         [](const auto& info) { return std::string(info.param.name); });

// One small file taken through `index` and then `get`; `out` is the whole expected stdout, in the
// order the names were asked for.
struct KindCase {
  const char* name;
  const char* file;
  const char* text;
  const char* args;     // index options
  const char* getArgs;  // names for get
  const char* out;      // what get prints
};

// In the Fasta row the key `a` gives `>a` and the bases joined as ACGTACG, while `#1` gives the
// entry as it stands in the file, with its comment and line breaks. Regions count bases from 1
// across line ends: in ACGTACG, 4-6 is TAC. The second Fastq entry has the quality `@@`, which
// must not be taken for a new header. In the comma-separated table `#h` is a header and not an
// entry, so `#1` is the alpha row; with mrtab the two k1 rows are one entry, so `#2` is k2.
const KindCase kKinds[] = {
    {"Fasta", "s.fa", ">a one\nACGTA\nCG\n>b\nTT\n", "", "b a '#2' '#1'",
     ">b\nTT\n>a\nACGTACG\n>b\nTT\n>a one\nACGTA\nCG\n"},
    {"FastaOnOneLine", "s.fa", ">a one\nACGTA\nCG\n", "", "-l 0 a a:2-3",
     ">a\nACGTACG\n>a:2-3\nCG\n"},
    {"FastaRegion", "s.fa", ">a one\nACGTA\nCG\n>b\nTT\n", "", "a:4-6 a:7",
     ">a:4-6\nTAC\n>a:7\nG\n"},
    {"Fastq", "r.fq", "@r1 x\nACGT\n+\nIIII\n@r2\nGG\n+\n@@\n", "", "r2 '#1'",
     "@r2\nGG\n+\n@@\n@r1 x\nACGT\n+\nIIII\n"},
    {"Table", "t.tsv", "k1\tv1\nk2\tv2\n", "", "k2 '#1'", "k2\tv2\nk1\tv1\n"},
    {"TableSecondColumnCommaSeparated", "t.csv", "#h\n1,alpha,x\n2,beta,y\n",
     "-d , --key-column 2 --header-prefix '#'", "beta '#1'", "2,beta,y\n1,alpha,x\n"},
    {"MultiRowTable", "m.tsv", "k1\ta\nk1\tb\nk2\tc\n", "-k mrtab", "k1 '#2'",
     "k1\ta\nk1\tb\nk2\tc\n"},
    // Records are printed with their // line; without ACCESSION or VERSION the LOCUS name is
    // the key.
    {"GenBank", "g.gb", "LOCUS       AB1 10 bp\nORIGIN\n//\nLOCUS       CD2 5 bp\n//\n", "",
     "CD2 '#1'", "LOCUS       CD2 5 bp\n//\nLOCUS       AB1 10 bp\nORIGIN\n//\n"},
    // The ID line's accession with its sequence version, as Biopython keys it.
    {"Embl", "e.dat",
     "ID   X1; SV 1; linear; DNA; STD; PLN; 2 BP.\nSQ\n//\n"
     "ID   Y2; SV 3; linear; DNA; STD; PLN; 2 BP.\n//\n",
     "", "Y2.3", "ID   Y2; SV 3; linear; DNA; STD; PLN; 2 BP.\n//\n"},
    {"FlatContiguous", "g.gb", "LOCUS       AB1\n//\nLOCUS       CD2\n//\n", "--contiguous", "AB1",
     "LOCUS       AB1\n//\n"},
};

class Kinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(Kinds, GetByKeyAndByNumber) {
  const KindCase& c = GetParam();
  TempDir dir;
  dir.write(c.file, c.text);
  Outcome index = seqseek(dir.path(), std::string("index ") + c.args + " " + c.file);
  ASSERT_EQ(index.status, 0) << index.err;
  // The index is named directly here, not the data file. Names such as '#2' carry their own quotes
  // in the table, because a shell would take a bare # as the start of a comment.
  Outcome get = seqseek(dir.path(), std::string("get ") + c.file + ".idx " + c.getArgs);
  EXPECT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(get.out, c.out);
  // Finding every name must leave stderr empty, so a stray note fails the case even when the
  // output is right.
  EXPECT_EQ(get.err, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, Kinds, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Index, SummaryLineOnlyWhenNotATerminal) {
  TempDir dir;
  dir.write("s.fa", ">a\nAC\n>b\nGT\n");
  Outcome r = seqseek(dir.path(), "index s.fa");
  EXPECT_EQ(r.status, 0);
  // The pattern has to match all of stderr, so any progress output beside the summary fails. Only
  // the elapsed time is left open; the 4 lines are two headers and two sequence lines.
  EXPECT_TRUE(std::regex_match(
      r.err, std::regex("seqseek index: 2 entries, 4 lines, [0-9.]+ s: s.fa.idx\n")))
      << r.err;
  // The exact listing shows that `index` also writes the key lookup table, and that no temporary
  // file stays behind.
  EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"s.fa", "s.fa.idx", "s.fa.idx.lookup"}));
  Outcome keys = seqseek(dir.path(), "keys s.fa");
  EXPECT_EQ(keys.out, "a\nb\n");
  // The two options show up in the report below: --no-keys as `keys none` and --narrow as an
  // offset width of 4. The source is reported by its full path although it was given as a bare
  // name.
  Outcome other = seqseek(dir.path(), "index -o other.idx --no-keys --narrow s.fa");
  EXPECT_EQ(other.status, 0) << other.err;
  Outcome stat = seqseek(dir.path(), "stat other.idx");
  EXPECT_EQ(stat.out,
            "index\tother.idx\nsource\t" + dir.file("s.fa") +
                "\nkind\tfasta\nentries\t2\nlayout\tboundaries\noffset-width\t4\n"
                "entry-delimiter\t\nkeys\tnone\nbytes-after-table\t0\nsource-check\tok\n");
}

TEST(Index, StopLeavesNoIndexAndKeepsTheOldOne) {
  TempDir dir;
  std::string text;
  for (int i = 0; i < 200; ++i) text += ">r" + std::to_string(i) + "\nACGT\n";
  dir.write("s.fa", text);
  // One stop comes early and one later, in the same folder: the second round starts clean only
  // because the first left nothing but s.fa.
  for (const char* after : {"1", "100"}) {
    Outcome r = seqseek(dir.path(), "index s.fa", std::string("ZUL_INTERRUPT_AFTER=") + after);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "seqseek index: stopped; s.fa.idx was not written\n");
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"s.fa"});
  }
  ASSERT_EQ(seqseek(dir.path(), "index s.fa").status, 0);
  // These bytes are the reference for the next stop, which happens while a finished index is
  // already in place.
  std::string finished = readFile(dir.file("s.fa.idx"));
  Outcome r = seqseek(dir.path(), "index s.fa", "ZUL_INTERRUPT_AFTER=50");
  EXPECT_EQ(r.status, 1);
  // This comparison is what proves that the old index survived. The `get` after it could not do so
  // alone, since `get` on a data file builds an index when there is none.
  EXPECT_EQ(readFile(dir.file("s.fa.idx")), finished);
  EXPECT_EQ(seqseek(dir.path(), "get s.fa r7").out, ">r7\nACGT\n");
}

TEST(Index, AnOutputThatIsTheInputIsRefused) {
  TempDir dir;
  const std::string text = ">r1\nACGT\n";
  dir.write("s.fa", text);
  ASSERT_EQ(run("ln -s s.fa '" + dir.file("link.fa") + "'"), 0);
  // The same file under its own name, through a symbolic link and with a leading `./`: comparing
  // the two names as text would catch only the first.
  for (const char* output : {"s.fa", "link.fa", "./s.fa"}) {
    Outcome r = seqseek(dir.path(), std::string("index -o ") + output + " s.fa");
    EXPECT_EQ(r.status, 1) << output;
    EXPECT_EQ(r.err, std::string("seqseek index: ") + output +
                         ": is the input file: the index would replace it\n");
    // Checked after each spelling, because an index written over its input would destroy the data,
    // and the later rounds need s.fa intact.
    EXPECT_EQ(readFile(dir.file("s.fa")), text);
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"link.fa", "s.fa"}));
  }
}

TEST(Index, NamesUnreadableFiles) {
  TempDir dir;
  Outcome missing = seqseek(dir.path(), "index nothere.fa");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("seqseek index: nothere.fa: cannot open"), std::string::npos)
      << missing.err;
}

TEST(Get, BuildsTheIndexOfADataFileAndReportsMissingNames) {
  TempDir dir;
  dir.write("s.fa", ">a\nAC\n>b\nGT\n>a\nTT\n");
  // The names file has a Windows line end after `b` and an empty line. The carriage return must
  // not become part of the key, and `b` is indeed found.
  dir.write("names.txt", "b\r\nnope\n\na:2-2\n");
  Outcome r = seqseek(dir.path(), "get -r names.txt s.fa '#9' a");
  EXPECT_EQ(r.status, 1);
  // Names on the command line come first and those of the -r file after them, although -r was
  // given first. The two missing names turn the status to 1 but do not hold back the rest. `a:2-2`
  // is the second base of the first `a`, AC, hence C.
  EXPECT_EQ(r.out, ">a\nAC\n>b\nGT\n>a:2-2\nC\n");
  EXPECT_TRUE(fileExists(dir.file("s.fa.idx")));
  EXPECT_NE(r.err.find("seqseek get: #9: not found in s.fa.idx\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("seqseek get: nope: not found in s.fa.idx\n"), std::string::npos);
  EXPECT_NE(r.err.find("seqseek get: a: 2 entries have this key; the first is printed (--all "
                       "prints every one)\n"),
            std::string::npos);
  // With --all both entries named `a` are printed, so the note about a repeated key has no reason
  // to appear.
  Outcome all = seqseek(dir.path(), "get --all s.fa a");
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(all.out, ">a\nAC\n>a\nTT\n");
  EXPECT_EQ(all.err, "");
}

// NAMEs that name nothing: entry 0 (they count from 1) and a region that ends before it begins
// (refused before anything of it is printed); the other NAMEs are still printed.
TEST(Get, NamesOfNothingExitOneWithTheirMessage) {
  // Entry a has 8 bases, so 5 and 4 both exist in it and the second case fails on their order
  // alone.
  const struct {
    const char* names;
    const char* out;
    const char* err;
  } cases[] = {
      {"'#0' b", ">b\nTT\n", "seqseek get: #0: not found in s.fa.idx\n"},
      {"a:5-4 b", ">b\nTT\n", "seqseek get: a:5-4: the region ends before it begins\n"},
  };
  TempDir dir;
  dir.write("s.fa", ">a\nACGTACGT\n>b\nTT\n");
  ASSERT_EQ(seqseek(dir.path(), "index s.fa").status, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.names);
    Outcome r = seqseek(dir.path(), std::string("get s.fa ") + c.names);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(Get, DataErrorsExitOneNamingTheFile) {
  TempDir dir;
  dir.write("s.fa", ">a\nACGT\nAC\nACGT\n>b\nGT\n");
  // The entry's lines hold 4, 2 and 4 bases; --no-check gets it into an index so that `get` is the
  // one to meet it.
  ASSERT_EQ(seqseek(dir.path(), "index --no-check s.fa").status, 0);
  Outcome ragged = seqseek(dir.path(), "get s.fa.idx a:1-2 b");
  EXPECT_EQ(ragged.status, 1);
  EXPECT_EQ(ragged.out, ">b\nGT\n");  // nothing of the ragged entry, not even its name
  EXPECT_EQ(ragged.err,
            "seqseek get: a:1-2: s.fa: entry a has lines of different lengths: line 3 "
            "of the entry is not 4 bases long like its first sequence line\n");

  // The added line makes the file longer than the one indexed. From here on `get` must print
  // nothing at all, unlike the ragged case above, where `b` still came out.
  dir.write("s.fa", ">a\nACGT\nAC\nACGT\n>b\nGT\nmore\n");
  Outcome changed = seqseek(dir.path(), "get s.fa.idx b");
  EXPECT_EQ(changed.status, 1);
  EXPECT_EQ(changed.out, "");
  EXPECT_EQ(changed.err, "seqseek get: s.fa changed after it was indexed: rebuild the index\n");
  Outcome stat = seqseek(dir.path(), "stat s.fa.idx");
  // A changed source is a finding that `stat` reports on stdout, not a failure of `stat`, so the
  // status stays 0.
  EXPECT_EQ(stat.status, 0);
  EXPECT_NE(stat.out.find("source-check\ts.fa changed after it was indexed: rebuild the index\n"),
            std::string::npos);

  dir.write("bad.idx", std::string(512, '\0'));
  Outcome unfinished = seqseek(dir.path(), "get bad.idx x");
  EXPECT_EQ(unfinished.status, 1);
  EXPECT_EQ(unfinished.err,
            "seqseek get: bad.idx: index was not finished (its build was stopped or failed): "
            "rebuild it\n");
  Outcome keys = seqseek(dir.path(), "keys bad.idx");
  EXPECT_EQ(keys.status, 1);
}

TEST(Get, ReadOnlyFolderKeepsTheTableInMemory) {
  // Entering a mount namespace needs rights that some machines do not give, so it is tried first
  // and the test is skipped where it fails.
  if (run("unshare -m true 2>/dev/null") != 0)
    GTEST_SKIP() << "no mount namespace here (unshare -m refused)";
  TempDir dir;
  dir.write("s.fa", ">a\nAC\n>b\nGT\n");
  ASSERT_EQ(seqseek(dir.path(), "index s.fa").status, 0);
  // `index` has already saved the lookup table; without removing it, `get` would have no table to
  // build and nothing to save.
  run("rm '" + dir.file("s.fa.idx.lookup") + "'");
  // The folder bound onto itself read-only, in a mount namespace of its own: even root cannot
  // write there.
  std::string inner = "mount --bind . . && mount -o remount,bind,ro . && cd ../" +
                      dir.path().substr(dir.path().rfind('/') + 1) +
                      " && " SEQSEEK_BIN_DIR "/seqseek get s.fa b a";
  // A second folder holds the captured output, so these files never mix with those under test.
  TempDir outputs;
  // The shell's working folder still refers to the directory below the new mount, so `inner`
  // leaves and comes back by name to stand on the read-only one.
  int status = run("cd '" + dir.path() + "' && unshare -m sh -c " + shellQuote(inner) + " > '" +
                   outputs.file("out") + "' 2> '" + outputs.file("err") + "'");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(readFile(outputs.file("out")), ">b\nGT\n>a\nAC\n");
  EXPECT_EQ(readFile(outputs.file("err")),
            "seqseek: s.fa.idx: the key lookup table cannot be saved beside it (Read-only file "
            "system): it is kept in memory for this run\n");
  // The mount exists only inside the namespace, so this looks at the real folder and confirms that
  // nothing was written to it.
  EXPECT_FALSE(fileExists(dir.file("s.fa.idx.lookup")));
}

}  // namespace
}  // namespace seqseek::test

namespace seqseek::test {
namespace {

TEST(Index, MalformedFileIsRefusedAndThePreviousIndexKept) {
  TempDir dir;
  dir.write("r.fq", "@r1\nACGT\n+\nIIII\n");
  ASSERT_EQ(seqseek(dir.path(), "index r.fq").status, 0);
  const std::string before = readFile(dir.file("r.fq.idx"));
  // Six quality characters for four bases; the index made from the earlier, valid text is still
  // there when the new build fails.
  dir.write("r.fq", "@r1\nACGT\n+\nIIIIII\n");
  Outcome refused = seqseek(dir.path(), "index r.fq");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "seqseek index: r.fq: entry #1 (r1), line 4: 6 quality characters for 4 bases\n");
  EXPECT_EQ(readFile(dir.file("r.fq.idx")), before);
  // The same file is accepted once the check is turned off, which ties the refusal to that check.
  Outcome unchecked = seqseek(dir.path(), "index --no-check r.fq");
  EXPECT_EQ(unchecked.status, 0) << unchecked.err;
}

TEST(Stat, VerifyComparesTheWholeFile) {
  TempDir dir;
  std::string text;
  // The size matters: the entries come to 202890 bytes, so between the first and the last 64 KiB
  // there is a stretch from byte 65536 to 137353. The edit at byte 90000 falls in it, on a T of
  // entry s1339, and so changes a base and not a header or a line end.
  for (int r = 0; r < 3000; ++r)
    text += ">s" + std::to_string(r) + "\n" + std::string(60, "ACGT"[r % 4]) + "\n";
  dir.write("s.fa", text);
  ASSERT_EQ(seqseek(dir.path(), "index s.fa").status, 0);
  Outcome same = seqseek(dir.path(), "stat --verify s.fa");
  EXPECT_EQ(same.status, 0) << same.err;
  EXPECT_TRUE(same.out.ends_with("\nsource-check\tok\nsource-verify\tok\n")) << same.out;
  // One base in the middle, the modification time kept: the quick check cannot see it.
  ASSERT_EQ(run("cd '" + dir.path() +
                "' && touch -r s.fa t && printf N | dd of=s.fa bs=1 "
                "seek=90000 conv=notrunc 2>/dev/null && touch -r t s.fa"),
            0);
  // The edit keeps the length as well as the time, so `source-check` still says ok and only the
  // comparison of the whole text finds it. Unlike the plain `stat`, --verify exits 1 on a
  // difference.
  Outcome edited = seqseek(dir.path(), "stat --verify s.fa");
  EXPECT_EQ(edited.status, 1);
  EXPECT_TRUE(edited.out.ends_with(
      "\nsource-check\tok\nsource-verify\ts.fa changed after it was indexed: its text differs "
      "from the one indexed, though its size and its first and last 64 KiB are the same: rebuild "
      "the index\n"))
      << edited.out;
  EXPECT_EQ(seqseek(dir.path(), "stat s.fa").status, 0);
}

}  // namespace
}  // namespace seqseek::test
