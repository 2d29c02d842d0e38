// Telling an index from a data file, for the commands that take either.
#pragma once

#include <string>

namespace seqseek::front {

// True when `path` holds an entry-index file, finished or not (it starts with the magic or with
// a zero header), or is named *.idx.
bool looksLikeIndex(const std::string& path);

}  // namespace seqseek::front
