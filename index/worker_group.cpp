/*
 * Hands each job to the threads by raising a generation number under the mutex, and counts the
 * shares down until the last one wakes the waiting caller. start, wait and the destructor belong
 * to one controlling thread, since pending_ is read outside the mutex.
 */
#include "index/worker_group.hpp"

namespace seqseek::index {

WorkerGroup::WorkerGroup(int workers) : shares_(workers > 1 ? workers : 1) {
  if (workers <= 1) return;
  threads_.reserve(static_cast<std::size_t>(workers));
  for (int k = 0; k < workers; ++k) threads_.emplace_back([this, k] { loop(k); });
}

WorkerGroup::~WorkerGroup() {
  {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return running_ == 0; });
    ending_ = true;
  }
  wake_.notify_all();
  threads_.clear();  // joins
}

void WorkerGroup::start(std::function<void(int)> job) {
  // This may rethrow the earlier job's exception, in which case the new job is not started.
  if (pending_) wait();
  if (threads_.empty()) {
    job_ = std::move(job);
    pending_ = true;
    return;
  }
  {
    std::lock_guard lock(mutex_);
    job_ = std::move(job);
    running_ = shares_;
    pending_ = true;
    failure_ = nullptr;
    // Each worker compares this with the generation it last ran, so it takes a job once even after
    // a spurious wakeup.
    ++generation_;
  }
  wake_.notify_all();
}

void WorkerGroup::wait() {
  if (!pending_) return;
  pending_ = false;
  if (threads_.empty()) {
    std::function<void(int)> job = std::move(job_);
    job_ = nullptr;
    job(0);
    return;
  }
  std::exception_ptr failure;
  {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return running_ == 0; });
    failure = std::exchange(failure_, nullptr);
    job_ = nullptr;
  }
  if (failure) std::rethrow_exception(failure);
}

void WorkerGroup::loop(int share) {
  std::size_t seen = 0;
  while (true) {
    std::function<void(int)>* job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return ending_ || generation_ != seen; });
      if (ending_) return;
      seen = generation_;
      // A pointer suffices: job_ is not replaced or cleared until running_ reaches zero.
      job = &job_;
    }
    std::exception_ptr failure;
    try {
      (*job)(share);
    } catch (...) {
      // An exception leaving the thread function would end the process, so it is kept for wait.
      failure = std::current_exception();
    }
    {
      std::lock_guard lock(mutex_);
      if (failure && !failure_) failure_ = failure;
      if (--running_ == 0) done_.notify_all();
    }
  }
}

}  // namespace seqseek::index
