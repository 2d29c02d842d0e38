// Running the built zulrun as a user does: its arguments, standard input, output, error output
// and exit status.
#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace seqseek::test {

extern const std::string kZulrun;
extern const std::string kProbe;

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// How zulrun starts: what it reads on standard input (nothing, a file, or bytes through a pipe)
// and its working folder (the test's own when empty).
struct Launch {
  std::string path = {};
  std::optional<std::string> piped = {};
  std::string cwd = {};
};

// Starts zulrun with ARGS, its stdout and stderr going to files in DIR.
pid_t start(const TempDir& dir, const std::vector<std::string>& args, const Launch& in = {});
RunResult finish(const TempDir& dir, pid_t pid);
RunResult zulrun(const std::vector<std::string>& args, const Launch& in = {});

// `zulrun --json -n N zulprobe.so COMMAND ARGS...` with its stdout parsed.
nlohmann::json probeJson(int outputs, const std::vector<std::string>& commandAndArgs,
                         const Launch& in = {});

}  // namespace seqseek::test
