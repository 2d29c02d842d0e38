// The scan spread over threads against the one-thread scan, on every kind: pieces of a few bytes
// put a cut at every place of the files below (inside headers, wrapped FASTQ records and their
// '@' quality lines, multi-row table entries, flat records, header and comment blocks), and the
// index, the counts, the error, the text told to an observer and what a stop at each poll
// leaves must all be the same.
#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "common/host_error.hpp"
#include "entrymap/entrymap.hpp"
#include "tests/entrymap/entrymap_call.hpp"
#include "tests/support/call.hpp"
#include "tests/support/temp_dir.hpp"

namespace seqseek::test {
namespace {

using entrymap::FlatKeys;
using entrymap::IndexerArguments;
using entrymap::Kind;

struct PieceCase {
  const char* name;
  IndexerArguments args;  // paths set by the test
  std::string content;
};

IndexerArguments argsOf(Kind kind, bool keys, bool contiguous = false) {
  IndexerArguments a;
  a.kind = kind;
  a.writeKeys = keys;
  a.contiguous = contiguous;
  return a;
}

IndexerArguments tableArgs(Kind kind, std::uint8_t keyColumn, const char* comment,
                           const char* header, bool contiguous = false) {
  IndexerArguments a = argsOf(kind, true, contiguous);
  a.keyColumn = keyColumn;
  a.commentPrefix = comment;
  a.headerPrefix = header;
  return a;
}

IndexerArguments flatArgs(bool keys, const char* marker, const char* header) {
  IndexerArguments a = argsOf(Kind::kFlat, keys);
  a.entryDelimiter = "//";
  a.keyMarker = marker;
  a.headerPrefix = header;
  return a;
}

// The settings the command gives GenBank files: records keyed by their format, each with its
// delimiter line, a preamble before the first LOCUS line in no entry.
IndexerArguments genBankArgs() {
  IndexerArguments a = flatArgs(true, "", "");
  a.flatKeys = FlatKeys::kGenBank;
  a.recordStart = "LOCUS";
  a.keepDelimiter = true;
  a.keyFallback = true;
  return a;
}

std::vector<PieceCase> cases() {
  return {
      {"FastaWithTextBeforeTheFirstHeader", argsOf(Kind::kFasta, true),
       "stray\n\n>a one\nACGTACGT\nAC\n>b\nGGGG\n\n>c two\r\nT\r\n>d\n>e x\nCCCCCCCC\nA"},
      {"FastaNoKeysOneLongLine", argsOf(Kind::kFasta, false),
       ">a\n" + std::string(300, 'A') + "\n>b\nC\n"},
      {"FastqWrappedWithAtQualityLines", argsOf(Kind::kFastq, true),
       "@r1 "
       "x\nACGT\nAC\n+\n@III\nII\n@r2\nACG\n+r2\n@@@\n@r3\nA\nC\n+\n@\n@\n\n@r4\nGGGG\n+\nIIII\n"},
      {"FastqStrayLinesAndACutRecord", argsOf(Kind::kFastq, true),
       "junk\n@a\nAC\n+\nII\nstray\n\n@b\nACGT\n+\n@I\nII\n@c\nAC\n+\nI"},
      {"FastqNoKeysCrLf", argsOf(Kind::kFastq, false),
       "@a\r\nACGT\r\n+\r\n@@@@\r\n@b\r\nAC\r\n+\r\nII\r\n@c\r\nA\r\n+\r\n@\r\n"},
      {"TableHeaderBlockAcrossPieces", tableArgs(Kind::kTable, 1, "", "#"),
       "# h1\n# h2\n\n# h3 long header line\nx\tk1\t1\n#\tdata\nx\tk2\t2\n\n  \nx\tk3\t3\nx\tk4"},
      {"TableCommentsAndBlankSeparator",
       [] {
         IndexerArguments a = tableArgs(Kind::kTable, 1, ";", "#", true);
         a.fieldDelimiter = ' ';
         return a;
       }(),
       ";c\nx   k1\t1\n#data k2\n;c2\n\r\nx k3\n;\ny  k4 z\n"},
      {"TableWithoutKeys", argsOf(Kind::kTable, false), "a\tb\n\nc\n d\n\te\n"},
      {"MultiRowTableRunsAcrossPieces", tableArgs(Kind::kMultiRowTable, 1, "#", ""),
       "x\tk1\t1\nx\tk1\t2\n#c\nx\tk1\t3\nx\t\t4\nx\tk2\t5\nx\tk2\t6\nx\tk22\t7\nx\tk2\t8\n"
       "\nx\tk3\t9\nx\tk3\t10\nx\tk3\t11\n"},
      {"MultiRowTableEmptyKeysFirstAndHeader", tableArgs(Kind::kMultiRowTable, 1, "", "h", true),
       "h head\nh more\nx\t\t0\nx\t\t1\nx\tab\t2\nx\tab\t3\nx\tabc\t4\nx\tab\t5\nx\tab"},
      {"FlatKeysAfterMarker", flatArgs(true, "ID ", "H"),
       "H header\n\nH more\nID e1 x\nline\n//\nID e2\n// trailing ID e3\nmore\n//\n\n  \n"
       "ID e4\n//\n"},
      {"FlatNoKeysBoundaryList",
       [] {
         IndexerArguments a = flatArgs(false, "", "");
         a.contiguous = true;
         return a;
       }(),
       "a\nb\n//\nc\n//\n//\n\nd\n  // x\ne\nf\n//"},
      {"FlatRecordsAsTheCommandKeysThem", genBankArgs(),
       "preamble\nmore\nLOCUS  A1 10 bp\nACCESSION A1\nVERSION A1.2\n//\nLOCUS  B2\n"
       "ACCESSION B2 C3\n//\nLOCUS C3\nseq\n//\n"},
  };
}

// Cases print as their names.
void PrintTo(const PieceCase& c, std::ostream* os) { *os << c.name; }

struct ScanRun {
  std::string error;  // the identifier raised, empty on success
  entrymap::ScanCounts counts;
  std::string index;
  std::string text;  // what the text observer heard
};

class TextCopy final : public entrymap::TextObserver {
 public:
  void text(std::string_view bytes) override { all.append(bytes); }
  std::string all;
};

// Stops at its nth poll (never with 0) and counts its polls.
class StopAt final : public StopPoll {
 public:
  explicit StopAt(long n) : n_(n) {}
  bool takeStop() override { return ++polls == n_; }
  long polls = 0;

 private:
  long n_;
};

ScanRun indexWith(const PieceCase& c, const TempDir& dir, int threads, std::size_t pieceBytes,
                  StopPoll& stop) {
  ScopedEnv env("ZUL_THREADS", std::to_string(threads));
  IndexerArguments a = c.args;
  a.inputPath = dir.file("in.txt");
  a.indexPath = dir.file("in.idx");
  a.pieceBytes = pieceBytes;
  ScanRun run;
  TextCopy text;
  try {
    entrymap::Indexer indexer(a.inputPath, a.offsetWidth);
    indexer.openIndex(a.indexPath);
    run.counts = indexer.run(a, stop, nullptr, &text);
  } catch (const CoreError& e) {
    run.error = e.error().id;
  }
  run.index = readFile(a.indexPath);
  run.text = text.all;
  return run;
}

void expectSame(const ScanRun& one, const ScanRun& many, const std::string& where) {
  EXPECT_EQ(many.error, one.error) << where;
  EXPECT_EQ(many.counts.entryCount, one.counts.entryCount) << where;
  EXPECT_EQ(many.counts.lineCount, one.counts.lineCount) << where;
  EXPECT_EQ(many.counts.keyFallbacks, one.counts.keyFallbacks) << where;
  EXPECT_EQ(many.index, one.index) << where;
  if (one.error.empty()) {
    EXPECT_EQ(many.text, one.text) << where;
  }
}

const std::size_t kPieceBytes[] = {1, 2, 3, 5, 7, 11, 16, 29, 64};

class PieceScan : public testing::TestWithParam<PieceCase> {};

TEST_P(PieceScan, EveryCutGivesTheOneThreadIndex) {
  const PieceCase& c = GetParam();
  TempDir dir;
  dir.write("in.txt", c.content);
  NoStop none;
  const ScanRun one = indexWith(c, dir, 1, 0, none);
  ASSERT_EQ(one.error, "");
  EXPECT_EQ(one.text, c.content);
  for (int threads : {2, 3})
    for (std::size_t piece : kPieceBytes)
      expectSame(one, indexWith(c, dir, threads, piece, none),
                 std::to_string(threads) + " threads, pieces of " + std::to_string(piece));
}

// A stop at each poll leaves what the one-thread scan leaves (the zero header area and the
// same key lines), and the scan makes as many polls.
TEST_P(PieceScan, AStopAtEachPollLeavesWhatTheOneThreadScanLeaves) {
  const PieceCase& c = GetParam();
  TempDir dir;
  dir.write("in.txt", c.content);
  StopAt counting(0);
  indexWith(c, dir, 1, 0, counting);
  const long polls = counting.polls;
  ASSERT_GT(polls, 0);
  for (long n = 1; n <= polls + 1; ++n) {
    StopAt oneStop(n);
    const ScanRun one = indexWith(c, dir, 1, 0, oneStop);
    for (std::size_t piece : {std::size_t{3}, std::size_t{7}}) {
      StopAt manyStop(n);
      const ScanRun many = indexWith(c, dir, 3, piece, manyStop);
      const std::string where =
          "stop at poll " + std::to_string(n) + ", pieces of " + std::to_string(piece);
      EXPECT_EQ(many.error, one.error) << where;
      EXPECT_EQ(many.index, one.index) << where;
      EXPECT_EQ(manyStop.polls, oneStop.polls) << where;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, PieceScan, testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A scan that fails fails alike: the same error after the same key lines, wherever the cut.
struct FailCase {
  const char* name;
  IndexerArguments args;
  std::string content;
  const char* error;
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class PieceScanFailure : public testing::TestWithParam<FailCase> {};

TEST_P(PieceScanFailure, SameErrorAfterTheSameKeys) {
  const FailCase& f = GetParam();
  const PieceCase c{f.name, f.args, f.content};
  TempDir dir;
  dir.write("in.txt", c.content);
  NoStop none;
  const ScanRun one = indexWith(c, dir, 1, 0, none);
  ASSERT_EQ(one.error, f.error);
  for (std::size_t piece : kPieceBytes)
    expectSame(one, indexWith(c, dir, 3, piece, none), "pieces of " + std::to_string(piece));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PieceScanFailure,
    testing::Values(
        FailCase{"TableRowWithoutItsKeyField", tableArgs(Kind::kTable, 2, "", ""),
                 "a\tb\tk1\na\tb\tk2\na\tb\tk3\na\tb\na\tb\tk5\n", "zymbra:entrymap:KeyNotFound"},
        FailCase{"MultiRowTableRowWithoutItsKeyField", tableArgs(Kind::kMultiRowTable, 1, "", ""),
                 "a\tk1\na\tk1\na\tk2\nab\na\tk3\n", "zymbra:entrymap:KeyNotFound"},
        FailCase{"FlatRecordWithoutItsMarker", flatArgs(true, "ID ", ""),
                 "ID a\nx\n//\nID b\n//\nno marker\nhere\n//\nID d\n//\n",
                 "zymbra:entrymap:KeyNotFound"},
        FailCase{"FlatLastRecordWithoutItsMarker", flatArgs(true, "ID ", ""),
                 "ID a\nx\n//\nID b\n//\n\nno marker\n", "zymbra:entrymap:KeyNotFound"}),
    [](const auto& info) { return std::string(info.param.name); });

// An index that cannot be written fails the scan in pieces as it fails the one-thread scan.
TEST(PieceScanWrite, AFullDiskIsTheOneThreadError) {
  for (const PieceCase& c : cases()) {
    TempDir dir;
    dir.write("in.txt", c.content);
    IndexerArguments a = c.args;
    a.inputPath = dir.file("in.txt");
    a.indexPath = "/dev/full";
    std::string errors[2];
    for (int threads : {1, 3}) {
      ScopedEnv env("ZUL_THREADS", std::to_string(threads));
      a.pieceBytes = threads == 1 ? 0 : 5;
      NoStop none;
      try {
        entrymap::indexEntries(a, none);
      } catch (const CoreError& e) {
        errors[threads == 1 ? 0 : 1] = e.error().id;
      }
    }
    EXPECT_EQ(errors[0], "zymbra:entrymap:CannotWriteIdxFile") << c.name;
    EXPECT_EQ(errors[1], errors[0]) << c.name;
  }
}

// The module's own calls on files of a few pieces of the default size: the same index and
// counts on three threads as on one.
TEST(PieceScanModule, DefaultPiecesGiveTheOneThreadIndex) {
  std::string fastq, table;
  for (int i = 0; i < 24000; ++i) {
    const std::size_t bases = 40 + i % 50;
    fastq += "@r" + std::to_string(i) + " x\n" + std::string(bases, "ACGT"[i % 4]) + "\n+\n" +
             std::string(bases, i % 7 == 0 ? '@' : 'I') + "\n";
  }
  for (int i = 0; i < 240000; ++i)
    table += "x\tk" + std::to_string(i / 3) + "\t" + std::to_string(i) + "\n";
  struct ModuleCase {
    const char* kind;
    const std::string& text;
  };
  for (const ModuleCase& m :
       {ModuleCase{"fastq", fastq}, ModuleCase{"table", table}, ModuleCase{"mrtab", table}}) {
    TempDir dir;
    IndexCall call;
    call.kind = m.kind;
    call.keyColumn = 1;
    call.input = dir.write("in.txt", m.text);
    call.index = dir.file("in.idx");
    ASSERT_GT(m.text.size(), std::size_t{3} << 20);
    std::string one;
    for (const char* threads : {"1", "3"}) {
      ScopedEnv env("ZUL_THREADS", threads);
      const Outcome out = call.run();
      ASSERT_TRUE(out.ok()) << m.kind << ": " << out.identifier;
      if (one.empty())
        one = readFile(call.index);
      else
        EXPECT_EQ(readFile(call.index), one) << m.kind;
    }
  }
}

}  // namespace
}  // namespace seqseek::test
