// The checkpoint index file (FILE.gzx beside FILE; docs/gzip-index.md has the layout): written
// under a temporary name and renamed, and checked whole when it is loaded, so that a damaged or
// stale index is reported (GzipIndexError) and never used.
#pragma once

#include <cstdint>
#include <string>

#include "hts/gzip_checkpoints.hpp"
#include "hts/gzip_source.hpp"

namespace seqseek::hts {

inline constexpr std::uint32_t kGzipIndexVersion = 1;
inline constexpr std::uint64_t kGzipIndexHeaderSize = 64;
inline constexpr std::uint64_t kGzipIndexEntrySize = 32;

// What the header records of the source and its text.
struct GzipIndexHeader {
  SourceStamp source;
  std::uint64_t contentHash = 0;  // XXH3-64 of the whole compressed file
  std::uint64_t textLength = 0;
  std::uint32_t spacing = 0;  // text between checkpoints that the build aimed at
};

struct GzipIndex {
  GzipIndexHeader header;
  CheckpointSet checkpoints;
};

// Where the checkpoint index of source lives: source + ".gzx", or for a remote source its file
// in the cache folder for the version `stamp` describes (besidePath).
std::string gzipIndexPath(const std::string& source, const SourceStamp& stamp = {});

// The folder of the index at indexPath: where its windows wait while a stream collects them
// (GzipStreamOptions::spillDirectory), so that they fill the disk the index goes to.
std::string spillFolderFor(const std::string& indexPath);

// Writes the index at path (through a temporary file renamed onto it). Throws GzipWriteError
// naming path when it cannot be written (GzipError when a window cannot be read back); a file
// already at path is then left as it was. A file at path that is neither empty nor a checkpoint
// index is never replaced (GzipWriteError with EEXIST).
void writeGzipIndex(const std::string& path, const GzipIndexHeader& header,
                    const CheckpointSet& checkpoints);

// Loads and checks the index at path against source. Throws GzipIndexError: kUnreadable when it
// cannot be read, kDamaged when its bytes do not hold together, kVersion for another format
// version, kStale when source is not the file it was built from (another size, or another
// modification time and other content). A window is inflated and checked when a read first
// needs it, which throws GzipIndexError (kDamaged) then.
GzipIndex loadGzipIndex(const std::string& path, const ByteSource& source);

// XXH3-64 of the whole of source, read in large pieces. Throws GzipError when it cannot be read.
std::uint64_t hashSource(const ByteSource& source);

}  // namespace seqseek::hts
