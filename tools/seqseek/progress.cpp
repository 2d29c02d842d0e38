/*
 * Shows on stderr how far a file has been read without any help from the code reading it. A
 * background thread finds the process's own descriptor on the input through /proc, samples its
 * offset and turns it into a percentage, a rate and a time left. The constructor starts the thread
 * only when enabled, and the destructor stops it, waits for it and clears the line. The mutex and
 * condition variable guard just the stop flag, so stopping need not wait out the sampling
 * interval.
 */
#include "tools/seqseek/progress.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace seqseek::cli {
namespace {

// Scales by 1024 and shows one decimal from KiB up: 1536 becomes 1.5 and u 1, hence "1.5 KiB",
// while 512 stays "512 B". The bound u < 4 keeps the index within the five units, so larger sizes
// remain in TiB.
std::string human(double bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int u = 0;
  while (bytes >= 1024 && u < 4) {
    bytes /= 1024;
    ++u;
  }
  char text[32];
  std::snprintf(text, sizeof text, u ? "%.1f %s" : "%.0f %s", bytes, units[u]);
  return text;
}

// The position of descriptor fd, as the kernel reports it; -1 when it is gone.
long long positionOf(int fd) {
  std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
  std::string field;
  long long pos;
  // Reads word by word until "pos:" appears; the number that follows it is the offset.
  while (info >> field) {
    if (field == "pos:" && info >> pos) return pos;
  }
  return -1;
}

}  // namespace

Progress::Progress(const std::string& input, std::uint64_t total, bool enabled)
    : input_(input), total_(total) {
  // Started in the body, once every member has been initialized, because run() uses the mutex and
  // the condition variable at once.
  if (enabled) thread_ = std::thread([this] { run(); });
}

Progress::~Progress() {
  if (!thread_.joinable()) return;
  {
    // Setting the flag under the lock closes the gap between the thread testing it and going to
    // sleep, in which a notification would be lost.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  // The join must precede the clearing, or the thread could draw the line again afterwards.
  thread_.join();
  std::fputs("\r\033[K", stderr);
}

// The descriptor open on the same file as the input (same device and inode).
int Progress::findDescriptor() const {
  struct stat want {};
  if (::stat(input_.c_str(), &want) != 0) return -1;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return -1;
  // The directory stream has a descriptor of its own in the listing, which is left out. When
  // several descriptors match, the last one listed wins.
  int found = -1, own = ::dirfd(dir);
  while (dirent* e = ::readdir(dir)) {
    int fd = std::atoi(e->d_name);
    struct stat st {};
    if (e->d_name[0] == '.' || fd == own || ::fstat(fd, &st) != 0) continue;
    if (st.st_dev == want.st_dev && st.st_ino == want.st_ino) found = fd;
  }
  ::closedir(dir);
  return found;
}

void Progress::draw(std::uint64_t done, double seconds) const {
  double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  std::string line = "seqseek index: " + human(static_cast<double>(done)) + " of " +
                     human(static_cast<double>(total_));
  // The test avoids dividing by zero for an empty input or one of unknown size.
  if (total_ > 0) line += " (" + std::to_string(done * 100 / total_) + "%)";
  line += ", " + human(rate) + "/s";
  // With 1000 bytes in total and 250 done in 5 seconds the rate is 50 a second, and 750 / 50 gives
  // 15 s left. Without total_ >= done the unsigned subtraction would wrap to a huge number.
  if (rate > 0 && total_ >= done)
    line += ", " + std::to_string(static_cast<long long>((total_ - done) / rate)) + " s left";
  std::fprintf(stderr, "\r%s\033[K", line.c_str());
}

void Progress::run() {
  auto start = std::chrono::steady_clock::now();
  int fd = -1;
  std::unique_lock<std::mutex> lock(mutex_);
  // wait_for gives false on a timeout, which draws once more, and true once stop_ is set, which
  // ends the loop. The lock is released while waiting, so the destructor can set the flag.
  while (!wake_.wait_for(lock, std::chrono::milliseconds(250), [this] { return stop_; })) {
    if (fd < 0) fd = findDescriptor();
    long long pos = fd >= 0 ? positionOf(fd) : -1;
    if (pos < 0) {
      // The descriptor was closed or not found yet; forgetting it makes the next round search
      // again.
      fd = -1;
      continue;
    }
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    draw(static_cast<std::uint64_t>(pos), elapsed.count());
  }
}

}  // namespace seqseek::cli
