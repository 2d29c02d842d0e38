// The text of a scan told to its observer on a thread of the relay's own, in the order it was
// handed over, so that a slow observer (a whole-text hash) runs beside the scan instead of
// after each piece of it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <thread>

#include "entrymap/entrymap.hpp"

namespace seqseek::entrymap {

// Bytes handed to a relay, in a buffer that is reused rather than zeroed or freed.
class TextBytes {
 public:
  // Room for n bytes from the start, the bytes held before not kept.
  char* room(std::size_t n) {
    if (n > capacity_) {
      data_.reset(new char[n]);
      capacity_ = n;
    }
    size_ = n;
    return data_.get();
  }
  void append(const char* bytes, std::size_t n);
  void resize(std::size_t n) noexcept { size_ = n <= size_ ? n : size_; }  // shrinks only
  void clear() noexcept { size_ = 0; }
  std::size_t size() const noexcept { return size_; }
  std::string_view view() const noexcept { return {data_.get(), size_}; }
  void swap(TextBytes& other) noexcept {
    data_.swap(other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

class TextRelay {
 public:
  // Tells `observer` (on the relay's thread, one call at a time) what is handed over.
  explicit TextRelay(TextObserver& observer);
  // Stops the thread; what was handed over and not yet told is dropped (call finish() first).
  ~TextRelay();
  TextRelay(const TextRelay&) = delete;
  TextRelay& operator=(const TextRelay&) = delete;

  // Hands bytes over, taking them from `bytes` (which receives an empty buffer to reuse);
  // waits while many are still to be told.
  void hand(TextBytes& bytes);
  // Waits until everything handed over is told; rethrows what the observer threw.
  void finish();

 private:
  void tell();

  TextObserver& observer_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<TextBytes> queue_;
  std::vector<TextBytes> spare_;  // told, for reuse
  bool closing_ = false;
  bool busy_ = false;
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace seqseek::entrymap
