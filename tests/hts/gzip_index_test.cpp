// The checkpoint index file: what it records, damages of every part detected (each with a
// reason the caller can act on), and a changed source reported as stale.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "hts/gzip_error.hpp"
#include "hts/gzip_index.hpp"
#include "hts/gzip_reader.hpp"
#include "hts/gzip_stream.hpp"
#include "tests/hts/gzip_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace seqseek::test::gzip {
namespace {

using namespace seqseek::hts;

// Paths of the gzip file and of its index, with the plain text both were made from.
struct Built {
  std::string source;
  std::string index;
  std::string text;
};

// Makes two members, of 150000 and 250000 bytes by default. memLevel 1 keeps the deflate blocks
// small, which gives the stream many block starts to place checkpoints at. The whole text must be
// streamed before writeIndex, because the checkpoints are gathered on the way.
Built build(const TempDir& dir, std::size_t textSize = 400000) {
  Built b;
  b.text = fastqText(textSize, 8);
  b.source = dir.write("reads.fq.gz", gzipMembers(b.text, {150000}, {6, Z_DEFAULT_STRATEGY, 1}));
  b.index = gzipIndexPath(b.source);
  FileSource source(b.source);
  GzipStream stream(source, smallSpacing(30000));
  streamAll(stream);
  stream.writeIndex(b.index);
  return b;
}

// Copies eight bytes in the host's order, at any alignment. Nothing checks the range: at + 8 must
// not pass the end of the string.
std::uint64_t get64(const std::string& s, std::size_t at) {
  std::uint64_t v;
  std::memcpy(&v, s.data() + at, 8);
  return v;
}
void put64(std::string& s, std::size_t at, std::uint64_t v) { std::memcpy(s.data() + at, &v, 8); }

// The sum recomputed after a damage, so that the checks behind it are reached.
void reseal(std::string& s) {
  // The sum at byte 56 covers the whole file with its own field as zero, so the field must be
  // cleared before hashing; otherwise the old sum would go into the new one.
  put64(s, 56, 0);
  put64(s, 56, XXH3_64bits(s.data(), s.size()));
}

TEST(GzipIndexFile, RecordsTheSourceAndTheCheckpoints) {
  TempDir dir;
  const Built b = build(dir);
  FileSource source(b.source);
  const GzipIndex index = loadGzipIndex(b.index, source);
  EXPECT_EQ(index.header.textLength, b.text.size());
  EXPECT_EQ(index.header.source.size, fileSize(b.source));
  EXPECT_EQ(index.header.source.mtimeNs, source.stamp().mtimeNs);
  EXPECT_EQ(index.header.contentHash, hashSource(source));
  EXPECT_EQ(index.header.spacing, 30000u);
  const auto& points = index.checkpoints.points();
  // 400000 bytes at a spacing of 30000 make about 13 intervals; the lower bound leaves room for
  // uneven block ends.
  ASSERT_GE(points.size(), 8u);
  // The second member's start is a checkpoint of its own.
  EXPECT_TRUE(std::any_of(points.begin() + 1, points.end(), [](const Checkpoint& c) {
    return c.at.memberStart && c.at.textPos == 150000;
  }));
  const std::string file = readFile(b.index);
  // The magic contains a zero byte, so the length 8 is given; without it the string would end
  // after five characters.
  EXPECT_EQ(file.substr(0, 8), std::string("SQGZX\0\r\n", 8));
  EXPECT_EQ(get64(file, 48), points.size());
  // Only the source and its index in the folder: the temporary was renamed.
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    files += e.is_regular_file();
  EXPECT_EQ(files, 2u);
}

// apply edits the bytes of a good index in place; problem and message are what loadGzipIndex must
// then report, message being a part of the text.
struct Damage {
  const char* name;
  std::function<void(std::string&)> apply;
  IndexProblem problem;
  const char* message;
};

// Where entry i of the table starts.
std::size_t tableEntry(const std::string& s, std::uint64_t i) {
  // The table of 32-byte entries ends the file, so it is found from the end: with a count of 10,
  // entry 0 starts 320 bytes before the end and entry 9 starts 32 before it. The count is read
  // from s, so a damage that changes it moves the result.
  return s.size() - static_cast<std::size_t>(get64(s, 48) - i) * 32;
}

class GzipIndexDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(GzipIndexDamage, IsDetected) {
  TempDir dir;
  const Built b = build(dir);
  std::string file = readFile(b.index);
  GetParam().apply(file);
  // Must be the path that gzipIndexPath gave in build, so that the damaged bytes replace the good
  // index. The source stays untouched, so staleness cannot be the cause of the error.
  dir.write("reads.fq.gz.gzx", file);
  FileSource source(b.source);
  try {
    loadGzipIndex(b.index, source);
    FAIL() << "loaded";
  } catch (const GzipIndexError& e) {
    EXPECT_EQ(e.problem(), GetParam().problem);
    // rfind from position 0 can match only at the start, so this asks for the path as a prefix.
    EXPECT_EQ(std::string(e.what()).rfind(b.index + ": ", 0), 0u) << e.what();
    EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
  }
}

// The cases up to bytes_appended keep the old sum; the later ones reseal the file, or the checksum
// would hide the check they aim at. The magic and the version are judged before the sum, as those
// cases expect their own messages without resealing. The header takes 64 bytes, so byte 100 lies
// among the windows.
INSTANTIATE_TEST_SUITE_P(
    Damages, GzipIndexDamage,
    ::testing::Values(Damage{"empty", [](std::string& s) { s.clear(); }, IndexProblem::kDamaged,
                             "not a checkpoint index"},
                      Damage{"cut_in_the_header", [](std::string& s) { s.resize(40); },
                             IndexProblem::kDamaged, "not a checkpoint index"},
                      Damage{"cut_in_the_table", [](std::string& s) { s.resize(s.size() - 5); },
                             IndexProblem::kDamaged, "checksum"},
                      Damage{"wrong_magic", [](std::string& s) { s[0] = 'X'; },
                             IndexProblem::kDamaged, "not a checkpoint index"},
                      Damage{"other_version", [](std::string& s) { s[8] = 2; },
                             IndexProblem::kVersion, "version 2, not 1"},
                      Damage{"flipped_window_byte", [](std::string& s) { s[100] ^= 0x10; },
                             IndexProblem::kDamaged, "checksum"},
                      Damage{"bytes_appended", [](std::string& s) { s += "more"; },
                             IndexProblem::kDamaged, "checksum"},
                      Damage{"count_too_large",
                             [](std::string& s) {
                               // 2^30 entries of 32 bytes would need 32 GiB, far more than the
                               // file holds.
                               put64(s, 48, 1u << 30);
                               reseal(s);
                             },
                             IndexProblem::kDamaged, "more checkpoints"},
                      Damage{"count_too_small",
                             [](std::string& s) {
                               // As the table is found from the end, one entry less makes the
                               // former entry 1 the first, and its text position is not 0.
                               put64(s, 48, get64(s, 48) - 1);
                               reseal(s);
                             },
                             IndexProblem::kDamaged, "not at the start"},
                      Damage{"first_not_at_start",
                             [](std::string& s) {
                               put64(s, tableEntry(s, 0), 5);
                               reseal(s);
                             },
                             IndexProblem::kDamaged, "not at the start"},
                      Damage{"text_positions_fall",
                             [](std::string& s) {
                               // Entry 3 gets the text position of entry 2: equal positions are
                               // refused too, so they must rise strictly.
                               put64(s, tableEntry(s, 3), get64(s, tableEntry(s, 2)));
                               reseal(s);
                             },
                             IndexProblem::kDamaged, "positions do not rise"},
                      Damage{"bit_positions_fall",
                             [](std::string& s) {
                               // The second field of an entry is its bit position in the source; 1
                               // lies before that of entry 2.
                               put64(s, tableEntry(s, 3) + 8, 1);
                               reseal(s);
                             },
                             IndexProblem::kDamaged, "positions do not rise"},
                      Damage{"past_the_text",
                             [](std::string& s) {
                               // Byte 40 holds the text length. Set to the position of entry 2, it
                               // leaves the entries from 3 on behind the end.
                               put64(s, 40, get64(s, tableEntry(s, 2)));
                               reseal(s);
                             },
                             IndexProblem::kDamaged, "past the end of the text"},
                      Damage{"past_the_source",
                             [](std::string& s) {
                               // Byte 16 holds the recorded source size. It now differs from the
                               // real file as well, yet kDamaged is expected, not kStale: the
                               // index is checked against itself before it is compared with the
                               // source.
                               put64(s, 16, 100);
                               reseal(s);
                             },
                             IndexProblem::kDamaged, "past the end of the source"},
                      Damage{"window_out_of_place",
                             [](std::string& s) {
                               // Byte 64, right behind the header, is where the window of
                               // checkpoint 1 starts, so entry 2 cannot have its window there.
                               put64(s, tableEntry(s, 2) + 16, 64);
                               reseal(s);
                             },
                             IndexProblem::kDamaged, "window out of place"},
                      Damage{"unknown_flags",
                             [](std::string& s) {
                               s[tableEntry(s, 2) + 28] = 4;
                               reseal(s);
                             },
                             IndexProblem::kDamaged, "unknown flags"},
                      Damage{"no_spacing",
                             [](std::string& s) {
                               // The spacing is the four bytes from 12 to 15; zero is refused.
                               s[12] = s[13] = s[14] = s[15] = 0;
                               reseal(s);
                             },
                             IndexProblem::kDamaged, "no checkpoint spacing"}),
    [](const auto& info) { return std::string(info.param.name); });

// A window whose bytes the checksum vouches for but that does not inflate is refused when a
// read first needs it, not on load, which inflates no window.
TEST(GzipIndexDamage, AWindowThatDoesNotInflateIsRefusedWhenUsed) {
  TempDir dir;
  const Built b = build(dir);
  std::string file = readFile(b.index);
  // The first byte behind the header belongs to the window of checkpoint 1, as checkpoint 0 has no
  // window.
  file[64] = static_cast<char>(0xff);
  reseal(file);
  dir.write("reads.fq.gz.gzx", file);
  FileSource source(b.source);
  const GzipIndex index = loadGzipIndex(b.index, source);
  std::uint8_t byte;
  GzipReader fromTheStart(source, index.checkpoints, index.header.textLength);
  EXPECT_EQ(fromTheStart.readAt(0, &byte, 1), 1u);  // the file's start needs no window
  // A fresh reader, so that no decoder already under way from the start can serve the read without
  // the window.
  GzipReader reader(source, index.checkpoints, index.header.textLength);
  try {
    // The exact text position of checkpoint 1 makes the reader start there, and so inflate its
    // window.
    reader.readAt(index.checkpoints.points()[1].at.textPos, &byte, 1);
    FAIL() << "read through a damaged window";
  } catch (const GzipIndexError& e) {
    EXPECT_EQ(e.problem(), IndexProblem::kDamaged);
    EXPECT_NE(std::string(e.what()).find("damaged window of checkpoint 1"), std::string::npos)
        << e.what();
  }
}

// Sets the access and modification times to whole seconds. A failed ASSERT leaves only this
// helper, not the test that called it.
void setMtime(const std::string& path, long seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(GzipIndexStale, AChangedSourceIsStaleATouchedOneIsNot) {
  TempDir dir;
  Built b = build(dir);
  const std::string original = readFile(b.source);
  // Opens the source anew on each call, because the test rewrites the file between calls.
  const auto load = [&] {
    FileSource source(b.source);
    return loadGzipIndex(b.index, source).header.textLength;
  };
  // Touched only: the content hash vouches for it.
  setMtime(b.source, 1000000000);
  EXPECT_EQ(load(), b.text.size());
  // Same size, other content, other time.
  std::string changed = original;
  // One flipped bit keeps the size, so only the content can show the change.
  changed[changed.size() / 2] ^= 1;
  dir.write("reads.fq.gz", changed);
  setMtime(b.source, 1000000001);
  try {
    load();
    FAIL() << "loaded";
  } catch (const GzipIndexError& e) {
    EXPECT_EQ(e.problem(), IndexProblem::kStale);
    EXPECT_EQ(std::string(e.what()),
              b.index + ": " + b.source + " changed after its checkpoint index was written");
  }
  // Another size.
  dir.write("reads.fq.gz", original + std::string(10, '\0'));
  // Zero bytes after the last member are padding that adds no text, but the size differs from the
  // recorded one, and that is enough to refuse the index.
  EXPECT_THROW(load(), GzipIndexError);
  // No index at all.
  dir.write("reads.fq.gz", original);
  // The source is back to its original bytes, so the missing index is the only reason left for the
  // error.
  std::filesystem::remove(b.index);
  try {
    load();
    FAIL() << "loaded";
  } catch (const GzipIndexError& e) {
    EXPECT_EQ(e.problem(), IndexProblem::kUnreadable);
  }
}

// A write that fails (here the rename, onto a folder in the index's place) raises, leaves what
// was at the path as it was, and leaves no temporary behind.
TEST(GzipIndexFile, AFailedWriteLeavesNothingBehind) {
  TempDir dir;
  const Built b = build(dir);
  const std::string target = dir.file("in-the-way.gzx");
  std::filesystem::create_directory(target);
  // A file inside the folder lets the test see that the failed rename left the folder's content
  // alone.
  dir.write("in-the-way.gzx/kept", "kept");
  FileSource source(b.source);
  GzipStream stream(source, smallSpacing(30000));
  // The stream must have passed all the text before writeIndex, so that the failure comes from the
  // target and not from an unfinished stream.
  streamAll(stream);
  EXPECT_THROW(stream.writeIndex(target), GzipError);
  EXPECT_EQ(readFile(target + "/kept"), "kept");
  // Looks at the top folder only, beside the target, and not inside in-the-way.gzx.
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
}

}  // namespace
}  // namespace seqseek::test::gzip
