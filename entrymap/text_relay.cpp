#include "entrymap/text_relay.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace seqseek::entrymap {
namespace {

// Pieces handed over and not yet told, at most: the joining waits beyond.
constexpr std::size_t kMaxQueued = 16;

}  // namespace

TextRelay::TextRelay(TextObserver& observer) : observer_(observer), thread_([this] { tell(); }) {}

// What was not told is dropped: a relay destroyed before finish() ends a scan that failed.
TextRelay::~TextRelay() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
    queue_.clear();
  }
  changed_.notify_all();
  thread_.join();
}

void TextBytes::append(const char* bytes, std::size_t n) {
  if (size_ + n > capacity_) {
    const std::size_t capacity = std::max(2 * capacity_, size_ + n);
    std::unique_ptr<char[]> grown(new char[capacity]);
    if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_);
    data_ = std::move(grown);
    capacity_ = capacity;
  }
  std::memcpy(data_.get() + size_, bytes, n);
  size_ += n;
}

void TextRelay::hand(TextBytes& bytes) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return queue_.size() < kMaxQueued || failure_; });
  if (failure_) return;
  queue_.emplace_back();
  queue_.back().swap(bytes);
  if (!spare_.empty()) {
    bytes.swap(spare_.back());
    spare_.pop_back();
  }
  bytes.clear();
  changed_.notify_all();
}

void TextRelay::finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return (queue_.empty() && !busy_) || failure_; });
  if (failure_) std::rethrow_exception(failure_);
}

void TextRelay::tell() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return closing_ || !queue_.empty(); });
    if (queue_.empty()) return;  // closing, with nothing left
    TextBytes bytes;
    bytes.swap(queue_.front());
    queue_.pop_front();
    busy_ = true;
    lock.unlock();
    try {
      observer_.text(bytes.view());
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
    if (spare_.size() < kMaxQueued) {
      spare_.emplace_back();
      spare_.back().swap(bytes);
    }
    changed_.notify_all();
  }
}

}  // namespace seqseek::entrymap
