// The BGZF source: entries are fetched through the virtual offsets of the index (the block's
// file offset times 65,536 plus the offset in the block); positions in the decompressed text go
// through the .gzi beside the file, built with htslib when missing.
#include <htslib/bgzf.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "index/mapped_file.hpp"
#include "index/source.hpp"

namespace seqseek::index {
namespace {

struct BgzfCloser {
  void operator()(BGZF* fp) const noexcept { bgzf_close(fp); }
};
using Bgzf = std::unique_ptr<BGZF, BgzfCloser>;

constexpr std::size_t kPiece = 64 * 1024;

struct GziPoint {
  std::uint64_t compressed;
  std::uint64_t text;
};

class BgzfSource final : public Source {
 public:
  BgzfSource(std::string path, std::uint64_t size, Bgzf fp)
      : Source(std::move(path), size), fp_(std::move(fp)), buffer_(kPiece) {}

  bool compressed() const override { return true; }

  void copy(Span span, const Sink& sink) override {
    seek(span.begin);
    BGZF* fp = fp_.get();
    while (static_cast<std::uint64_t>(bgzf_tell(fp)) < span.end) {
      int available = fp->block_length - fp->block_offset;
      if (available <= 0) {
        // Loads the next block; the byte read is emitted only when it lies before the end.
        ssize_t got = bgzf_read(fp, buffer_.data(), 1);
        if (got < 0) damaged();
        if (got == 0) changed();
        if (static_cast<std::uint64_t>(bgzf_tell(fp)) - 1 >= span.end) return;
        sink({buffer_.data(), 1});
        continue;
      }
      std::size_t n = static_cast<std::size_t>(available);
      if (static_cast<std::uint64_t>(fp->block_address) == span.end >> 16)
        n = std::min<std::size_t>(n, (span.end & 0xffff) - fp->block_offset);
      n = std::min(n, kPiece);
      if (bgzf_read(fp, buffer_.data(), n) != static_cast<ssize_t>(n)) damaged();
      sink({buffer_.data(), n});
    }
  }

  int byteAt(std::uint64_t offset) override {
    seek(offset);
    unsigned char c;
    ssize_t got = bgzf_read(fp_.get(), &c, 1);
    if (got < 0) damaged();
    return got == 1 ? c : -1;
  }

  std::uint64_t linear(std::uint64_t offset) override {
    const auto& points = gzi();
    std::uint64_t block = offset >> 16;
    auto it = std::lower_bound(points.begin(), points.end(), block,
                               [](const GziPoint& p, std::uint64_t b) { return p.compressed < b; });
    if (it != points.end() && it->compressed == block) return it->text + (offset & 0xffff);
    // The end of the data may be given as the start of the end-of-file block, which the .gzi
    // does not list.
    if (it == points.end() && (offset & 0xffff) == 0 && endsAt(offset)) return textEnd();
    changed();
  }

  std::size_t readLinear(std::uint64_t pos, char* buffer, std::size_t n) override {
    const auto& points = gzi();
    auto it = std::upper_bound(points.begin(), points.end(), pos,
                               [](std::uint64_t p, const GziPoint& g) { return p < g.text; });
    --it;  // the first point is (0, 0)
    std::uint64_t inBlock = pos - it->text;
    if (inBlock > 0xffff) return 0;  // past the end of the text
    seek(it->compressed << 16 | inBlock);
    ssize_t got = bgzf_read(fp_.get(), buffer, n);
    if (got < 0) damaged();
    return static_cast<std::size_t>(got);
  }

  bool endsAt(std::uint64_t closing) override {
    std::uint64_t block = closing >> 16;
    if (block > fileSize()) return false;
    BGZF* fp = fp_.get();
    if (bgzf_seek(fp, static_cast<std::int64_t>(block << 16), SEEK_SET) < 0) return block == fileSize();
    if (bgzf_read_block(fp) != 0) return false;
    if (fp->block_length != static_cast<int>(closing & 0xffff)) return false;
    // Only empty blocks (the end-of-file marker) may follow the end of the data.
    while (fp->block_length != 0) {
      if (bgzf_read_block(fp) != 0) return false;
      if (fp->block_length != 0) return false;
    }
    return true;
  }

  bool reaches(std::uint64_t end) override { return (end >> 16) <= fileSize(); }

 private:
  void seek(std::uint64_t offset) {
    if ((offset >> 16) >= fileSize() || bgzf_seek(fp_.get(), static_cast<std::int64_t>(offset), SEEK_SET) < 0)
      changed();
  }
  [[noreturn]] void damaged() const {
    throw Error(path() + ": the BGZF data is damaged or truncated");
  }

  // (compressed offset, text offset) of every block start, from the .gzi (built when missing).
  const std::vector<GziPoint>& gzi() {
    if (!points_.empty()) return points_;
    std::string gziPath = path() + ".gzi";
    if (::access(gziPath.c_str(), F_OK) != 0) buildGzi(path());
    MappedFile file(gziPath);
    std::uint64_t n = file.size() >= 8 ? loadLe(file.data(), 8) : 0;
    if (file.size() < 8 || (file.size() - 8) / 16 < n || file.size() != 8 + 16 * n)
      throw Error(gziPath + ": not a BGZF index: delete it to have it rebuilt");
    points_.reserve(n + 1);
    points_.push_back({0, 0});
    for (std::uint64_t k = 0; k < n; ++k)
      points_.push_back({loadLe(file.data() + 8 + 16 * k, 8), loadLe(file.data() + 16 + 16 * k, 8)});
    return points_;
  }

  // The length of the text: the start of the last block listed plus that block's length.
  std::uint64_t textEnd() {
    const GziPoint& last = gzi().back();
    BGZF* fp = fp_.get();
    if (bgzf_seek(fp, static_cast<std::int64_t>(last.compressed << 16), SEEK_SET) < 0 ||
        bgzf_read_block(fp) != 0)
      damaged();
    return last.text + static_cast<std::uint64_t>(fp->block_length);
  }

  Bgzf fp_;
  std::vector<char> buffer_;
  std::vector<GziPoint> points_;
};

}  // namespace

std::unique_ptr<Source> openBgzfSource(const std::string& path, std::uint64_t size) {
  Bgzf fp(bgzf_open(path.c_str(), "r"));
  if (!fp) throw Error(path + ": cannot open as BGZF: " + std::strerror(errno));
  return std::make_unique<BgzfSource>(path, size, std::move(fp));
}

void buildGzi(const std::string& bgzfPath) {
  Bgzf fp(bgzf_open(bgzfPath.c_str(), "r"));
  if (!fp || bgzf_index_build_init(fp.get()) != 0)
    throw Error(bgzfPath + ": cannot open as BGZF to index it");
  std::vector<char> buffer(kPiece);
  ssize_t got;
  while ((got = bgzf_read(fp.get(), buffer.data(), buffer.size())) > 0) {
  }
  if (got < 0) throw Error(bgzfPath + ": the BGZF data is damaged or truncated");
  std::string temp = bgzfPath + ".gzi." + std::to_string(::getpid()) + ".part";
  std::string gzi = bgzfPath + ".gzi";
  if (bgzf_index_dump(fp.get(), temp.c_str(), nullptr) != 0 ||
      std::rename(temp.c_str(), gzi.c_str()) != 0) {
    int error = errno;
    std::remove(temp.c_str());
    throw Error(gzi + ": cannot write the BGZF index: " + std::strerror(error));
  }
}

}  // namespace seqseek::index
