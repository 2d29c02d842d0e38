#include "hts/hfile_source.hpp"

#include <htslib/hfile.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace seqseek::hts {
namespace {

struct Phrase {
  int status;
  const char* words;
};
// How far ahead htslib's libcurl reader reads on instead of asking anew (its MIN_SEEK_FORWARD).
constexpr std::uint64_t kSkipForward = 1000000;

constexpr Phrase kPhrases[] = {
    {400, "Bad Request"},         {401, "Unauthorized"},
    {403, "Forbidden"},           {404, "Not Found"},
    {405, "Method Not Allowed"},  {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},     {410, "Gone"},
    {412, "Precondition Failed"}, {416, "Range Not Satisfiable"},
    {429, "Too Many Requests"},   {500, "Internal Server Error"},
    {501, "Not Implemented"},     {502, "Bad Gateway"},
    {503, "Service Unavailable"}, {504, "Gateway Timeout"},
};

// The HTTP status an error of htslib's stands for when the plugin did not tell the status itself
// (the S3 plugin asks on its own behalf): htslib gives 404 and 410 as ENOENT, 403 as EACCES and
// 401 as EPERM; 0 when the error is none of those.
int statusOf(int code) {
  switch (code) {
    case ENOENT:
      return 404;
    case EACCES:
      return 403;
    case EPERM:
      return 401;
    default:
      return 0;
  }
}

// Why a request failed: the HTTP status when the server answered with an error, else the
// system's reason.
std::string reason(int status, int code) {
  if (status >= 400) return httpStatusText(status);
  return std::strerror(code ? code : EIO);
}

// hopen with the HTTP status of the first response stored in `status` (0 when none came). The
// ':' in the mode makes hopen hand the options to the plugin (libcurl, or S3 and GCS, which pass
// them on to libcurl).
hFILE* openWithStatus(const std::string& url, long& status) {
  status = 0;
  errno = 0;
  return hopen(url.c_str(), "r:", "http_response_ptr", &status, static_cast<const char*>(nullptr));
}

}  // namespace

bool isRemote(const std::string& name) { return hisremote(name.c_str()) != 0; }

std::string httpStatusText(int status) {
  for (const Phrase& p : kPhrases) {
    if (p.status == status) return std::to_string(status) + " " + p.words;
  }
  return "HTTP status " + std::to_string(status);
}

HFile openRemote(const std::string& url) {
  long status = 0;
  HFile file(openWithStatus(url, status));
  if (!file) {
    const int code = errno;
    if (status == 0) status = statusOf(code);
    throw RemoteError(url + ": cannot open: " + reason(static_cast<int>(status), code), url,
                      static_cast<int>(status), code);
  }
  return file;
}

struct HFileSource::State {
  struct Block {
    std::uint64_t index = ~std::uint64_t{0};  // none
    std::uint64_t used = 0;                   // the clock at its last use
    std::vector<char> bytes;
  };

  // One answer of the server being read: its handle, and where its next hread starts.
  struct Stream {
    HFile file;
    std::uint64_t pos = kNowhere;
    std::uint64_t used = 0;
  };
  static constexpr std::uint64_t kNowhere = ~std::uint64_t{0};

  std::string url;
  HFileOptions options;
  SourceStamp stamp;
  mutable std::mutex mutex;
  std::vector<Stream> streams;    // the first from the open
  std::uint64_t left = kNowhere;  // where a stream was last taken from by a seek
  std::vector<Block> blocks;
  std::uint64_t clock = 0;
  RemoteStats stats;

  std::uint64_t blockSize() const { return options.blockSize; }
  std::size_t lengthOf(std::uint64_t k) const {
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(blockSize(), stamp.size - k * blockSize()));
  }

  Block* find(std::uint64_t k) {
    for (Block& b : blocks) {
      if (b.index == k) {
        b.used = ++clock;
        return &b;
      }
    }
    return nullptr;
  }

  // A free slot, or the one used least recently.
  Block& victim() {
    if (blocks.size() < options.cacheBlocks) return blocks.emplace_back();
    return *std::min_element(blocks.begin(), blocks.end(),
                             [](const Block& a, const Block& b) { return a.used < b.used; });
  }

  void keep(std::uint64_t k, const char* data, std::size_t n) {
    if (find(k)) return;
    Block& b = victim();
    b.bytes.assign(data, data + n);
    b.index = k;
    b.used = ++clock;
  }

  // Whether pos lies a short way ahead of `from` (or at it): read on to it rather than asking
  // anew, as a new request would cost more than the bytes dropped.
  static bool shortWayAhead(const Stream& s, std::uint64_t from, std::uint64_t pos) {
    const auto buffered = static_cast<std::uint64_t>(s.file->limit - s.file->buffer);
    return from != kNowhere && pos >= from && pos - from < kSkipForward + buffered;
  }

  // The stream to read pos from: one that reaches it by reading on; else a new one when pos
  // lies just past where a stream was last taken from (two places of the file read in turns:
  // each keeps a stream of its own); else the one used least recently.
  Stream& streamFor(std::uint64_t pos) {
    Stream* best = nullptr;
    for (Stream& s : streams)
      if (shortWayAhead(s, s.pos, pos) && (!best || s.pos > best->pos)) best = &s;
    if (!best && streams.size() < options.streams && shortWayAhead(streams[0], left, pos)) {
      try {
        streams.push_back({openRemote(url), 0, 0});
        best = &streams.back();
      } catch (const RemoteError&) {
        // Read on through a stream there is: a failure is told where the read fails.
      }
    }
    if (!best) {
      best = &*std::min_element(streams.begin(), streams.end(),
                                [](const Stream& a, const Stream& b) { return a.used < b.used; });
      if (!shortWayAhead(*best, best->pos, pos)) left = best->pos;
    }
    best->used = ++clock;
    return *best;
  }

  // Moves the stream to pos. A short way forward is read and dropped: htslib 1.16 gets the
  // bytes wrong when it is left to skip them itself after a seek (it reads on when a seek lands
  // less than 1,000,000 bytes past the data it has taken). Anything else is a seek, which asks
  // for the range from pos on.
  bool moveTo(Stream& s, std::uint64_t pos, int& code) {
    if (shortWayAhead(s, s.pos, pos)) {
      std::vector<char> dropped(
          static_cast<std::size_t>(std::min<std::uint64_t>(pos - s.pos, 1 << 16)));
      while (s.pos < pos) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(dropped.size(), pos - s.pos));
        errno = 0;
        if (hread(s.file.get(), dropped.data(), n) != static_cast<ssize_t>(n)) {
          code = errno;
          s.pos = kNowhere;
          return false;
        }
        s.pos += n;
        stats.bytes += n;
      }
      return true;
    }
    if (hseek(s.file.get(), static_cast<off_t>(pos), SEEK_SET) < 0) {
      code = errno;
      s.pos = kNowhere;
      return false;
    }
    s.pos = pos;
    ++stats.ranges;
    return true;
  }

  // Reads block k from stream s, seeking only when the stream is elsewhere; false with `code`
  // (errno, or 0 for a short answer) when the request fails.
  bool tryLoad(Stream& s, std::uint64_t k, Block& b, int& code) {
    const std::uint64_t pos = k * blockSize();
    const std::size_t n = lengthOf(k);
    if (s.pos != pos && !moveTo(s, pos, code)) return false;
    b.index = ~std::uint64_t{0};
    b.bytes.resize(n);
    errno = 0;
    const ssize_t got = hread(s.file.get(), b.bytes.data(), n);
    if (got != static_cast<ssize_t>(n)) {
      code = got < 0 ? errno : 0;
      s.pos = kNowhere;  // unknown: the next read seeks
      return false;
    }
    s.pos += n;
    stats.bytes += n;
    b.index = k;
    b.used = ++clock;
    return true;
  }

  // A new connection for stream s after a failed request: it must answer, and with the size
  // the file had.
  void reconnect(Stream& s, std::uint64_t pos) {
    long status = 0;
    HFile fresh(openWithStatus(url, status));
    const std::string where = url + ": cannot read at byte " + std::to_string(pos) + ": ";
    if (!fresh) {
      const int code = errno;
      if (status == 0) status = statusOf(code);
      throw RemoteError(where + reason(static_cast<int>(status), code), url,
                        static_cast<int>(status), code);
    }
    const off_t last = hseek(fresh.get(), -1, SEEK_END);
    if (last < 0) {
      const int code = errno;
      throw RemoteError(where + std::strerror(code), url, 0, code);
    }
    if (static_cast<std::uint64_t>(last) + 1 != stamp.size) {
      throw RemoteError(url + " changed on the server while it was read: it held " +
                            std::to_string(stamp.size) + " bytes and now holds " +
                            std::to_string(last + 1),
                        url, 0, ESTALE);
    }
    s.file = std::move(fresh);
    s.pos = static_cast<std::uint64_t>(last);
  }

  Block& load(std::uint64_t k) {
    const std::uint64_t pos = k * blockSize();
    Stream& s = streamFor(pos);
    Block& b = victim();
    for (int attempt = 0;; ++attempt) {
      int code = 0;
      if (tryLoad(s, k, b, code)) return b;
      if (attempt == 1) {
        throw RemoteError(
            url + ": cannot read at byte " + std::to_string(pos) + ": " +
                (code ? std::strerror(code) : "the server sent less than the file holds"),
            url, 0, code);
      }
      reconnect(s, pos);
    }
  }

  // Keeps the blocks that lie whole in `bytes`, read from position `at` (the last block of the
  // file may be short).
  void keepWhole(std::uint64_t at, const std::vector<char>& bytes) {
    const std::uint64_t b = blockSize(), end = at + bytes.size();
    for (std::uint64_t k = (at + b - 1) / b; k * b < end; ++k) {
      const std::uint64_t blockEnd = std::min<std::uint64_t>((k + 1) * b, stamp.size);
      if (blockEnd > end) break;
      keep(k, bytes.data() + (k * b - at), static_cast<std::size_t>(blockEnd - k * b));
    }
  }

  // The size, from a read of the file's last two blocks (which hold the end of any BGZF file's
  // data, and which the server sends to the end of the file anyway), and the fingerprint from
  // the first and the last block.
  void openAndMeasure() {
    const std::size_t b = blockSize(), probe = 2 * b;
    streams.push_back({openRemote(url), 0, 0});
    HFile& file = streams[0].file;
    std::vector<char> head(probe);
    const ssize_t got = hread(file.get(), head.data(), head.size());
    if (got < 0) {
      const int code = errno;
      throw RemoteError(url + ": cannot read: " + std::strerror(code), url, 0, code);
    }
    head.resize(static_cast<std::size_t>(got));
    std::vector<char> tail = head;
    std::uint64_t tailAt = 0;
    if (head.size() < probe) {  // the whole file came with the first answer
      stamp.size = head.size();
    } else {
      const off_t at = hseek(file.get(), -static_cast<off_t>(probe), SEEK_END);
      if (at < 0) {
        const int code = errno;
        openRemote(url);  // a server that has stopped answering says so
        throw RemoteError(url +
                              ": the server tells no size of it or serves no byte ranges, which "
                              "reading it at random needs",
                          url, 0, code);
      }
      tailAt = static_cast<std::uint64_t>(at);
      stamp.size = tailAt + probe;
      ++stats.ranges;
      if (hread(file.get(), tail.data(), tail.size()) != static_cast<ssize_t>(tail.size())) {
        const int code = errno;
        throw RemoteError(url + ": cannot read its last " + std::to_string(tail.size()) +
                              " bytes: " + std::strerror(code),
                          url, 0, code);
      }
      stats.bytes += tail.size();
    }
    streams[0].pos = stamp.size;
    stats.bytes += head.size();
    keepWhole(0, head);
    keepWhole(tailAt, tail);
    const std::size_t edge = std::min<std::size_t>(b, head.size());
    std::vector<char> edges(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(edge));
    edges.insert(edges.end(), tail.end() - static_cast<std::ptrdiff_t>(edge), tail.end());
    // 62 bits: a positive number of nanoseconds whose seconds and rest a struct stat can hold.
    stamp.mtimeNs = static_cast<std::int64_t>(
        XXH3_64bits_withSeed(edges.data(), edges.size(), stamp.size) >> 2);
  }
};

HFileSource::HFileSource(std::string url, HFileOptions options) : s_(std::make_unique<State>()) {
  s_->url = std::move(url);
  s_->options = options;
  s_->options.blockSize = std::max<std::size_t>(s_->options.blockSize, 1);
  s_->options.cacheBlocks = std::max<std::size_t>(s_->options.cacheBlocks, 2);
  s_->options.streams = std::max<std::size_t>(s_->options.streams, 1);
  s_->openAndMeasure();
}

HFileSource::~HFileSource() = default;

const std::string& HFileSource::name() const noexcept { return s_->url; }

SourceStamp HFileSource::stamp() const noexcept { return s_->stamp; }

std::size_t HFileSource::readAt(std::uint64_t pos, void* buf, std::size_t n) const {
  std::lock_guard<std::mutex> lock(s_->mutex);
  const std::uint64_t size = s_->stamp.size;
  if (pos >= size) return 0;
  const std::uint64_t end = pos + std::min<std::uint64_t>(n, size - pos);
  const std::uint64_t b = s_->blockSize();
  char* out = static_cast<char*>(buf);
  for (std::uint64_t at = pos; at < end;) {
    const std::uint64_t k = at / b;
    State::Block* block = s_->find(k);
    if (!block) block = &s_->load(k);
    const std::uint64_t from = at - k * b;
    const std::uint64_t to = std::min<std::uint64_t>(end - k * b, block->bytes.size());
    std::memcpy(out, block->bytes.data() + from, static_cast<std::size_t>(to - from));
    out += to - from;
    at = k * b + to;
  }
  return static_cast<std::size_t>(end - pos);
}

RemoteStats HFileSource::stats() const {
  std::lock_guard<std::mutex> lock(s_->mutex);
  return s_->stats;
}

}  // namespace seqseek::hts
