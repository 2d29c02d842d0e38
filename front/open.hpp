// Telling an index from a data file, for the commands that take either.
#pragma once

#include <string>

#include "index/entry_index.hpp"

namespace seqseek::front {

// True when `path` holds an entry-index file, finished or not (it starts with the magic or with
// a zero header), or is named *.idx.
bool looksLikeIndex(const std::string& path);

// Whether a reader's error says that a remote file is not there (404 Not Found or 410 Gone).
bool remoteFileMissing(const index::Error& e);

}  // namespace seqseek::front
