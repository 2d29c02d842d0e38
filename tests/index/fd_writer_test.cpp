/*
 * Copies byte ranges from one descriptor to another through FdWriter and compares what arrives
 * with the source. Small writes are mixed with copyFrom, so both the order of the bytes and the
 * count from written() are checked. Output is read back only after flush, since written bytes may
 * still wait in the buffer.
 */
#include "index/fd_writer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "common/unique_fd.hpp"
#include "tests/support/temp_dir.hpp"

namespace seqseek::index {
namespace {

constexpr HostError kWriteError{"test:WriteError", "write failed"};

// The i / 13 term shifts the letters as i grows, so the pattern repeats after 169 bytes instead of
// 26 and a copy from a slightly wrong offset differs.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
  return s;
}

std::string readAll(int fd) {
  std::string s;
  char buf[4096];
  for (ssize_t got; (got = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, got);
  return s;
}

// A copy into a regular file goes through the kernel; bytes buffered before it come first.
TEST(FdWriter, CopyFromKeepsOrderInAFile) {
  test::TempDir dir;
  const std::string source = pattern(300000);
  UniqueFd from(::open(dir.write("from", source).c_str(), O_RDONLY));
  const std::string path = dir.file("to");
  UniqueFd to(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
  ASSERT_TRUE(from && to);
  FdWriter out(to.get(), kWriteError, 64);
  out.write("head");
  out.copyFrom(from.get(), 5, source.size() - 5);
  out.write("tail");
  out.flush();
  EXPECT_EQ(out.written(), 4 + source.size() - 5 + 4);
  UniqueFd back(::open(path.c_str(), O_RDONLY));
  EXPECT_EQ(readAll(back.get()), "head" + source.substr(5) + "tail");
}

// A pipe cannot take a kernel copy: the bytes pass through memory instead.
TEST(FdWriter, CopyFromIntoAPipeReadsAndWrites) {
  test::TempDir dir;
  const std::string source = pattern(20000);
  UniqueFd from(::open(dir.write("from", source).c_str(), O_RDONLY));
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  UniqueFd readEnd(ends[0]), writeEnd(ends[1]);
  FdWriter out(writeEnd.get(), kWriteError, 64);
  out.write("x");
  // With no reader running yet, all 10001 bytes must fit in the pipe, or the write would block for
  // good.
  out.copyFrom(from.get(), 100, 10000);
  out.flush();
  EXPECT_EQ(out.written(), 10001u);
  // The read loop ends only at end of file, which a pipe gives once its write end is closed.
  writeEnd.reset();
  EXPECT_EQ(readAll(readEnd.get()), "x" + source.substr(100, 10000));
}

TEST(FdWriter, CopyFromRaisesWhenTheSourceIsShort) {
  test::TempDir dir;
  UniqueFd from(::open(dir.write("from", "0123456789").c_str(), O_RDONLY));
  UniqueFd to(::open(dir.file("to").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
  FdWriter out(to.get(), kWriteError);
  // Seven bytes from offset 4 would need 11, and the source has 10.
  EXPECT_ANY_THROW(out.copyFrom(from.get(), 4, 7));
}

}  // namespace
}  // namespace seqseek::index
