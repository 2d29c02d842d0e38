// Whether two paths name one file.
#pragma once

namespace seqseek {

// True when both paths exist and, after following symbolic links, are the same file (the same
// device and inode: a hard link counts too). A path that does not exist is no file, so the
// answer is then false.
bool sameFile(const char* a, const char* b);

}  // namespace seqseek
