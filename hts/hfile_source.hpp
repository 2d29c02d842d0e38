// Files on a web or object store (http://, https://, s3://, gs://: whatever htslib's hFILE
// plugins open), read by byte ranges through a small cache of blocks. A run of reads sorted by
// position is served by one ranged request per stretch of neighbouring blocks (htslib's stream
// reads on over short gaps rather than asking again), and a block is fetched once while it
// stays in the cache. A failed request is an error naming the URL and the HTTP status or the
// system's reason, never a short read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "hts/gzip_error.hpp"
#include "hts/gzip_source.hpp"
#include "hts/handles.hpp"

namespace seqseek::hts {

// Whether htslib reads `name` from a remote store rather than from the local file system.
bool isRemote(const std::string& name);

// A remote file that cannot be read. The text names the URL and what went wrong: the HTTP
// status ("404 Not Found"), the system's reason ("Connection refused"), or a file that changed
// on the server while it was read.
class RemoteError : public GzipError {
 public:
  RemoteError(const std::string& what, std::string url, int status, int code)
      : GzipError(what), url_(std::move(url)), status_(status), code_(code) {}
  const std::string& url() const noexcept { return url_; }
  int status() const noexcept { return status_; }  // the HTTP status; 0 when none came
  // errno as htslib gave it (ESTALE: the file changed on the server while it was read); 0 when
  // none came
  int code() const noexcept { return code_; }

 private:
  std::string url_;
  int status_;
  int code_;
};

// The HTTP status with its reason phrase: "403 Forbidden", "404 Not Found".
std::string httpStatusText(int status);

// Opens url for reading with htslib. Throws RemoteError naming it, with the HTTP status when
// the server answered with an error.
HFile openRemote(const std::string& url);

// What the reads of one source cost: the ranges asked of the server and the bytes taken.
struct RemoteStats {
  std::uint64_t ranges = 0;
  std::uint64_t bytes = 0;
};

struct HFileOptions {
  std::size_t blockSize = std::size_t{64} << 10;
  std::size_t cacheBlocks = 64;  // blocks kept, the least recently used given up first
  // Answers of the server read at once: two places of a file read in turns (an index's key
  // list and its table) each keep one, instead of a new request at every turn.
  std::size_t streams = 2;
};

class HFileSource final : public ByteSource {
 public:
  // Opens url and reads its first and last two blocks, which tell its size and its fingerprint.
  // Throws RemoteError naming the URL when it cannot be opened, when the server tells no size
  // or refuses byte ranges.
  explicit HFileSource(std::string url, HFileOptions options = {});
  ~HFileSource() override;
  HFileSource(const HFileSource&) = delete;
  HFileSource& operator=(const HFileSource&) = delete;

  const std::string& name() const noexcept override;
  // The size, and in place of the modification time (which hFILE does not tell) a 62-bit
  // fingerprint of the first and last blocks and the size, so that a replaced file is told
  // from the one a cache or an index was made from.
  SourceStamp stamp() const noexcept override;
  // Reads up to n bytes at pos; fewer only at the end of the file. Throws RemoteError when a
  // request fails, after one new connection was tried, or when the file changed on the server.
  // Safe to call from two threads at once.
  std::size_t readAt(std::uint64_t pos, void* buf, std::size_t n) const override;
  RemoteStats stats() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace seqseek::hts
