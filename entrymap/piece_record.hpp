// What one piece of a scan spread over threads gave: the calls its scanner made on its sink,
// how many polls came before each key, and the state it ended in; and the polls of a worker,
// counted for the calling thread to make.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "entrymap/entrymap.hpp"
#include "entrymap/scan_io.hpp"
#include "entrymap/scan_piece.hpp"
#include "entrymap/text_relay.hpp"

namespace seqseek::entrymap {

// A piece whose stretch of the file holds no sync point: it begins at none.
inline constexpr std::uint64_t kNoStart = ~std::uint64_t{0};

// A worker's polls: counted for the calling thread to make, and a stop once the scan is called
// off.
class CountedPolls final : public StopPoll {
 public:
  explicit CountedPolls(const std::atomic<bool>& cancel) : cancel_(cancel) {}
  bool takeStop() override {
    ++count;
    return cancel_.load(std::memory_order_relaxed);
  }
  std::uint64_t count = 0;

 private:
  const std::atomic<bool>& cancel_;
};

// What one piece's scan gave: its sink's calls, the polls made before each key, its state.
struct PieceResult final : EntrySink, PieceMarks {
  struct KeyMark {
    std::size_t end;      // in keys, past its newline
    std::uint64_t polls;  // made before it was handed on
  };

  void appendKey(std::string_view key) override {
    keys.append(key);
    keys.push_back('\n');
    keyMarks.push_back({keys.size(), polls->count});
  }
  void addEntry(std::uint64_t start, std::uint64_t end) override {
    positions.push_back(start);
    positions.push_back(end);
  }
  void addStart(std::uint64_t start) override { positions.push_back(start); }
  void addClosing(std::uint64_t) override {}
  void predecessorCloses() override {
    marked = true;
    markPolls = polls->count;
  }

  void reset(std::uint64_t limitGiven) {
    limit = limitGiven;
    start = end = pollCount = markPolls = 0;
    marked = false;
    keys.clear();
    keyMarks.clear();
    positions.clear();
    text.clear();
    failure = nullptr;
    counts = {};
  }

  CountedPolls* polls = nullptr;
  std::uint64_t limit = 0;
  std::uint64_t start = 0;  // the sync point it began at, or kNoStart
  std::uint64_t end = 0;    // where it stopped: the next piece's start, or the end of the file
  std::string keys;
  std::vector<KeyMark> keyMarks;
  std::vector<std::uint64_t> positions;
  bool marked = false;
  std::uint64_t markPolls = 0;
  ScanPiece scan;
  ScanCounts counts;
  std::uint64_t pollCount = 0;
  std::exception_ptr failure;
  TextBytes text;  // its bytes, for the text observer, when kept
};

}  // namespace seqseek::entrymap
