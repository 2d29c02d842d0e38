// The BGZF reader of the whole-file passes against htslib's own reader: the same bytes and, at
// every record, the virtual offset bgzf_tell gives, with and without workers and with empty
// blocks in the middle of the file (as concatenated files have); damaged and cut files fail,
// and a file cut at a block boundary ends as htslib ends it. The index built on those offsets is
// samtools' byte for byte.
#include "hts/bgzf_reader.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "alignport/hts/bam.hpp"
#include "alignport/hts/bam_pass.hpp"
#include "tests/alignport/fixtures.hpp"
#include "tests/support/call.hpp"
#include "tests/support/temp_dir.hpp"

namespace seqseek::test::alignport {
namespace {

using hts::BgzfReader;

// Sorted records with varied bases, over some thirty compressed blocks.
std::string sortedSam() {
  std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:900000\n";
  std::uint32_t seed = 11;
  for (int i = 0; i < 6000; ++i) {
    std::string bases, quals;
    for (int k = 0; k < 120; ++k) {
      seed = seed * 1103515245u + 12345u;
      bases += "ACGT"[(seed >> 16) & 3];
      quals += static_cast<char>('!' + ((seed >> 20) % 40));
    }
    sam += "q" + std::to_string(i) + "\t0\tchr1\t" + std::to_string(1 + i * 100) +
           "\t30\t120M\t*\t0\t0\t" + bases + "\t" + quals + "\n";
  }
  return sam;
}

// The file's BGZF blocks, each as its bytes.
std::vector<std::string> blocksOf(const std::string& data) {
  std::vector<std::string> blocks;
  for (std::size_t at = 0; at + 18 <= data.size();) {
    const std::size_t size = (static_cast<unsigned char>(data[at + 16]) |
                              static_cast<unsigned char>(data[at + 17]) << 8) +
                             1;
    blocks.push_back(data.substr(at, size));
    at += size;
  }
  return blocks;
}

const std::string kEmptyBlock(
    "\037\213\010\4\0\0\0\0\0\377\6\0\102\103\2\0\033\0\3\0\0\0\0\0\0\0\0\0", 28);

// What htslib's reader gives from the first record on: the offsets before each record and at
// the end, and the bytes.
struct Stream {
  std::vector<std::uint64_t> offsets;
  std::string bytes;
  bool failed = false;
};

Stream htslibStream(const std::string& bam, std::uint64_t* start) {
  Stream s;
  hts::Bgzf fp(bgzf_open(bam.c_str(), "r"));
  hts::SamHdr header(bam_hdr_read(fp.get()));
  *start = static_cast<std::uint64_t>(bgzf_tell(fp.get()));
  hts::Bam1 record(bam_init1());
  for (;;) {
    s.offsets.push_back(static_cast<std::uint64_t>(bgzf_tell(fp.get())));
    if (bam_read1(fp.get(), record.get()) < 0) break;
  }
  return s;
}

// Our reader from start, record by record (the length word, then the body).
Stream ourStream(const std::string& bam, std::uint64_t start, int threads) {
  Stream s;
  const int fd = ::open(bam.c_str(), O_RDONLY | O_CLOEXEC);
  {
    BgzfReader in(fd, start, threads);
    for (;;) {
      s.offsets.push_back(in.tell());
      char word[4];
      if (in.read(word, 4) != 4) break;
      const std::uint32_t size = hts::le32(word);
      std::string body(size, '\0');
      if (in.read(body.data(), size) != size) break;
      s.bytes += std::string(word, 4) + body;
    }
    s.failed = in.failed();
  }
  ::close(fd);
  return s;
}

class BgzfReaderTest : public testing::Test {
 protected:
  TempDir dir_;
  std::string bam_ = makeBam(dir_, "plain", sortedSam(), false);
  std::vector<std::string> blocks_ = blocksOf(readFile(bam_));

  // The file with an empty block put before each block whose number `where` accepts.
  std::string withEmptyBlocks(const std::string& name, bool (*where)(std::size_t)) {
    std::string data;
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
      if (where(i)) data += kEmptyBlock;
      data += blocks_[i];
    }
    return dir_.write(name, data);
  }
};

TEST_F(BgzfReaderTest, OffsetsAndBytesAreHtslibs) {
  ASSERT_GT(blocks_.size(), 20u);
  const std::string files[] = {
      bam_,
      withEmptyBlocks("empties.bam", [](std::size_t i) { return i >= 2 && i % 3 == 0; }),
      withEmptyBlocks("runs.bam", [](std::size_t i) { return i >= 1 && i % 5 < 3; }),
  };
  for (const std::string& bam : files) {
    std::uint64_t start = 0;
    const Stream expected = htslibStream(bam, &start);
    for (int threads : {1, 3}) {
      const Stream ours = ourStream(bam, start, threads);
      EXPECT_FALSE(ours.failed) << bam << " " << threads;
      EXPECT_EQ(ours.offsets, expected.offsets) << bam << " " << threads;
    }
    EXPECT_EQ(ourStream(bam, start, 1).bytes, ourStream(bam, start, 4).bytes);
    // The index build stands on those offsets: samtools' index, byte for byte.
    const std::string ours = bam + ".ours.bai";
    const std::string theirs = bam + ".theirs.bai";
    ASSERT_EQ(hts::bam_index_build2(bam.c_str(), ours.c_str()), 0) << bam;
    ASSERT_EQ(run("samtools index " + shellQuote(bam) + " " + shellQuote(theirs)), 0);
    EXPECT_TRUE(readFile(ours) == readFile(theirs)) << bam;
  }
}

// A changed byte in a block's compressed data or its CRC, a cut block, a cut header and a
// block header that is no BGZF's each end the stream as a failure, at one thread and at four;
// a file cut where a block ends, its end-of-file block lost, ends as htslib ends it.
TEST_F(BgzfReaderTest, DamagedFilesFailAndACutAtABlockEnds) {
  const std::string data = readFile(bam_);
  std::size_t middle = 0;  // where block 10 starts
  for (std::size_t i = 0; i < 10; ++i) middle += blocks_[i].size();
  auto changed = [&](std::size_t at) {
    std::string d = data;
    d[at] = static_cast<char>(d[at] ^ 0x55);
    return d;
  };
  const struct {
    const char* name;
    std::string data;
    bool fails;
  } cases[] = {
      {"CompressedByte", changed(middle + 100), true},
      {"Crc", changed(middle + blocks_[10].size() - 6), true},
      {"CutInsideBlock", data.substr(0, middle + 500), true},
      {"CutInsideHeader", data.substr(0, middle + 10), true},
      {"NoBgzfHeader", changed(middle + 12), true},
      {"CutAtBlockEnd", data.substr(0, middle), false},
  };
  std::uint64_t start = 0;
  const Stream whole = htslibStream(bam_, &start);
  for (const auto& c : cases) {
    const std::string bam = dir_.write(std::string(c.name) + ".bam", c.data);
    for (int threads : {1, 4}) {
      const Stream s = ourStream(bam, start, threads);
      EXPECT_EQ(s.failed, c.fails) << c.name << " " << threads;
      EXPECT_LT(s.offsets.size(), whole.offsets.size()) << c.name;
    }
  }
  // Cut where a block ends, the records read are htslib's.
  testing::internal::CaptureStderr();
  const std::string cut = dir_.file("CutAtBlockEnd.bam");
  std::uint64_t cutStart = 0;
  EXPECT_EQ(ourStream(cut, start, 2).offsets, htslibStream(cut, &cutStart).offsets);
  testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace seqseek::test::alignport
