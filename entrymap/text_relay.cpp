/*
 * Passes a scan's text to an observer on a second thread, through a bounded queue whose order is
 * the order of handing over. Buffers circulate: a told one goes to the spares, and a later push
 * gives it back to the caller. An exception on the thread is kept, empties the queue and turns
 * later pushes into no-ops, so it surfaces only in finish(), which must come before destruction.
 */
#include "entrymap/text_relay.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/fd_io.hpp"
#include "entrymap/errors.hpp"

namespace seqseek::entrymap {
namespace {

// Pieces handed over and not yet told, at most: the joining waits beyond.
constexpr std::size_t kMaxQueued = 16;

}  // namespace

TextRelay::TextRelay(TextObserver& observer, int fd)
    : observer_(observer), fd_(fd), thread_([this] { tell(); }) {}

// What was not told is dropped: a relay destroyed before finish() ends a scan that failed.
TextRelay::~TextRelay() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex so that the thread cannot miss it between testing its condition and
    // sleeping. An item already being told still runs to its end before join() returns.
    closing_ = true;
    queue_.clear();
  }
  changed_.notify_all();
  thread_.join();
}

char* TextBytes::more(std::size_t n) {
  if (size_ + n > capacity_) {
    // At least doubles: with 90 of 100 bytes used, 20 more give a capacity of 200. Earlier
    // pointers into the buffer are then invalid.
    const std::size_t capacity = std::max(2 * capacity_, size_ + n);
    std::unique_ptr<char[], AlignedDelete> grown(new (std::align_val_t{kAlign}) char[capacity]);
    if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_);
    data_ = std::move(grown);
    capacity_ = capacity;
  }
  size_ += n;
  return data_.get() + size_ - n;
}

void TextRelay::push(Item& item) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return queue_.size() < kMaxQueued || failure_; });
  if (failure_) return;
  queue_.emplace_back();
  queue_.back().bytes.swap(item.bytes);
  queue_.back().from = item.from;
  queue_.back().to = item.to;
  if (!spare_.empty()) {
    item.bytes.swap(spare_.back());
    spare_.pop_back();
  }
  changed_.notify_all();
}

void TextRelay::hand(TextBytes& bytes) {
  Item item;
  item.bytes.swap(bytes);
  push(item);
  bytes.swap(item.bytes);
  // A spare comes back with its old size, so it is emptied here; its capacity stays.
  bytes.clear();
}

void TextRelay::handRange(std::uint64_t from, std::uint64_t to) {
  Item item;
  item.from = from;
  item.to = to;
  push(item);
}

void TextRelay::tellRange(const Item& item, TextBytes& buffer) {
  for (std::uint64_t at = item.from; at < item.to;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(item.to - at, 1 << 20));
    const ssize_t got = readFullAt(fd_, at, buffer.room(n), n);
    if (got < 0) raise(kCannotReadInFile);
    // The file ended before `to`: the range is cut short without an error.
    if (got == 0) return;
    observer_.text(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    at += static_cast<std::uint64_t>(got);
  }
}

void TextRelay::finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  // busy_ covers the item that has left the queue but is still being told.
  changed_.wait(lock, [&] { return (queue_.empty() && !busy_) || failure_; });
  if (failure_) std::rethrow_exception(failure_);
}

void TextRelay::tell() {
  TextBytes rangeBuffer;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return closing_ || !queue_.empty(); });
    if (queue_.empty()) return;  // closing, with nothing left
    Item item;
    item.bytes.swap(queue_.front().bytes);
    item.from = queue_.front().from;
    item.to = queue_.front().to;
    queue_.pop_front();
    busy_ = true;
    // Unlocked while the observer runs, so pushes can go on meanwhile.
    lock.unlock();
    try {
      if (item.to > item.from)
        tellRange(item, rangeBuffer);
      else
        observer_.text(item.bytes.view());
    } catch (...) {
      lock.lock();
      failure_ = std::current_exception();
      busy_ = false;
      queue_.clear();
      changed_.notify_all();
      continue;
    }
    lock.lock();
    busy_ = false;
    if (spare_.size() < kMaxQueued && item.to <= item.from) {
      spare_.emplace_back();
      spare_.back().swap(item.bytes);
    }
    changed_.notify_all();
  }
}

}  // namespace seqseek::entrymap
