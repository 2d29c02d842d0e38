// Temporaries of PendingFile: a process killed outright leaves one, which the next PendingFile of
// the same final name removes; a temporary whose maker still runs, and files of any other form,
// are left alone.
#include "common/pending_file.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/support/temp_dir.hpp"

namespace seqseek::test {
namespace {

// The temporary a child process makes for `finalName` before it dies without cleaning up.
std::string temporaryOfADeadProcess(const std::string& finalName) {
  int pipes[2];
  EXPECT_EQ(::pipe(pipes), 0);
  pid_t child = ::fork();
  if (child == 0) {
    auto* pending = new PendingFile(finalName);  // never destroyed: as under kill -9
    pending->writeAt(0, "partial", 7);
    const std::string& name = pending->path();
    (void)!::write(pipes[1], name.data(), name.size());
    ::_exit(0);
  }
  ::close(pipes[1]);
  char buffer[4096];
  ssize_t n = ::read(pipes[0], buffer, sizeof buffer);
  ::close(pipes[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

TEST(PendingFile, RemovesTheTemporariesOfEndedProcessesOnly) {
  TempDir dir;
  const std::string target = dir.file("x.idx");
  const std::string dead = temporaryOfADeadProcess(target);
  ASSERT_TRUE(fileExists(dead)) << dead;
  ASSERT_EQ(dead.rfind(target + ".", 0), 0u);

  std::string alive;
  UniqueFd mine(createUnique(target, ".tmp", alive));  // this process's own, still running
  ASSERT_TRUE(mine);
  // Names of other forms, among them one whose owner field cannot be read and a link.
  const std::string others[] = {
      dir.write("x.idx.abc123.tmp", "a"), dir.write("y.idx.1-2-00000000.abc123.tmp", "b"),
      dir.write("x.idx.1-2-zz.abc123.tmp", "c"), dir.write("x.idx.1-2-00000000.abc123", "d")};
  const std::string link = dir.file("x.idx.1-2-00000000.abcdef.tmp");
  ASSERT_EQ(::symlink(dir.file("x.idx.abc123.tmp").c_str(), link.c_str()), 0);

  PendingFile next(target);
  ASSERT_TRUE(next.ok());
  EXPECT_FALSE(fileExists(dead));
  EXPECT_TRUE(fileExists(alive));
  for (const std::string& other : others) EXPECT_TRUE(fileExists(other)) << other;
  EXPECT_EQ(run("test -L '" + link + "'"), 0);
  EXPECT_TRUE(next.commit());
  EXPECT_TRUE(fileExists(target));
}

}  // namespace
}  // namespace seqseek::test
