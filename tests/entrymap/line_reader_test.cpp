#include "entrymap/line_reader.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "common/unique_fd.hpp"
#include "tests/support/temp_dir.hpp"

namespace seqseek::entrymap {
namespace {

constexpr HostError kReadError{"test:ReadError", "read failed"};

struct Expected {
  std::uint64_t start, end;
};

// The lines of content as the reader must give them: up to and including each newline, and a
// last line without one.
std::vector<Expected> splitLines(const std::string& content) {
  std::vector<Expected> lines;
  std::uint64_t start = 0;
  for (std::uint64_t i = 0; i < content.size(); ++i) {
    if (content[i] == '\n') {
      lines.push_back({start, i + 1});
      start = i + 1;
    }
  }
  if (start < content.size()) lines.push_back({start, content.size()});
  return lines;
}

UniqueFd openRead(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY));
  EXPECT_TRUE(fd);
  return fd;
}

// Reads every line and checks positions, heads and the position after each line.
void expectLines(const std::string& content, std::size_t block, std::size_t head) {
  test::TempDir dir;
  UniqueFd fd = openRead(dir.write("in.txt", content));
  LineReader reader(fd.get(), kReadError, 0, block, head);
  Line line;
  for (const Expected& want : splitLines(content)) {
    ASSERT_TRUE(reader.next(line)) << "block " << block << " head " << head;
    ASSERT_EQ(line.start, want.start);
    ASSERT_EQ(line.end, want.end);
    ASSERT_EQ(reader.position(), want.end);
    std::size_t length = want.end - want.start;
    ASSERT_GE(line.head.size(), std::min(length, head));
    ASSERT_LE(line.head.size(), length);
    ASSERT_EQ(line.whole(), line.head.size() == length);
    ASSERT_EQ(line.head, std::string_view(content).substr(want.start, line.head.size()));
  }
  EXPECT_FALSE(reader.next(line));
  EXPECT_FALSE(reader.next(line));
  EXPECT_EQ(reader.position(), content.size());
}

std::string randomLines(std::uint32_t seed, std::size_t count, std::size_t maxLength) {
  std::mt19937 rng(seed);
  std::string s;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t n = rng() % (maxLength + 1);
    for (std::size_t k = 0; k < n; ++k) s.push_back(static_cast<char>('a' + rng() % 26));
    if (rng() % 7 == 0) s.push_back('\r');
    s.push_back('\n');
  }
  return s;
}

TEST(LineReader, ShapesAtEveryBlockBoundary) {
  const std::vector<std::string> shapes = {
      "",
      "\n",
      "\n\n\n",
      "one line without newline",
      "a\nbb\r\nccc\n\nlast",
      std::string(40, 'x') + "\n" + std::string(3, 'y') + "\n" + std::string(41, 'z'),
      randomLines(1, 60, 30),
      randomLines(2, 200, 150),  // lines across several 64-byte chunks of the newline search
  };
  for (const std::string& content : shapes)
    for (std::size_t block : {1, 2, 7, 64, 1 << 20})
      for (std::size_t head : {1, 3, 16, 1 << 20}) expectLines(content, block, head);
}

TEST(LineReader, LongLinesKeepOnlyTheirHead) {
  std::string content = std::string(65533, 'a') + "\n" + std::string(65534, 'b') + "\n" +
                        std::string(65535, 'c') + "\n" + std::string(65536, 'd') + "\n" +
                        std::string(1000000, '@') + "\n" + "tail\n" + std::string(300000, 'e');
  for (std::size_t block : {7, 4096, 65536})
    for (std::size_t head : {16, 65534}) expectLines(content, block, head);
}

TEST(LineReader, SeekBackInsideAndOutsideTheBuffer) {
  test::TempDir dir;
  std::string content = "first line\nsecond\n" + std::string(5000, 'x') + "\nafter\n";
  UniqueFd fd = openRead(dir.write("in.txt", content));
  LineReader reader(fd.get(), kReadError, 0, 64, 32);
  Line line;
  ASSERT_TRUE(reader.next(line));
  ASSERT_TRUE(reader.next(line));
  EXPECT_EQ(line.head, "second\n");
  reader.seek(6);  // inside the buffer, into the first line
  ASSERT_TRUE(reader.next(line));
  EXPECT_EQ(line.start, 6u);
  EXPECT_EQ(line.head, "line\n");
  ASSERT_TRUE(reader.next(line));
  ASSERT_TRUE(reader.next(line));  // the long line
  EXPECT_FALSE(line.whole());
  reader.seek(line.start + 4990);  // inside the long line: its head is no longer a file mirror
  ASSERT_TRUE(reader.next(line));
  EXPECT_EQ(line.head, "xxxxxxxxxx\n");
  EXPECT_EQ(line.end, 18u + 5001u);
  reader.seek(0);  // far back
  ASSERT_TRUE(reader.next(line));
  EXPECT_EQ(line.head, "first line\n");
  reader.seek(content.size());
  EXPECT_FALSE(reader.next(line));
}

// Skipping must land on the same lines as reading them one by one and testing the first byte.
TEST(LineReader, SkipLinesNotStartingWithMatchesLineByLine) {
  std::mt19937 rng(7);
  std::string content;
  for (int i = 0; i < 400; ++i) {
    int kind = rng() % 10;
    if (kind == 0)
      content += ">h" + std::to_string(i) + " a>b\n";
    else if (kind == 1)
      content += "\n";
    else if (kind == 2)
      content += std::string(rng() % 300, 'N') + ">\n";
    else
      content += std::string(1 + rng() % 70, 'A') + "\n";
  }
  content += ">last";
  test::TempDir dir;
  const std::string path = dir.write("in.txt", content);
  std::vector<Expected> lines = splitLines(content);
  for (std::size_t block : {1, 5, 64, 4096}) {
    UniqueFd fd = openRead(path);
    LineReader reader(fd.get(), kReadError, 0, block, 8);
    Line line;
    std::size_t at = 0;
    for (;;) {
      std::uint64_t passed = reader.skipLinesNotStartingWith('>');
      std::size_t want = 0;
      while (at + want < lines.size() && content[lines[at + want].start] != '>') ++want;
      ASSERT_EQ(passed, want) << "block " << block << " line " << at;
      at += want;
      ASSERT_EQ(reader.position(), at < lines.size() ? lines[at].start : content.size());
      if (!reader.next(line)) break;
      ASSERT_EQ(line.start, lines[at].start);
      ASSERT_EQ(line.end, lines[at].end);
      ++at;
    }
    EXPECT_EQ(at, lines.size());
  }
}

// The bulk pass over buffered lines: every line it passes has a first byte other than a blank
// that is not the marker, it stops on line starts, and with the whole file buffered it passes
// every such run up to the last line with a newline.
TEST(LineReader, SkipBufferedLinesNotOpeningWithPassesOnlyOtherLines) {
  std::mt19937 rng(11);
  std::string lines;
  for (int i = 0; i < 400; ++i) {
    int kind = rng() % 9;
    if (kind == 0)
      lines += "//\n";
    else if (kind == 1)
      lines += std::string(rng() % 70, ' ') + "// text\n";
    else if (kind == 2)
      lines += std::string(rng() % 5, ' ') + "\n";
    else if (kind == 3)
      lines += "  \r\n";
    else if (kind == 4)
      lines += std::string(1 + rng() % 70, ' ') + "x/y\n";
    else
      lines += std::string(1 + rng() % 90, 'A') + "/\n";
  }
  std::string longRun;  // one count over many 32-byte rounds
  for (int i = 0; i < 6000; ++i) longRun += i % 3 ? "ab\n" : "  x\n";
  for (const std::string& content :
       {lines, lines + "   /last", lines + "tail", longRun + "//\n" + lines + longRun}) {
    test::TempDir dir;
    const std::string path = dir.write("in.txt", content);
    const std::vector<Expected> want = splitLines(content);
    auto opensWithMarker = [&](std::size_t i) {
      std::size_t p = want[i].start;
      while (p < want[i].end && content[p] == ' ') ++p;
      return p < want[i].end && content[p] == '/';
    };
    for (std::size_t block : {1, 3, 64, 100, 1 << 20}) {
      UniqueFd fd = openRead(path);
      LineReader reader(fd.get(), kReadError, 0, block, 8);
      Line line;
      std::size_t at = 0;
      ASSERT_EQ(reader.skipBufferedLinesNotOpeningWith('/'), 0u);  // nothing buffered yet
      while (reader.next(line)) {
        ASSERT_EQ(line.start, want[at].start) << "block " << block;
        ++at;
        std::uint64_t passed = reader.skipBufferedLinesNotOpeningWith('/');
        std::size_t run = 0;
        while (at + run < want.size() && !opensWithMarker(at + run)) ++run;
        // A last line without a newline is never passed: its end is not known to be read.
        if (run > 0 && at + run == want.size() && content.back() != '\n') --run;
        ASSERT_LE(passed, run) << "block " << block << " line " << at;
        if (block == 1 << 20) {
          ASSERT_EQ(passed, run) << "line " << at;
        }
        at += passed;
        ASSERT_EQ(reader.position(), at < want.size() ? want[at].start : content.size());
      }
      EXPECT_EQ(at, want.size());
    }
  }
}

TEST(LineReader, ReadAtLeavesTheReaderInPlace) {
  test::TempDir dir;
  UniqueFd fd = openRead(dir.write("in.txt", "abc\ndef\n"));
  LineReader reader(fd.get(), kReadError);
  Line line;
  ASSERT_TRUE(reader.next(line));
  char buf[8] = {};
  EXPECT_EQ(reader.readAt(5, buf, 8), 3u);
  EXPECT_EQ(std::string(buf, 3), "ef\n");
  ASSERT_TRUE(reader.next(line));
  EXPECT_EQ(line.head, "def\n");
}

// Every newline search variant against a byte-by-byte search, from every start offset to every
// end within a few chunks, on buffers of sparse, dense and no newlines, with room for all of
// them and with room that runs out.
TEST(LineEnds, CollectorsAgreeWithBytewiseSearch) {
  constexpr std::size_t kSize = 300;
  std::mt19937 rng(11);
  for (int density : {0, 1, 8, 60, 100}) {
    std::vector<char> buf(kSize + 64);
    for (char& c : buf) {
      bool newline = static_cast<int>(rng() % 100) < density;
      c = newline ? '\n' : static_cast<char>(rng() % 256);
    }
    for (const line_ends::Collector& collector : line_ends::available()) {
      for (std::size_t capacity : {std::size_t{400}, std::size_t{64}, std::size_t{100}}) {
        for (std::size_t from = 0; from < 140; ++from) {
          for (std::size_t end = from; end <= kSize; ++end) {
            std::vector<std::uint32_t> ends(capacity + 1, 0xDEADBEEF);  // one canary entry
            std::size_t count = 0;
            const std::size_t reached =
                collector.collect(buf.data(), from, end, ends.data(), count, capacity);
            // Whole chunks from the start, unless the room ran out first.
            ASSERT_TRUE(reached == end || (reached - from) % 64 == 0)
                << collector.name << " " << from << " " << end;
            std::vector<std::uint32_t> want;
            for (std::size_t i = from; i < reached; ++i)
              if (buf[i] == '\n') want.push_back(static_cast<std::uint32_t>(i + 1));
            ASSERT_EQ(std::vector<std::uint32_t>(ends.begin(), ends.begin() + count), want)
                << collector.name << " " << from << " " << end << " " << capacity;
            ASSERT_EQ(ends[capacity], 0xDEADBEEF) << collector.name;
            if (reached < end) {
              ASSERT_LT(capacity - count, 64u) << collector.name;
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace seqseek::entrymap
