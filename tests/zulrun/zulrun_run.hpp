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

// What zulrun reads on standard input: nothing (/dev/null), a file, or bytes through a pipe.
struct Stdin {
  std::string path;
  std::optional<std::string> piped;
};

// Starts zulrun with ARGS, its stdout and stderr going to files in DIR.
pid_t start(const TempDir& dir, const std::vector<std::string>& args, const Stdin& in = {});
RunResult finish(const TempDir& dir, pid_t pid);
RunResult zulrun(const std::vector<std::string>& args, const Stdin& in = {});

// `zulrun --json -n N zulprobe.so COMMAND ARGS...` with its stdout parsed.
nlohmann::json probeJson(int outputs, const std::vector<std::string>& commandAndArgs,
                         const Stdin& in = {});

}  // namespace seqseek::test
