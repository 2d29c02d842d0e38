// The plain (uncompressed) source: offsets are byte positions.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "common/fd_io.hpp"
#include "common/unique_fd.hpp"
#include "hts/compression.hpp"
#include "index/source.hpp"

namespace seqseek::index {

void Source::changed() const {
  throw Error(path_ + " changed after it was indexed: rebuild the index", Fault::kStale);
}

namespace {

constexpr std::size_t kPiece = 256 * 1024;

class PlainSource final : public Source {
 public:
  // The base class takes the size before the body moves `file` away, so file_ has to copy the
  // pointer, not move it.
  PlainSource(std::string path, std::shared_ptr<const ReadFile> file)
      : Source(std::move(path), file->size()), file_(file) {
    keepRemote(std::move(file));
  }

  bool compressed() const override { return false; }

  void copy(Span span, const Sink& sink) override {
    // Checked before any subtraction: the offsets are unsigned, so a reversed span would wrap to a
    // huge length. An empty span passes and never reaches the sink.
    if (span.end > fileSize() || span.begin > span.end) changed();
    std::vector<char> buffer(std::min<std::uint64_t>(kPiece, span.end - span.begin));
    // A span of 600 KiB reaches the sink as 256, 256 and 88 KiB, through one reused buffer.
    for (std::uint64_t pos = span.begin; pos < span.end;) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, span.end - pos));
      std::size_t got = readLinear(pos, buffer.data(), n);
      // The span lay inside the size taken at opening, so a short read means the file has shrunk
      // since.
      if (got != n) changed();
      sink({buffer.data(), n});
      pos += n;
    }
  }

  std::string head(Span span, std::size_t n, bool& whole) override {
    if (span.end > fileSize() || span.begin > span.end) changed();
    // A span of exactly n bytes still counts as whole; with n = 100, a span of 250 gives its first
    // 100 bytes and false.
    whole = span.end - span.begin <= n;
    std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(n, span.end - span.begin)),
                      '\0');
    if (readLinear(span.begin, bytes.data(), bytes.size()) != bytes.size()) changed();
    return bytes;
  }

  int byteAt(std::uint64_t offset) override {
    char c;
    // The cast keeps byte 0xFF at 255, apart from the -1 that stands for no byte there.
    return readLinear(offset, &c, 1) == 1 ? static_cast<unsigned char>(c) : -1;
  }

  std::uint64_t linear(std::uint64_t offset) override { return offset; }

  std::size_t readLinear(std::uint64_t pos, char* buffer, std::size_t n) override {
    ssize_t got = file_->readAt(pos, buffer, n);
    // Short counts go back as they are: copy() and head() take them for a changed file, while
    // eachText() reads on until 0.
    if (got < 0) throw Error(path() + ": cannot read: " + std::strerror(errno));
    return static_cast<std::size_t>(got);
  }

  void eachText(const Sink& sink) override {
    std::vector<char> buffer(std::size_t{1} << 20);
    for (std::uint64_t pos = 0;;) {
      const std::size_t got = readLinear(pos, buffer.data(), buffer.size());
      if (got == 0) return;
      sink({buffer.data(), got});
      pos += got;
    }
  }

  bool endsAt(std::uint64_t closing) override { return closing == fileSize(); }
  bool reaches(std::uint64_t end) override { return end <= fileSize(); }

 private:
  std::shared_ptr<const ReadFile> file_;
};

}  // namespace

std::unique_ptr<Source> openSource(const std::string& path, Notice notice,
                                   std::shared_ptr<const hts::ByteSource> remote) {
  // A given `remote` is read in place of opening `path`, and the same ReadFile then moves on into
  // the chosen source, so the file is not opened again here.
  auto file = remote ? std::make_shared<const ReadFile>(std::move(remote))
                     : std::make_shared<const ReadFile>(path, "cannot open the indexed file");
  unsigned char head[hts::kCompressionHeadBytes];
  const ssize_t got = file->readAt(0, head, sizeof head);
  if (got < 0) throw Error(path + ": cannot read: " + std::strerror(errno));
  switch (hts::compressionOf(head, static_cast<std::size_t>(got))) {
    case hts::Compression::kBgzf:
      return openBgzfSource(path, std::move(file), std::move(notice));
    case hts::Compression::kGzip:
      return openGzipSource(path, std::move(file), std::move(notice));
    case hts::Compression::kNone:
      break;
  }
  return std::make_unique<PlainSource>(path, std::move(file));
}

}  // namespace seqseek::index
