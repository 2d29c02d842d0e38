/*
 * Tells an index from a data file by its name and then its first bytes, and recognises the
 * statuses of a missing remote file.
 */
#include "front/open.hpp"

#include <fcntl.h>

#include "common/fd_io.hpp"
#include "common/unique_fd.hpp"
#include "index/format.hpp"
#include "index/read_file.hpp"

namespace seqseek::front {

bool looksLikeIndex(const std::string& path) {
  if (path.size() > 4 && path.compare(path.size() - 4, 4, ".idx") == 0) return true;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  unsigned char head[index::kHeaderSize];
  const ssize_t got = fd ? readFull(fd.get(), head, sizeof head) : -1;
  // Covers a file that did not open (-1) or is shorter than the magic, so hasMagic below never
  // reads unset bytes of head.
  if (got < static_cast<ssize_t>(sizeof index::kMagic)) return false;
  if (index::hasMagic(head)) return true;
  if (got < static_cast<ssize_t>(index::kHeaderSize)) return false;
  for (unsigned char b : head)
    if (b != 0) return false;
  return true;
}

bool remoteFileMissing(const index::Error& e) {
  const auto* remote = dynamic_cast<const index::RemoteFailure*>(&e);
  return remote && (remote->status == 404 || remote->status == 410);
}

}  // namespace seqseek::front
