/*
 * Lets htslib's C code pull bytes from a ByteSource by supplying the operations table of an hFILE
 * backend. Opening allocates a handle that points to a heap-held Backing, which keeps the shared
 * source and the read position between htslib's calls. An exception thrown by a read is kept there
 * while htslib sees only -1 and errno, so it has to be fetched before the handle is closed.
 */
#include "hts/source_hfile.hpp"

#include <htslib/bgzf.h>

#include <cerrno>
#include <cstdint>
#include <new>
#include <utility>

#include "hts/gzip_error.hpp"
#include "hts/hfile_source.hpp"

// htslib's interface for hFILE backends, which its plugins implement (hfile_internal.h, not
// installed): the five operations, and the allocation of a handle with its buffer.
extern "C" {
// htslib calls through this table by its layout, so member order and signatures must match its own
// declaration.
struct hFILE_backend {
  ssize_t (*read)(hFILE* fp, void* buffer, size_t nbytes);
  ssize_t (*write)(hFILE* fp, const void* buffer, size_t nbytes);
  off_t (*seek)(hFILE* fp, off_t offset, int whence);
  int (*flush)(hFILE* fp);
  int (*close)(hFILE* fp);
};
hFILE* hfile_init(size_t struct_size, const char* mode, size_t capacity);
void hfile_destroy(hFILE* fp);
}

namespace seqseek::hts {
namespace {

struct Backing {
  std::shared_ptr<const ByteSource> source;
  std::uint64_t pos = 0;
  std::exception_ptr failure;
};

// htslib allocates the handle as a C struct that begins with its hFILE.
struct SourceHFile {
  hFILE base;
  Backing* backing;
};

Backing& backingOf(hFILE* fp) { return *reinterpret_cast<SourceHFile*>(fp)->backing; }

// No exception leaves these: htslib's C code calls them.
ssize_t readBacking(hFILE* fp, void* buffer, size_t nbytes) {
  Backing& b = backingOf(fp);
  try {
    const std::size_t got = b.source->readAt(b.pos, buffer, nbytes);
    b.pos += got;
    return static_cast<ssize_t>(got);
  } catch (const RemoteError& e) {
    b.failure = std::current_exception();
    // A failure known only by its HTTP status has code 0; EIO keeps errno meaningful then.
    errno = e.code() ? e.code() : EIO;
  } catch (...) {
    b.failure = std::current_exception();
    errno = EIO;
  }
  return -1;
}

ssize_t writeBacking(hFILE*, const void*, size_t) {
  errno = EBADF;
  return -1;
}

off_t seekBacking(hFILE* fp, off_t offset, int whence) {
  Backing& b = backingOf(fp);
  off_t origin = 0;
  if (whence == SEEK_CUR)
    origin = static_cast<off_t>(b.pos);
  else if (whence == SEEK_END)
    origin = static_cast<off_t>(b.source->size());
  else if (whence != SEEK_SET) {
    errno = EINVAL;
    return -1;
  }
  // Tested before adding, so the position never goes negative: from origin 100, -100 lands on 0
  // and -101 is refused.
  if (offset < -origin) {
    errno = EINVAL;
    return -1;
  }
  b.pos = static_cast<std::uint64_t>(origin + offset);
  return static_cast<off_t>(b.pos);
}

int flushBacking(hFILE*) { return 0; }

int closeBacking(hFILE* fp) {
  delete std::exchange(reinterpret_cast<SourceHFile*>(fp)->backing, nullptr);
  return 0;
}

const hFILE_backend kBackend = {readBacking, writeBacking, seekBacking, flushBacking, closeBacking};

}  // namespace

HFile hopenSource(std::shared_ptr<const ByteSource> source) {
  auto backing = std::make_unique<Backing>();
  backing->source = std::move(source);
  // The size covers the extra backing pointer; capacity 0 leaves the buffer size to htslib.
  hFILE* fp = hfile_init(sizeof(SourceHFile), "r", 0);
  if (!fp) return nullptr;
  fp->backend = &kBackend;
  reinterpret_cast<SourceHFile*>(fp)->backing = backing.release();
  return HFile(fp);
}

std::exception_ptr sourceFailure(const hFILE* file) {
  // The table's address marks handles made here; on any other hFILE the cast would read past its
  // end.
  if (!file || file->backend != &kBackend) return nullptr;
  return reinterpret_cast<const SourceHFile*>(file)->backing->failure;
}

Bgzf openBgzfOver(std::shared_ptr<const ByteSource> source) {
  HFile file = hopenSource(std::move(source));
  if (!file) return nullptr;
  Bgzf bgzf(bgzf_hopen(file.get(), "r"));
  if (bgzf) file.release();  // the reader owns it now
  return bgzf;
}

}  // namespace seqseek::hts
