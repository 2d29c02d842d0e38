// The project's one set of whole-buffer read and write loops over a file descriptor. They retry
// on EINTR and on short transfers, and report failure instead of raising, so that code on
// failing paths and code outside a module (threads of the output guard) can use them alike.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace seqseek {

// Writes all n bytes at the descriptor's position; false when a write fails or writes nothing.
bool writeAll(int fd, const void* data, std::size_t n) noexcept;

// Writes all n bytes at position pos without moving the descriptor's position.
bool writeAllAt(int fd, std::uint64_t pos, const void* data, std::size_t n) noexcept;

// Reads until n bytes are in or the file ends; the count read (less than n only at the end of
// the file), or -1 when a read fails.
ssize_t readFull(int fd, void* data, std::size_t n) noexcept;

// As readFull, from position pos without moving the descriptor's position.
ssize_t readFullAt(int fd, std::uint64_t pos, void* data, std::size_t n) noexcept;

}  // namespace seqseek
