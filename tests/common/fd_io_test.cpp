// The whole-buffer read and write loops: short transfers on pipes, calls cut short by a signal,
// the end of a file, failing devices, and positioned calls that leave the file offset alone.
#include "common/fd_io.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "common/unique_fd.hpp"
#include "tests/support/temp_dir.hpp"

namespace seqseek {
namespace {

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

struct Pipe {
  UniqueFd read, write;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    read.reset(fds[0]);
    write.reset(fds[1]);
  }
};

// A handler that does nothing, installed without SA_RESTART, so that a blocked read or write
// the signal lands in returns EINTR (or a short count) instead of being restarted.
class InterruptingSignal {
 public:
  InterruptingSignal() {
    struct sigaction sa = {};
    sa.sa_handler = [](int) {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(SIGUSR1, &sa, &old_);
  }
  ~InterruptingSignal() { sigaction(SIGUSR1, &old_, nullptr); }

  // Signals thread every millisecond until done is set.
  static void pester(pthread_t thread, const std::atomic<bool>& done) {
    while (!done) {
      pthread_kill(thread, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

 private:
  struct sigaction old_ = {};
};

TEST(FdIo, WriteAllPassesShortWritesAndSignalsOnAPipe) {
  InterruptingSignal signal;
  Pipe pipe;
  const std::string data = pattern(std::size_t{3} << 20);  // many times a pipe's capacity
  std::atomic<bool> done{false};
  bool ok = false;
  std::thread writer([&] {
    ok = writeAll(pipe.write.get(), data.data(), data.size());
    done = true;
  });
  std::thread pesterer(InterruptingSignal::pester, writer.native_handle(), std::cref(done));
  std::string got;
  char buf[4096];
  // Slow at first, so that the writer blocks and is interrupted while the pipe is full.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  while (got.size() < data.size()) {
    const ssize_t n = ::read(pipe.read.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<std::size_t>(n));
  }
  writer.join();
  pesterer.join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(got, data);
}

TEST(FdIo, ReadFullGathersPiecesAcrossSignalsUntilTheEnd) {
  InterruptingSignal signal;
  Pipe pipe;
  const std::string data = pattern(100000);
  std::string got(data.size() + 10, '\0');
  std::atomic<bool> done{false};
  ssize_t n = 0;
  std::thread reader([&] {
    n = readFull(pipe.read.get(), got.data(), got.size());
    done = true;
  });
  std::thread pesterer(InterruptingSignal::pester, reader.native_handle(), std::cref(done));
  // Pieces with pauses between them, so the reader sees short reads and blocks in between.
  for (std::size_t at = 0; at < data.size(); at += 30000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::size_t piece = std::min<std::size_t>(30000, data.size() - at);
    ASSERT_TRUE(writeAll(pipe.write.get(), data.data() + at, piece));
  }
  pipe.write.reset();  // the end of the stream: fewer bytes than asked for
  reader.join();
  pesterer.join();
  ASSERT_EQ(n, static_cast<ssize_t>(data.size()));
  EXPECT_EQ(got.substr(0, data.size()), data);
}

TEST(FdIo, PositionedCallsLeaveTheOffsetAlone) {
  test::TempDir dir;
  UniqueFd fd(::open(dir.file("f").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(fd);
  ASSERT_TRUE(writeAll(fd.get(), "0123456789", 10));
  ASSERT_TRUE(writeAllAt(fd.get(), 2, "ab", 2));
  ASSERT_TRUE(writeAllAt(fd.get(), 12, "xy", 2));  // past the end: a hole of zeros, then xy
  EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), 10);

  char buf[32] = {};
  EXPECT_EQ(readFullAt(fd.get(), 1, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "1ab4");
  EXPECT_EQ(readFullAt(fd.get(), 8, buf, sizeof buf), 6);  // the file ends first
  EXPECT_EQ(std::string(buf, 6), std::string("89\0\0xy", 6));
  EXPECT_EQ(readFullAt(fd.get(), 100, buf, sizeof buf), 0);
  EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), 10);

  ASSERT_EQ(::lseek(fd.get(), 0, SEEK_SET), 0);
  EXPECT_EQ(readFull(fd.get(), buf, sizeof buf), 14);
  EXPECT_EQ(readFull(fd.get(), buf, sizeof buf), 0);
}

TEST(FdIo, FailuresAreReportedNotTakenForSuccessOrTheEnd) {
  UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full);
  EXPECT_FALSE(writeAll(full.get(), "x", 1));
  EXPECT_FALSE(writeAllAt(full.get(), 0, "x", 1));
  EXPECT_TRUE(writeAll(full.get(), "", 0));  // nothing to write is no failure

  char buf[4];
  EXPECT_EQ(readFull(full.get(), buf, sizeof buf), -1);  // open for writing only
  EXPECT_EQ(readFullAt(full.get(), 0, buf, sizeof buf), -1);
  Pipe pipe;
  EXPECT_EQ(readFullAt(pipe.read.get(), 0, buf, sizeof buf), -1);  // a pipe has no positions
  EXPECT_FALSE(writeAllAt(pipe.write.get(), 0, "x", 1));
}

}  // namespace
}  // namespace seqseek
