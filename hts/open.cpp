#include "hts/open.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "common/unique_fd.hpp"

namespace seqseek::hts {

Bgzf openBgzf(const std::string& path) { return Bgzf(bgzf_open(path.c_str(), "r")); }

// htslib opens a path anew, so the descriptor's own entry in /proc names the same open file
// under a new file description, whatever became of the name it was opened by.
Bgzf openBgzfApart(int fd) { return openBgzf("/proc/self/fd/" + std::to_string(fd)); }

Bgzf openBgzfDuplicate(int fd) {
  UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!copy) return nullptr;
  hFILE* h = hdopen(copy.get(), "r");
  if (!h) return nullptr;
  copy.release();  // h owns it now
  Bgzf bgzf(bgzf_hopen(h, "r"));
  if (!bgzf) hclose_abruptly(h);
  return bgzf;
}

}  // namespace seqseek::hts
