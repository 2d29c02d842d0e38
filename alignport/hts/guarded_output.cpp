#include "alignport/hts/guarded_output.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "common/fd_io.hpp"

namespace seqseek::hts {
namespace {

constexpr int kPipeSize = 1 << 20;

}  // namespace

std::unique_ptr<GuardedOutput> GuardedOutput::adopt(int fd) {
  if (fd < 0) return nullptr;
  std::unique_ptr<GuardedOutput> out(new GuardedOutput);
  out->file_ = fd;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return nullptr;
  out->readEnd_ = ends[0];
  out->writeEnd_ = ends[1];
  (void)::fcntl(out->writeEnd_, F_SETPIPE_SZ, kPipeSize);
  (void)::fcntl(out->readEnd_, F_SETFL, O_NONBLOCK);
  out->stop_ = ::eventfd(0, EFD_CLOEXEC);
  if (out->stop_ < 0) return nullptr;
  try {
    out->copier_ = std::thread([p = out.get()] { p->copy(); });
  } catch (...) {
    return nullptr;
  }
  return out;
}

std::unique_ptr<GuardedOutput> GuardedOutput::create(const char* path) {
  return adopt(::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
}

GuardedOutput::~GuardedOutput() {
  (void)finish();
  if (writeEnd_ >= 0) ::close(writeEnd_);
  for (int fd : {readEnd_, stop_, file_}) {
    if (fd >= 0) ::close(fd);
  }
}

int GuardedOutput::releaseWriteEnd() noexcept {
  int fd = writeEnd_;
  writeEnd_ = -1;
  return fd;
}

// Moves the pipe's content into the file, with splice where the file takes it (no copy through
// memory) and read and write otherwise; after a failed write it reads and drops the rest.
void GuardedOutput::copy() noexcept {
  std::vector<char> buffer;
  bool useSplice = true;
  bool stopping = false;
  for (;;) {
    ssize_t n;
    if (useSplice && !failed_.load()) {
      n = ::splice(readEnd_, nullptr, file_, nullptr, kPipeSize, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
      if (n > 0) continue;
      if (n == 0) return;  // every write end is closed and the pipe is empty
      if (errno == EINTR) continue;
      if (errno == EINVAL) {
        useSplice = false;
        continue;
      }
      if (errno != EAGAIN) {
        failed_.store(true);  // the file refused the bytes (a full disk): drop the rest
        continue;
      }
    } else {
      if (buffer.empty()) buffer.resize(kPipeSize);
      n = ::read(readEnd_, buffer.data(), buffer.size());
      if (n > 0) {
        if (!failed_.load() && !writeAll(file_, buffer.data(), static_cast<std::size_t>(n)))
          failed_.store(true);
        continue;
      }
      if (n == 0) return;
      if (errno == EINTR) continue;
      if (errno != EAGAIN) {
        failed_.store(true);
        return;
      }
    }
    // The pipe is empty. Once the writer side is done, what it wrote has all been moved.
    if (stopping) return;
    pollfd fds[2] = {{readEnd_, POLLIN, 0}, {stop_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
      failed_.store(true);
      return;
    }
    if (fds[1].revents & POLLIN) stopping = true;
  }
}

bool GuardedOutput::finish() noexcept {
  if (finished_) return !failed_.load();
  finished_ = true;
  // Our own write end, when htslib never took it, must not keep the copy waiting.
  if (writeEnd_ >= 0) {
    ::close(writeEnd_);
    writeEnd_ = -1;
  }
  if (copier_.joinable()) {
    std::uint64_t one = 1;
    (void)!::write(stop_, &one, sizeof one);
    copier_.join();
  }
  if (file_ >= 0) {
    if (::close(file_) != 0) failed_.store(true);
    file_ = -1;
  }
  return !failed_.load();
}

}  // namespace seqseek::hts
