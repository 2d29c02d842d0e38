// The text of a scan told to its observer on a thread of the relay's own, in the order it was
// handed over, so that a slow observer (a whole-text hash) runs beside the scan instead of
// after each piece of it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "entrymap/entrymap.hpp"

namespace seqseek::entrymap {

// Bytes handed to a relay, in a buffer that is reused rather than zeroed or freed. Its start is
// aligned: the kernel copies a file's pages into an aligned buffer several times faster.
class TextBytes {
 public:
  // Room for n bytes from the start, the bytes held before not kept.
  char* room(std::size_t n) {
    if (n > capacity_) {
      data_.reset(new (std::align_val_t{kAlign}) char[n]);
      capacity_ = n;
    }
    size_ = n;
    return data_.get();
  }
  // Room for n more bytes after those held, which are kept.
  char* more(std::size_t n);
  void append(const char* bytes, std::size_t n) {
    if (n > 0) std::memcpy(more(n), bytes, n);
  }
  void resize(std::size_t n) noexcept { size_ = n <= size_ ? n : size_; }  // shrinks only
  const char* data() const noexcept { return data_.get(); }
  void clear() noexcept { size_ = 0; }
  std::size_t size() const noexcept { return size_; }
  std::string_view view() const noexcept { return {data_.get(), size_}; }
  void swap(TextBytes& other) noexcept {
    data_.swap(other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

 private:
  static constexpr std::size_t kAlign = 64;
  struct AlignedDelete {
    void operator()(char* p) const noexcept { ::operator delete[](p, std::align_val_t{kAlign}); }
  };
  std::unique_ptr<char[], AlignedDelete> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

class TextRelay {
 public:
  // Tells `observer` (on the relay's thread, one call at a time) what is handed over; ranges
  // handed over are read from the file open as fd (not owned).
  TextRelay(TextObserver& observer, int fd);
  // Stops the thread; what was handed over and not yet told is dropped (call finish() first).
  ~TextRelay();
  TextRelay(const TextRelay&) = delete;
  TextRelay& operator=(const TextRelay&) = delete;

  // Hands bytes over, taking them from `bytes` (which receives an empty buffer to reuse);
  // waits while many are still to be told.
  void hand(TextBytes& bytes);
  // Hands over the file's bytes [from, to), read on the relay's thread.
  void handRange(std::uint64_t from, std::uint64_t to);
  // Waits until everything handed over is told; rethrows what the observer threw.
  void finish();

 private:
  struct Item {
    TextBytes bytes;
    std::uint64_t from = 0;  // a range of the file, when to > from
    std::uint64_t to = 0;
  };
  void tell();
  void tellRange(const Item& item, TextBytes& buffer);
  void push(Item& item);

  TextObserver& observer_;
  int fd_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Item> queue_;
  std::vector<TextBytes> spare_;  // told, for reuse
  bool closing_ = false;
  bool busy_ = false;
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace seqseek::entrymap
