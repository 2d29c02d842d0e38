// The record checks of a scan spread over threads: each fault, after good records that put it
// in a later piece, is refused with the one-thread scan's message (the same entry number, key
// and line of the file), wherever the pieces are cut; good files pass.
#include <gtest/gtest.h>

#include <exception>
#include <string>

#include "entrymap/entrymap.hpp"
#include "front/validate.hpp"
#include "tests/support/call.hpp"
#include "tests/support/temp_dir.hpp"

namespace seqseek::test {
namespace {

struct Checked {
  const char* name;
  entrymap::Kind kind;
  std::string text;
  bool refused;
};
void PrintTo(const Checked& c, std::ostream* os) { *os << c.name; }

const std::string kGoodFasta = ">g1 x\nACGTAC\nACGTAC\nAC\n>g2\nAAAA\n\n";
const std::string kGoodFastq = "@g1 x\nACGT\n+\n@III\n@g2\nAC\nGT\n+\nII\nII\n\n";

const Checked kChecked[] = {
    {"FastaGood", entrymap::Kind::kFasta, kGoodFasta + kGoodFasta + ">last\nA\n", false},
    {"FastaLineOfTwoWidths", entrymap::Kind::kFasta, kGoodFasta + ">s\nAAAA\nCCCCCCCCC\nGGGG\n",
     true},
    {"FastaShortLineInTheMiddle", entrymap::Kind::kFasta, kGoodFasta + ">s\nAAAA\nCC\nGGGG\n",
     true},
    {"FastaBlankLineInside", entrymap::Kind::kFasta, kGoodFasta + ">s\nAAAA\n\nGGGG\n", true},
    {"FastaLoneCarriageReturns", entrymap::Kind::kFasta, kGoodFasta + ">s\rACGT\rACGT\r", true},
    {"FastqGood", entrymap::Kind::kFastq, kGoodFastq + kGoodFastq + "@last\nA\n+\nI\n", false},
    {"FastqNoSeparator", entrymap::Kind::kFastq, kGoodFastq + "@r1\nACGT\nIIII\n@r2\nA\n+\nI\n",
     true},
    {"FastqQualityShorterWithAnAtLine", entrymap::Kind::kFastq,
     kGoodFastq + "@r1\nACGT\n+\n@I\n@r2\nAC\n+\nII\n", true},
    {"FastqStrayLine", entrymap::Kind::kFastq, kGoodFastq + "@r1\nAC\n+\nII\nII\n@r2\nA\n+\nI\n",
     true},
    {"FastqCutInsideTheLastRecord", entrymap::Kind::kFastq, kGoodFastq + "@r1\nACGT\n+\nII", true},
    {"FastqTabInQuality", entrymap::Kind::kFastq, kGoodFastq + "@r1\nACGT\n+\nI\tII\n", true},
};

// The message of the checked scan's refusal, empty when it passes.
std::string refusal(const Checked& c, const TempDir& dir, int threads, std::size_t pieceBytes) {
  ScopedEnv env("ZUL_THREADS", std::to_string(threads));
  entrymap::IndexerArguments a;
  a.kind = c.kind;
  a.writeKeys = true;
  a.inputPath = dir.file("in.txt");
  a.indexPath = dir.file("in.idx");
  a.pieceBytes = pieceBytes;
  front::RecordChecks checks(a.inputPath);
  a.checker = &checks;
  NoStop stop;
  try {
    entrymap::indexEntries(a, stop);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

class PieceChecks : public testing::TestWithParam<Checked> {};

TEST_P(PieceChecks, RefusedWithTheOneThreadMessage) {
  const Checked& c = GetParam();
  TempDir dir;
  dir.write("in.txt", c.text);
  const std::string one = refusal(c, dir, 1, 0);
  EXPECT_EQ(!one.empty(), c.refused) << one;
  for (std::size_t piece : {1, 2, 3, 5, 8, 13, 29})
    EXPECT_EQ(refusal(c, dir, 3, piece), one) << "pieces of " << piece;
}

INSTANTIATE_TEST_SUITE_P(Shapes, PieceChecks, testing::ValuesIn(kChecked),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace seqseek::test
