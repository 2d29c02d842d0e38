/*
 * Sorts data into BGZF, other gzip or neither from at most its first 18 bytes, with the byte test
 * kept apart from the file read so that a header already in memory goes by the same rule.
 */
#include "hts/compression.hpp"

#include <cerrno>

#include "common/fd_io.hpp"

namespace seqseek::hts {
namespace {

unsigned le16(const unsigned char* p) { return p[0] | unsigned{p[1]} << 8; }

}  // namespace

Compression compressionOf(const unsigned char* h, std::size_t n) noexcept {
  if (n < 2 || h[0] != 0x1f || h[1] != 0x8b) return Compression::kNone;
  // Deflate, FEXTRA, and an extra area of 6 bytes that is the "BC" subfield of length 2.
  const bool bgzf = n >= kCompressionHeadBytes && h[2] == 8 && (h[3] & 4) != 0 &&
                    le16(h + 10) == 6 && h[12] == 'B' && h[13] == 'C' && le16(h + 14) == 2;
  return bgzf ? Compression::kBgzf : Compression::kGzip;
}

std::optional<Compression> compressionOfFile(int fd) noexcept {
  unsigned char head[kCompressionHeadBytes];
  const ssize_t got = readFullAt(fd, 0, head, sizeof head);
  if (got < 0) {
    if (errno == ESPIPE) return Compression::kNone;
    return std::nullopt;
  }
  // For a file under 18 bytes the short count keeps the unfilled end of head from being looked at.
  return compressionOf(head, static_cast<std::size_t>(got));
}

}  // namespace seqseek::hts
