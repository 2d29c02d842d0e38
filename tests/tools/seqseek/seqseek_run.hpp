// Running the seqseek program from a test: its exit status, standard output and standard error.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace seqseek::test {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Runs `seqseek ARGS` in folder `cwd` (arguments as shell text), with `env` before it.
inline Outcome seqseek(const std::string& cwd, const std::string& args,
                       const std::string& env = "") {
  TempDir outputs;
  std::string command = "cd '" + cwd + "' && " + env + " '" SEQSEEK_BIN_DIR "/seqseek' " + args +
                        " > '" + outputs.file("out") + "' 2> '" + outputs.file("err") + "'";
  int status = run(command);
  return {status, readFile(outputs.file("out")), readFile(outputs.file("err"))};
}

// The names in folder, hidden ones left out, sorted.
inline std::vector<std::string> filesIn(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = opendir(folder.c_str());
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

inline std::string shellQuote(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace seqseek::test
