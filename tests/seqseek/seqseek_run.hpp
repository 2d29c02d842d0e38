// Running the seqseek program from a test: its exit status, standard output and standard error.
#pragma once

#include <string>

#include "tests/support/temp_dir.hpp"

namespace seqseek::test {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Runs `seqseek ARGS` in folder `cwd` (arguments as shell text), with `env` before it.
inline Outcome seqseek(const std::string& cwd, const std::string& args, const std::string& env = "") {
  TempDir outputs;
  std::string command = "cd '" + cwd + "' && " + env + " '" SEQSEEK_BIN_DIR "/seqseek' " + args +
                        " > '" + outputs.file("out") + "' 2> '" + outputs.file("err") + "'";
  int status = run(command);
  return {status, readFile(outputs.file("out")), readFile(outputs.file("err"))};
}

inline std::string shellQuote(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace seqseek::test
