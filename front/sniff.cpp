#include "front/sniff.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/fd_io.hpp"
#include "front/error.hpp"
#include "hts/open.hpp"

namespace seqseek::front {

Sniffed sniffKind(std::string_view head) {
  Sniffed s;
  const std::size_t first = head.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && head[first] == '>') {
    s.kind = entrymap::Kind::kFasta;
    return s;
  }
  if (first != std::string_view::npos && head[first] == '@') {
    s.kind = entrymap::Kind::kFastq;
    return s;
  }
  std::size_t line = first == std::string_view::npos ? head.size() : head.rfind('\n', first);
  line = line == std::string_view::npos || line >= head.size() ? 0 : line + (head[line] == '\n');
  const std::string_view text = head.substr(std::min(line, head.size()));
  if (text.substr(0, 5) == "LOCUS") {
    s.kind = entrymap::Kind::kFlat;
    s.keyMarker = "LOCUS";
  } else if (text.substr(0, 3) == "ID ") {
    s.kind = entrymap::Kind::kFlat;
    s.keyMarker = "ID";
  }
  return s;
}

std::string readHead(int fd, bool bgzf, const std::string& path) {
  std::string head(kSniffBytes, '\0');
  ssize_t got;
  if (bgzf) {
    hts::Bgzf fp = hts::openBgzfApart(fd);
    if (!fp) throw Error(path + ": cannot open: " + std::strerror(errno));
    got = bgzf_read(fp.get(), head.data(), head.size());
    if (got < 0) throw Error(path + ": cannot read: the file is damaged or truncated");
  } else {
    got = readFullAt(fd, 0, head.data(), head.size());
    if (got < 0) throw Error(path + ": cannot read: " + std::strerror(errno));
  }
  head.resize(static_cast<std::size_t>(got));
  return head;
}

}  // namespace seqseek::front
