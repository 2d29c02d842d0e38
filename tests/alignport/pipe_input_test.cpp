// Inputs that are pipes: the conversions read their input once, so a pipe converts as a file
// does; the services that must read their input twice refuse a pipe before reading it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "common/unique_fd.hpp"
#include "tests/alignport/fixtures.hpp"
#include "tests/support/call.hpp"

namespace seqseek::test::alignport {
namespace {

const std::string kSam =
    "@SQ\tSN:chr1\tLN:1000\n"
    "r2\t0\tchr1\t50\t60\t4M\t*\t0\t0\tACGT\tABCD\n"
    "r1\t0\tchr1\t10\t60\t4M\t*\t0\t0\tGGCA\tEEEE\n";

// A FIFO at path fed with content by a thread, once a reader opens it (the thread gives up
// after a few seconds when none does). Joined on destruction.
class FedFifo {
 public:
  FedFifo(const std::string& path, std::string content) : path_(path) {
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    writer_ = std::jthread([this, content = std::move(content)] {
      int fd = -1;
      for (int i = 0; i < 500 && fd < 0; ++i) {
        fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (fd < 0) return;
      ::fcntl(fd, F_SETFL, 0);
      (void)!::write(fd, content.data(), content.size());
      ::close(fd);
    });
  }

 private:
  std::string path_;
  std::jthread writer_;
};

class PipeInputTest : public testing::Test {
 protected:
  void SetUp() override { signal(SIGPIPE, SIG_IGN); }
  TempDir dir_;
};

TEST_F(PipeInputTest, ConversionsReadAPipe) {
  const std::string bam = makeBam(dir_, "in", kSam, false);
  {
    FedFifo fifo(dir_.file("sam.fifo"), kSam);
    Outcome o =
        callAlignport(0, str("sam2bam"), str(dir_.file("sam.fifo")), str(dir_.file("a.bam")));
    ASSERT_TRUE(o.ok()) << o.identifier << " " << o.message;
  }
  EXPECT_EQ(samtoolsView(dir_.file("a.bam")), samtoolsView(bam));
  {
    FedFifo fifo(dir_.file("bam.fifo"), readFile(bam));
    Outcome o = callAlignport(0, str("bam2bam"), str(dir_.file("bam.fifo")), str("bam"),
                              str(dir_.file("b.sam")), str("sam"), array<std::uint32_t>({}, 0, 0));
    ASSERT_TRUE(o.ok()) << o.identifier << " " << o.message;
  }
  EXPECT_EQ(readFile(dir_.file("b.sam")), samtoolsView(bam));
}

TEST_F(PipeInputTest, SortAndSamSummaryRefuseAPipe) {
  // The sort never opens the pipe: nothing needs to feed it.
  ASSERT_EQ(::mkfifo(dir_.file("bam.fifo").c_str(), 0600), 0);
  Outcome sorted =
      callAlignport(0, str("bamsort"), str(dir_.file("bam.fifo")), str(dir_.file("s")));
  EXPECT_EQ(sorted.identifier, "zymbra:alignport:bamsort:NotRegularFile");
  EXPECT_EQ(sorted.message, "bamsort: The BAM file must be a regular file.");
  EXPECT_FALSE(fileExists(dir_.file("s.bam")));
  // saminfo opens the pipe before it refuses it. A writer's end held open here lets that open
  // return at once, and no other thread opens a descriptor while the call runs (the call's
  // descriptor check would count a feeding thread's).
  ASSERT_EQ(::mkfifo(dir_.file("sam.fifo").c_str(), 0600), 0);
  UniqueFd writer(::open(dir_.file("sam.fifo").c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(writer);
  Outcome o = callAlignport(1, str("saminfo"), str(dir_.file("sam.fifo")));
  EXPECT_EQ(o.identifier, "zymbra:alignport:saminfo:NotRegularFile");
  EXPECT_EQ(o.message, "saminfo: The SAM file must be a regular file.");
}

}  // namespace
}  // namespace seqseek::test::alignport
