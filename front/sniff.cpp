#include "front/sniff.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/fd_io.hpp"
#include "common/unique_fd.hpp"
#include "front/error.hpp"
#include "hts/compression.hpp"
#include "hts/gzip_cursor.hpp"
#include "hts/gzip_error.hpp"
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

namespace {

// The first kSniffBytes of the text of a plain gzip file, decompressed from its start.
std::string readGzipHead(int fd, const std::string& path) {
  std::string head(kSniffBytes, '\0');
  try {
    hts::FileSource source(path, UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)));
    hts::GzipCursor cursor(source, kSniffBytes);
    cursor.startMember(0, 0);
    head.resize(cursor.read(reinterpret_cast<std::uint8_t*>(head.data()), head.size()));
  } catch (const hts::GzipError& e) {
    throw Error(e.what());
  }
  return head;
}

}  // namespace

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
    const auto* raw = reinterpret_cast<const unsigned char*>(head.data());
    if (hts::compressionOf(raw, static_cast<std::size_t>(got)) == hts::Compression::kGzip)
      return readGzipHead(fd, path);
  }
  head.resize(static_cast<std::size_t>(got));
  return head;
}

}  // namespace seqseek::front
