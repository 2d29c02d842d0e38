// The progress line of `seqseek index`: a thread that, four times a second, reads how far the
// indexer's descriptor on the input file has advanced (from /proc/self/fdinfo) and redraws one
// line on stderr. The modules know nothing of it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace seqseek::cli {

class Progress {
 public:
  // Starts drawing when `enabled` (stderr is a terminal and -q was not given).
  Progress(const std::string& input, std::uint64_t total, bool enabled);
  ~Progress();  // stops and clears the line
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

 private:
  void run();
  int findDescriptor() const;
  void draw(std::uint64_t done, double seconds) const;

  std::string input_;
  std::uint64_t total_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace seqseek::cli
