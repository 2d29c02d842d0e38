#include "entrymap/text_relay.hpp"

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

void TextRelay::hand(std::string& bytes) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return queue_.size() < kMaxQueued || failure_; });
  if (failure_) return;
  queue_.push_back(std::move(bytes));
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
    std::string bytes = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    lock.unlock();
    try {
      observer_.text(bytes);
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
    changed_.notify_all();
  }
}

}  // namespace seqseek::entrymap
