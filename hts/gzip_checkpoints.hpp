// The checkpoints of one gzip source: where decoding can start, with the text before each as a
// compressed window kept in a file (the checkpoint index itself, or a spill file while a stream
// collects them), so that memory holds only the table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/unique_fd.hpp"
#include "hts/gzip_cursor.hpp"

namespace seqseek::hts {

struct Checkpoint {
  Boundary at;
  std::uint64_t windowOffset = 0;  // where the compressed window lies in the window file
  std::uint32_t windowSize = 0;    // its compressed size; 0 at a member start
  // The text the window holds: the kWindowSize bytes before the checkpoint, or all the text
  // before it when there is less, and nothing at a member start.
  std::size_t windowLength() const noexcept {
    return at.memberStart
               ? 0
               : static_cast<std::size_t>(std::min<std::uint64_t>(at.textPos, kWindowSize));
  }
};

class CheckpointSet {
 public:
  // A set whose windows go to an unlinked temporary file in directory, or in TMPDIR (or /tmp)
  // when directory is empty or refuses the file. Throws GzipError when it cannot be made.
  static CheckpointSet withSpill(const std::string& directory);
  // A set over windows held in the file open at fd (a checkpoint index); name is its path.
  CheckpointSet(std::vector<Checkpoint> points, UniqueFd windows, std::string name);
  CheckpointSet(CheckpointSet&&) noexcept = default;
  CheckpointSet& operator=(CheckpointSet&&) noexcept = default;

  const std::vector<Checkpoint>& points() const noexcept { return points_; }
  // The last checkpoint at or before textPos (the first when textPos lies before all).
  std::size_t find(std::uint64_t textPos) const noexcept;
  // Appends a checkpoint whose window, deflated, is compressed (empty at a member start).
  void append(const Boundary& at, const std::string& compressed);
  // Drops the checkpoints at textPos or later (none can start a read there).
  void dropFrom(std::uint64_t textPos);
  // The text of checkpoint i's window, checked; throws GzipIndexError (kDamaged) naming the
  // window file when it does not inflate to its length, GzipError when it cannot be read.
  void loadWindow(std::size_t i, std::vector<std::uint8_t>& text) const;
  // Reads n bytes of the window file at pos; throws GzipError when they cannot be read.
  void readWindowBytes(std::uint64_t pos, void* buf, std::size_t n) const;

 private:
  CheckpointSet(UniqueFd windows, std::string name)
      : windows_(std::move(windows)), name_(std::move(name)) {}
  std::vector<Checkpoint> points_;
  UniqueFd windows_;
  std::string name_;
  std::uint64_t windowsEnd_ = 0;
};

}  // namespace seqseek::hts
