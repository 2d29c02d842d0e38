// A temporary folder for a test's files, removed with everything in it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace seqseek::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
  // Writes content to NAME and returns its path.
  std::string write(std::string_view name, std::string_view content) const;

 private:
  std::string path_;
};

std::string readFile(const std::string& path);
std::uint64_t fileSize(const std::string& path);
bool fileExists(const std::string& path);
// Runs a shell command; returns its exit status (fails the test when it cannot start).
int run(const std::string& command);
// Runs a shell command and returns its standard output.
std::string capture(const std::string& command);

}  // namespace seqseek::test
