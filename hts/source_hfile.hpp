// An hFILE that reads a ByteSource, so that htslib's BGZF and alignment readers read a remote
// file through the project's own ranged reads and their cache of blocks: one way to reach a
// remote file, with its errors, and never htslib 1.16's own remote stream, which returns wrong
// bytes after some short seeks forward.
#pragma once

#include <exception>
#include <memory>
#include <string>

#include <htslib/hfile.h>

#include "hts/gzip_source.hpp"
#include "hts/handles.hpp"

namespace seqseek::hts {

// A read-only hFILE over `source`, which it shares; null (errno set) when htslib cannot make
// one. Reads that fail return -1 with the source's errno; sourceFault tells their words.
HFile hopenSource(std::shared_ptr<const ByteSource> source);

// The error of the last failed read of `file` when hopenSource made it (a RemoteError naming
// the URL and the HTTP status, for a remote file); null otherwise.
std::exception_ptr sourceFailure(const hFILE* file);

// A BGZF reader over hopenSource(source); null when htslib takes the bytes for no BGZF or gzip
// stream (or cannot make the reader).
Bgzf openBgzfOver(std::shared_ptr<const ByteSource> source);

}  // namespace seqseek::hts
