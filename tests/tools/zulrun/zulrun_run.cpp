/*
 * Runs zulrun as a child process and collects what it leaves behind. start() spawns it with stdout
 * and stderr sent to the files "out" and "err" in a folder; finish() waits for it and reads those
 * same files, so both need the same TempDir, still in place. zulrun() does both steps in a folder
 * of its own, and probeJson() builds on it for the test module. A caller that must act while the
 * child runs uses the two halves directly.
 */
#include "tests/tools/zulrun/zulrun_run.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace seqseek::test {

const std::string kZulrun = std::string(SEQSEEK_BIN_DIR) + "/zulrun";
const std::string kProbe = std::string(SEQSEEK_BIN_DIR) + "/zulprobe.so";

pid_t start(const TempDir& dir, const std::vector<std::string>& args, const Launch& in) {
  std::vector<char*> argv{const_cast<char*>(kZulrun.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipeFds[2] = {-1, -1};
  if (in.piped) {
    // O_CLOEXEC leaves the child only the copy on descriptor 0; a write end left open there would
    // keep it from ever seeing end of file.
    EXPECT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, in.path.empty() ? "/dev/null" : in.path.c_str(),
                                     O_RDONLY, 0);
  }
  // File actions run in the order added, so a relative input path is resolved before this change
  // of folder.
  if (!in.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, in.cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, dir.file("out").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, dir.file("err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, kZulrun.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(rc, 0) << "cannot start " << kZulrun;
  if (in.piped) {
    close(pipeFds[0]);
    const std::string& bytes = *in.piped;
    for (std::size_t done = 0; rc == 0 && done < bytes.size();) {
      ssize_t n = write(pipeFds[1], bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    close(pipeFds[1]);
  }
  return rc == 0 ? pid : -1;
}

RunResult finish(const TempDir& dir, pid_t pid) {
  RunResult r;
  int status = 0;
  // A child ended by SIGINT (2) gives 130; a failed start keeps -1.
  if (pid > 0 && waitpid(pid, &status, 0) == pid)
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = readFile(dir.file("out"));
  r.err = readFile(dir.file("err"));
  return r;
}

RunResult zulrun(const std::vector<std::string>& args, const Launch& in) {
  TempDir dir;
  return finish(dir, start(dir, args, in));
}

nlohmann::json probeJson(int outputs, const std::vector<std::string>& commandAndArgs,
                         const Launch& in) {
  std::vector<std::string> args{"--json", "-n", std::to_string(outputs), kProbe};
  args.insert(args.end(), commandAndArgs.begin(), commandAndArgs.end());
  RunResult r = zulrun(args, in);
  EXPECT_EQ(r.status, 0) << r.err;
  // With false, bad JSON gives a discarded value instead of an exception.
  nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << r.out;
  return j;
}

}  // namespace seqseek::test
