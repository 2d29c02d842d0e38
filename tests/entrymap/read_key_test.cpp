// The key read against a byte-by-byte reading of its rule, on random lines whose words end on
// every kind of byte at every place of a 16-byte block.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/unique_fd.hpp"
#include "entrymap/line_text.hpp"
#include "tests/entrymap/entrymap_call.hpp"
#include "tests/support/temp_dir.hpp"

namespace seqseek::entrymap {
namespace {

constexpr HostError kReadError{"test:ReadError", "read failed"};

bool isWhite(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The word of a whole line at pos: blanks skipped, then up to white space, a zero or stop.
std::string expectedKey(std::string_view line, std::size_t pos, int stop) {
  std::size_t i = std::min(pos, line.size());
  auto stops = [&](unsigned char c) { return stop >= 0 && c == static_cast<unsigned>(stop); };
  while (i < line.size() && isWhite(line[i]) && !stops(line[i])) ++i;
  std::size_t j = i;
  while (j < line.size() && !isWhite(line[j]) && line[j] != '\0' && !stops(line[j])) ++j;
  return std::string(line.substr(i, j - i));
}

// Lines of up to 60 bytes: a run of word bytes of random length, then bytes next to the ones
// that end a word, so that a wrong range test shows.
std::vector<std::string> randomLines(std::uint32_t seed, int count) {
  const std::string alphabet("ab\x01\x08\t\v\f\r\x0e\x1f !,\0\xff\x80", 16);
  std::mt19937 rng(seed);
  std::vector<std::string> lines;
  for (int n = 0; n < count; ++n) {
    std::size_t length = rng() % 60;
    std::size_t word = rng() % 3 == 0 ? length : rng() % 40;
    std::string s;
    for (std::size_t k = 0; k < length; ++k)
      s.push_back(k < word ? "xyz"[rng() % 3] : alphabet[rng() % alphabet.size()]);
    lines.push_back(s + "\n");
  }
  return lines;
}

TEST(ReadKey, AgreesWithBytewiseRule) {
  std::string content;
  for (const std::string& s : randomLines(5, 3000)) content += s;
  test::TempDir dir;
  UniqueFd fd(::open(dir.write("in.txt", content).c_str(), O_RDONLY));
  ASSERT_TRUE(fd);
  LineReader in(fd.get(), kReadError);
  Line line;
  std::string key, spill;
  while (in.next(line)) {
    ASSERT_TRUE(line.whole());
    LineText text(in, line);
    for (int stop : {-1, int{'\t'}, int{','}, 0x01, 0xff, int{'x'}}) {
      for (std::size_t pos : {0, 1, 3}) {
        std::string want = expectedKey(line.head, pos, stop);
        key = "previous";
        EXPECT_EQ(readKey(text, pos, key, stop), !want.empty());
        EXPECT_EQ(key, want) << "line " << line.start << " pos " << pos << " stop " << stop;
        EXPECT_EQ(readKeyView(text, pos, spill, stop), want);
      }
    }
  }
}

// The same through the module: the FASTA key list holds each header's word.
TEST(ReadKey, FastaKeysAreTheHeaderWords) {
  std::string content;
  std::vector<std::string> want;
  for (const std::string& s : randomLines(6, 2000)) {
    content += ">" + s + "A\n";
    want.push_back(expectedKey(">" + s, 1, -1));
  }
  test::TempDir dir;
  test::IndexCall c;
  c.input = dir.write("in.fa", content);
  c.index = dir.file("out.idx");
  ASSERT_TRUE(c.run().ok());
  EXPECT_EQ(test::readIndex(c.index).keys, want);
}

}  // namespace
}  // namespace seqseek::entrymap
