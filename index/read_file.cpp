/*
 * Opens a local path or a URL for reads by position behind one interface. The constructor that
 * takes a name picks the kind and hands over to one of the two others, which fill status_ from
 * fstat() or from the remote stamp, so that size() works alike for both. Errors of the gzip layer
 * leave through raiseReaderError().
 */
#include "index/read_file.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "common/fd_io.hpp"
#include "hts/hfile_source.hpp"

namespace seqseek::index {

void raiseReaderError(const hts::GzipError& e) {
  // Tested first because a RemoteError is a GzipError too; as a plain Error it would lose its URL,
  // status and code.
  if (const auto* remote = dynamic_cast<const hts::RemoteError*>(&e))
    throw RemoteFailure(e.what(), remote->url(), remote->status(), remote->code());
  throw Error(e.what());
}

ReadFile::ReadFile() = default;
ReadFile::ReadFile(ReadFile&&) noexcept = default;
ReadFile& ReadFile::operator=(ReadFile&&) noexcept = default;
ReadFile::~ReadFile() = default;

ReadFile::ReadFile(const std::string& name, std::string_view cannotOpen) {
  if (hts::isRemote(name)) {
    std::shared_ptr<const hts::ByteSource> remote;
    try {
      remote = std::make_shared<hts::HFileSource>(name);
    } catch (const hts::GzipError& e) {
      raiseReaderError(e);
    }
    *this = ReadFile(std::move(remote));
    return;
  }
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before the constructor
  // taking the descriptor can refuse it.
  UniqueFd fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) throw Error(name + ": " + std::string(cannotOpen) + ": " + std::strerror(errno));
  *this = ReadFile(std::move(fd), name);
}

ReadFile::ReadFile(std::shared_ptr<const hts::ByteSource> remote) : remote_(std::move(remote)) {
  const hts::SourceStamp stamp = remote_->stamp();
  status_.st_mode = S_IFREG | 0444;
  status_.st_size = static_cast<off_t>(stamp.size);
  // Splits nanoseconds over the two fields: 1500000000 becomes 1 s and 500000000 ns.
  status_.st_mtim.tv_sec = static_cast<time_t>(stamp.mtimeNs / 1000000000);
  status_.st_mtim.tv_nsec = static_cast<long>(stamp.mtimeNs % 1000000000);
}

ReadFile::ReadFile(UniqueFd fd, const std::string& name) : fd_(std::move(fd)) {
  if (::fstat(fd_.get(), &status_) != 0)
    throw Error(name + ": cannot read: " + std::strerror(errno));
  if (!S_ISREG(status_.st_mode)) throw Error(name + ": not a regular file");
}

const hts::ByteSource* ReadFile::bytes() const noexcept { return remote_.get(); }

ssize_t ReadFile::readAt(std::uint64_t pos, void* out, std::size_t n) const {
  if (!remote_) return readFullAt(fd_.get(), pos, out, n);
  try {
    return static_cast<ssize_t>(remote_->readAt(pos, out, n));
  } catch (const hts::GzipError& e) {
    raiseReaderError(e);
  }
}

}  // namespace seqseek::index
