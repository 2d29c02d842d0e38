// The text of a scan told to its observer on a thread of the relay's own, in the order it was
// handed over, so that a slow observer (a whole-text hash) runs beside the scan instead of
// after each piece of it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "entrymap/entrymap.hpp"

namespace seqseek::entrymap {

class TextRelay {
 public:
  // Tells `observer` (on the relay's thread, one call at a time) what is handed over.
  explicit TextRelay(TextObserver& observer);
  // Stops the thread; what was handed over and not yet told is dropped (call finish() first).
  ~TextRelay();
  TextRelay(const TextRelay&) = delete;
  TextRelay& operator=(const TextRelay&) = delete;

  // Hands bytes over, taking them from `bytes`; waits while many are still to be told.
  void hand(std::string& bytes);
  // Waits until everything handed over is told; rethrows what the observer threw.
  void finish();

 private:
  void tell();

  TextObserver& observer_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  bool closing_ = false;
  bool busy_ = false;
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace seqseek::entrymap
