// Whether two paths name one file: the guard that keeps an output from overwriting an input.
#pragma once

namespace seqseek {

// True when both paths exist and, after following symbolic links, are the same file (same
// device and inode). A path that does not exist yet names no input, so it gives false.
bool sameFile(const char* a, const char* b);

}  // namespace seqseek
