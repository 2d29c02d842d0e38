/*
 * Keeps the table of checkpoints in memory and their compressed windows in a file, read back by
 * position when a decode is to start at one. append writes a window at windowsEnd_ and then
 * records it; loadWindow fetches it through readWindowBytes and expands it. find counts on points_
 * rising by textPos, so checkpoints must be appended in text order.
 */
#include "hts/gzip_checkpoints.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/fd_io.hpp"
#include "common/pending_file.hpp"
#include "hts/gzip_error.hpp"

namespace seqseek::hts {

CheckpointSet CheckpointSet::withSpill(const std::string& directory) {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  const std::string temporary = tmp && *tmp ? tmp : "/tmp";
  std::string name;
  UniqueFd fd;
  if (!directory.empty())
    fd.reset(createUnique(directory + "/.seqseek-gzip-windows", ".tmp", name));
  // A folder that refuses files leaves the windows to the temporary folder.
  if (!fd) fd.reset(createUnique(temporary + "/seqseek-gzip-windows", ".tmp", name));
  if (!fd) throw GzipError(temporary + ": cannot create a temporary file: " + std::strerror(errno));
  // Unlinked at once: it disappears on every path, even if the process is killed.
  ::unlink(name.c_str());
  return CheckpointSet(std::move(fd), name);
}

CheckpointSet::CheckpointSet(std::vector<Checkpoint> points, UniqueFd windows, std::string name)
    : points_(std::move(points)), windows_(std::move(windows)), name_(std::move(name)) {}

// With checkpoints at 0, 100 and 200, position 150 meets 200 as the first one after it and returns
// 1. An empty set also returns 0, so the caller must know that it has points.
std::size_t CheckpointSet::find(std::uint64_t textPos) const noexcept {
  auto after =
      std::upper_bound(points_.begin(), points_.end(), textPos,
                       [](std::uint64_t pos, const Checkpoint& c) { return pos < c.at.textPos; });
  return after == points_.begin() ? 0 : static_cast<std::size_t>(after - points_.begin()) - 1;
}

void CheckpointSet::append(const Boundary& at, const std::string& compressed) {
  Checkpoint c{at, compressed.empty() ? 0 : windowsEnd_,
               static_cast<std::uint32_t>(compressed.size())};
  if (!compressed.empty()) {
    if (!writeAllAt(windows_.get(), windowsEnd_, compressed.data(), compressed.size()))
      throw GzipError(name_ + ": cannot write a checkpoint window: " + std::strerror(errno));
    // Moved only after a whole write, so a failed one leaves the table as it was and its space is
    // written over by the next.
    windowsEnd_ += compressed.size();
  }
  points_.push_back(c);
}

// The windows of dropped checkpoints stay in the file, as windowsEnd_ does not move back.
void CheckpointSet::dropFrom(std::uint64_t textPos) {
  while (!points_.empty() && points_.back().at.textPos >= textPos) points_.pop_back();
}

void CheckpointSet::readWindowBytes(std::uint64_t pos, void* buf, std::size_t n) const {
  const ssize_t got = readFullAt(windows_.get(), pos, buf, n);
  if (got < 0) throw GzipError(name_ + ": cannot read: " + std::strerror(errno));
  if (static_cast<std::size_t>(got) != n)
    throw GzipIndexError(IndexProblem::kDamaged,
                         name_ + ": checkpoint window past the end of the file");
}

void CheckpointSet::loadWindow(std::size_t i, std::vector<std::uint8_t>& text) const {
  const Checkpoint& c = points_[i];
  text.resize(c.windowLength());
  // A member start needs no earlier text, so the file is not read.
  if (text.empty()) return;
  std::vector<std::uint8_t> compressed(c.windowSize);
  readWindowBytes(c.windowOffset, compressed.data(), compressed.size());
  if (!expandWindow(compressed.data(), compressed.size(), text.data(), text.size()))
    throw GzipIndexError(IndexProblem::kDamaged,
                         name_ + ": damaged window of checkpoint " + std::to_string(i));
}

}  // namespace seqseek::hts
