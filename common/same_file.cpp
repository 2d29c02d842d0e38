/*
 * Compares two paths by their stat results.
 */
#include "common/same_file.hpp"

#include <sys/stat.h>

namespace seqseek {

bool sameFile(const char* a, const char* b) {
  struct stat sa, sb;
  if (::stat(a, &sa) != 0 || ::stat(b, &sb) != 0) return false;
  // Inode numbers are unique only within one device.
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace seqseek
