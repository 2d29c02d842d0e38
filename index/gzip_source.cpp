// The plain gzip source: offsets are positions in the decompressed text, read through the
// file's checkpoint index (FILE.gzx), which is built again when it is missing or cannot serve
// the file as it is now, and kept in memory for the process when the folder refuses it.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "hts/gzip_error.hpp"
#include "hts/gzip_file.hpp"
#include "hts/gzip_index.hpp"
#include "index/source.hpp"

namespace seqseek::index {
namespace {

constexpr std::size_t kPiece = 256 * 1024;

// Every read of the text goes through readLinear. Spans are bounded by the decompressed length
// from file_, not by the file size handed to Source.
class GzipSource final : public Source {
 public:
  // The base takes read->size() before the body moves read away, so the move has to stay in the
  // body.
  GzipSource(std::string path, std::shared_ptr<const ReadFile> read,
             std::unique_ptr<hts::GzipFile> file)
      : Source(std::move(path), read->size()), file_(std::move(file)) {
    keepRemote(std::move(read));
  }

  bool compressed() const override { return true; }

  void copy(Span span, const Sink& sink) override {
    // The order test comes first, so the subtractions below cannot wrap. An empty span passes,
    // gets an empty buffer and never calls the sink.
    if (span.begin > span.end || span.end > file_->textLength()) changed();
    std::vector<char> buffer(
        static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, span.end - span.begin)));
    for (std::uint64_t pos = span.begin; pos < span.end;) {
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, span.end - pos));
      // A 600 KiB span arrives as pieces of 256, 256 and 88 KiB. The buffer is reused, so a sink's
      // view holds only during its call.
      if (readLinear(pos, buffer.data(), n) != n) changed();
      sink({buffer.data(), n});
      pos += n;
    }
  }

  std::string head(Span span, std::size_t n, bool& whole) override {
    if (span.begin > span.end || span.end > file_->textLength()) changed();
    // Exactly n bytes still count as whole: a 10-byte span with n = 10 sets it, with n = 9 it does
    // not.
    whole = span.end - span.begin <= n;
    std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(n, span.end - span.begin)),
                      '\0');
    if (readLinear(span.begin, bytes.data(), bytes.size()) != bytes.size()) changed();
    return bytes;
  }

  // Runs until a read returns nothing and advances by what arrived, so a short piece neither ends
  // the walk nor skips text.
  void eachText(const Sink& sink) override {
    std::vector<char> buffer(kPiece);
    for (std::uint64_t pos = 0;;) {
      const std::size_t got = readLinear(pos, buffer.data(), buffer.size());
      if (got == 0) return;
      sink({buffer.data(), got});
      pos += got;
    }
  }

  int byteAt(std::uint64_t offset) override {
    char c;
    // The cast keeps byte 0xFF at 255, distinct from the -1 that means no byte there.
    return readLinear(offset, &c, 1) == 1 ? static_cast<unsigned char>(c) : -1;
  }

  std::uint64_t linear(std::uint64_t offset) override { return offset; }

  std::size_t readLinear(std::uint64_t pos, char* buffer, std::size_t n) override {
    try {
      return file_->readAt(pos, reinterpret_cast<std::uint8_t*>(buffer), n);
    } catch (const hts::GzipError& e) {
      raiseReaderError(e);
    }
  }

  bool endsAt(std::uint64_t closing) override { return closing == file_->textLength(); }
  bool reaches(std::uint64_t end) override { return end <= file_->textLength(); }

 private:
  std::unique_ptr<hts::GzipFile> file_;
};

}  // namespace

std::unique_ptr<Source> openGzipSource(const std::string& path,
                                       std::shared_ptr<const ReadFile> read, Notice notice) {
  hts::GzipFileOptions options;
  options.notice = notice ? std::move(notice) : [](const std::string& text) {
    std::fprintf(stderr, "seqseek: %s\n", text.c_str());
  };
  try {
    std::unique_ptr<hts::GzipFile> file;
    if (read->remote()) {
      // The index path must be set before options is moved into the GzipFile.
      options.indexPath = hts::gzipIndexPath(path, read->bytes()->stamp());
      file = std::make_unique<hts::GzipFile>(read->sharedBytes(), std::move(options));
    } else {
      // GzipFile takes ownership of the descriptor it gets, so it receives a duplicate and read
      // keeps its own. Both share one file offset.
      UniqueFd fd(::fcntl(read->fd(), F_DUPFD_CLOEXEC, 0));
      if (!fd) throw Error(path + ": cannot read: " + std::strerror(errno));
      file = std::make_unique<hts::GzipFile>(path, std::move(fd), std::move(options));
    }
    return std::make_unique<GzipSource>(path, std::move(read), std::move(file));
  } catch (const hts::GzipError& e) {
    raiseReaderError(e);
  }
}

}  // namespace seqseek::index
