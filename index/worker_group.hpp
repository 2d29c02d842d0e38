// A few threads that run one job at a time, each worker on its own share of it, while the
// calling thread goes on with other work (reading the next piece, writing the last result).
// Declare it after what its jobs use, so that it is destroyed (and waits) first.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace seqseek::index {

class WorkerGroup {
 public:
  // `workers` threads (none when it is 0 or 1: the job then runs in the caller, at wait()).
  explicit WorkerGroup(int workers);
  // Waits for a job still running, then ends the threads.
  ~WorkerGroup();
  WorkerGroup(const WorkerGroup&) = delete;
  WorkerGroup& operator=(const WorkerGroup&) = delete;

  // How many shares a job has: job(k) runs once for each k below size().
  int size() const { return shares_; }
  // Starts job(0) ... job(size() - 1) on the workers; the previous job must have been waited for.
  void start(std::function<void(int)> job);
  // Waits until every share of the job started last has run; rethrows the first exception one
  // of them raised.
  void wait();

 private:
  void loop(int share);

  int shares_;
  std::vector<std::jthread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::function<void(int)> job_;
  std::size_t generation_ = 0;
  int running_ = 0;
  bool pending_ = false;  // a job started and not yet waited for
  bool ending_ = false;
  std::exception_ptr failure_;
};

}  // namespace seqseek::index
