// What the first bytes of a file say of its compression, by the rule htslib's BGZF reader
// applies to a block header, so that every reader of the project sorts a file alike.
#pragma once

#include <cstddef>
#include <optional>

namespace seqseek::hts {

enum class Compression { kNone, kGzip, kBgzf };

// Bytes of a file's start that decide its compression: a gzip member's fixed header and
// BGZF's extra field.
inline constexpr std::size_t kCompressionHeadBytes = 18;

// BGZF when head (n bytes read from the start of a file) is a gzip member whose extra area is
// BGZF's "BC" field alone, other gzip when it starts with gzip's magic, otherwise neither.
Compression compressionOf(const unsigned char* head, std::size_t n) noexcept;

// The compression of the file open as fd, read by position so that the descriptor's offset
// stays where it is. A stream without positions (a pipe) cannot be looked at and counts as
// kNone; nothing when the bytes cannot be read.
std::optional<Compression> compressionOfFile(int fd) noexcept;

}  // namespace seqseek::hts
