// Whether two paths name one file: links of both kinds, other spellings of a path, and paths
// that name nothing.
#include "common/same_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/temp_dir.hpp"

namespace seqseek {
namespace {

// Both names are relative to the test's temporary folder, which the test puts in front of them.
struct SameFileCase {
  const char* name;
  const char* a;
  const char* b;
  bool same;
};

// Lets a failing test print the case name in place of the raw bytes of the struct.
void PrintTo(const SameFileCase& c, std::ostream* os) { *os << c.name; }

class SameFile : public testing::TestWithParam<SameFileCase> {};

TEST_P(SameFile, ComparesTheFilesNotTheNames) {
  const SameFileCase& c = GetParam();
  test::TempDir dir;
  dir.write("file", "text");
  // Same bytes as "file", so a comparison of contents would wrongly find them equal.
  dir.write("other", "text");
  ASSERT_EQ(::symlink(dir.file("file").c_str(), dir.file("soft").c_str()), 0);
  // A relative target is resolved from the link's own folder, so soft2 leads to soft and then to
  // file.
  ASSERT_EQ(::symlink("soft", dir.file("soft2").c_str()), 0);
  ASSERT_EQ(::link(dir.file("file").c_str(), dir.file("hard").c_str()), 0);
  // Making a symbolic link succeeds even though its target is never created.
  ASSERT_EQ(::symlink(dir.file("missing").c_str(), dir.file("dangling").c_str()), 0);
  // The folder must exist, or "sub/../file" would not resolve.
  ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0700), 0);
  EXPECT_EQ(sameFile(dir.file(c.a).c_str(), dir.file(c.b).c_str()), c.same);
  // Swapping the paths must not change the answer.
  EXPECT_EQ(sameFile(dir.file(c.b).c_str(), dir.file(c.a).c_str()), c.same);
}

// A path that leads to nothing equals nothing, not even itself, as BothMissing shows.
INSTANTIATE_TEST_SUITE_P(Cases, SameFile,
                         testing::Values(SameFileCase{"OnePath", "file", "file", true},
                                         SameFileCase{"OtherSpelling", "file", "sub/../file", true},
                                         SameFileCase{"SymbolicLink", "file", "soft", true},
                                         SameFileCase{"LinkToALink", "file", "soft2", true},
                                         SameFileCase{"HardLink", "file", "hard", true},
                                         SameFileCase{"OtherFileSameBytes", "file", "other", false},
                                         SameFileCase{"MissingPath", "file", "missing", false},
                                         SameFileCase{"BothMissing", "missing", "missing", false},
                                         SameFileCase{"DanglingLink", "dangling", "missing",
                                                      false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace seqseek
