// An output file that htslib writes through a pipe, copied into the file by a thread of ours.
//
// With worker threads, htslib cannot close a BGZF stream once one of its writes has failed: its
// close gives up early and keeps the descriptor, the buffers and the writer's state. Writes to
// the pipe never fail, so htslib's close always runs to its end; a write to the file that fails
// (a full disk) is recorded here, and whatever follows is read and dropped.
#pragma once

#include <unistd.h>

#include <htslib/hfile.h>

#include <atomic>
#include <memory>
#include <thread>

namespace seqseek::hts {

class GuardedOutput {
 public:
  // Takes fd, a file open for writing. Null (fd closed) when the pipe or the thread cannot be
  // made.
  static std::unique_ptr<GuardedOutput> adopt(int fd);
  // Creates or truncates path. Null when it cannot be created.
  static std::unique_ptr<GuardedOutput> create(const char* path);
  // Finishes the copy if finish() was not called.
  ~GuardedOutput();
  GuardedOutput(const GuardedOutput&) = delete;
  GuardedOutput& operator=(const GuardedOutput&) = delete;

  // The pipe's write end, once, for htslib (hdopen), which closes it.
  int releaseWriteEnd() noexcept;
  // The pipe's write end, kept: htslib may open it again by name (/proc/self/fd/N) and close
  // what it opened; finish() closes this one.
  int writeEnd() const noexcept { return writeEnd_; }
  // True once a write to the file has failed.
  bool failed() const noexcept { return failed_.load(); }
  // Once htslib's close has returned: copies what is left in the pipe, ends the thread and
  // closes the file. False when any byte did not reach the file.
  bool finish() noexcept;

 private:
  GuardedOutput() = default;
  void copy() noexcept;

  int file_ = -1;
  int readEnd_ = -1;
  int writeEnd_ = -1;
  int stop_ = -1;  // eventfd: the writer side is done, drain and end
  std::atomic<bool> failed_{false};
  bool finished_ = false;
  std::thread copier_;
};

// An htslib stream on the guard's pipe: open(hFILE*) is hts_hopen or bgzf_hopen (with their
// other arguments bound). Null when it cannot be made, with nothing of the pipe left open.
template <class Open>
auto openOnPipe(GuardedOutput& guard, Open open) -> decltype(open(static_cast<hFILE*>(nullptr))) {
  const int pipe = guard.releaseWriteEnd();
  hFILE* h = hdopen(pipe, "w");
  if (!h) {
    ::close(pipe);
    return nullptr;
  }
  auto* fp = open(h);
  if (!fp) hclose_abruptly(h);
  return fp;
}

}  // namespace seqseek::hts
