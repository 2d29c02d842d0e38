// FIFOs and devices given where a regular file belongs: refused at once with "not a regular
// file", never waited on, and nothing written beside a device.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/tools/seqseek/seqseek_run.hpp"

namespace seqseek::test {
namespace {

struct NotRegularCase {
  const char* name;
  const char* args;
  const char* err;
};

const NotRegularCase kNotRegular[] = {
    {"FifoAsIndexOfGet", "get pipe.idx r1", "seqseek get: pipe.idx: not a regular file\n"},
    {"FifoAsIndexOfKeys", "keys pipe.idx", "seqseek keys: pipe.idx: not a regular file\n"},
    {"FifoAsIndexOfStat", "stat pipe.idx", "seqseek stat: pipe.idx: not a regular file\n"},
    {"FifoAsData", "index data", "seqseek index: data: not a regular file\n"},
    {"FifoAsDataOfGet", "get data r1", "seqseek get: data: not a regular file\n"},
    {"DeviceAsData", "index /dev/null", "seqseek index: /dev/null: not a regular file\n"},
    {"DeviceAsDataOfGet", "get /dev/null r1", "seqseek get: /dev/null: not a regular file\n"},
};

class NotRegularFiles : public ::testing::TestWithParam<NotRegularCase> {};

TEST_P(NotRegularFiles, AreRefusedWithoutWaiting) {
  const NotRegularCase& c = GetParam();
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.file("pipe.idx").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo(dir.file("data").c_str(), 0644), 0);
  // A wait on a FIFO would end only by the timeout's signal, not with status 1.
  Outcome r = seqseek(dir.path(), c.args, "timeout 20");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"data", "pipe.idx"}));
  EXPECT_FALSE(fileExists("/dev/null.idx"));
  EXPECT_FALSE(fileExists("/dev/null.idx.lookup"));
}

INSTANTIATE_TEST_SUITE_P(Cases, NotRegularFiles, ::testing::ValuesIn(kNotRegular),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace seqseek::test
