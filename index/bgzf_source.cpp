// The BGZF source: entries are fetched through the virtual offsets of the index (the block's
// file offset times 65,536 plus the offset in the block); positions in the decompressed text go
// through the .gzi beside the file, built with htslib when missing or when it cannot belong to
// the file, and kept in memory for the process when the folder refuses it.
#include <htslib/bgzf.h>
#include <htslib/hfile.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "common/pending_file.hpp"
#include "hts/gzi.hpp"
#include "hts/hfile_source.hpp"
#include "hts/open.hpp"
#include "hts/remote_cache.hpp"
#include "hts/source_hfile.hpp"
#include "hts/worker_threads.hpp"
#include "index/mapped_file.hpp"
#include "index/source.hpp"

namespace seqseek::index {
namespace {

constexpr std::size_t kPiece = 64 * 1024;
constexpr int kCachedBlocks = 64;  // 4 MiB of inflated blocks

using hts::GziPoint;

// A BGZF reader of `path`: a local file opened anew, a remote one over the ranged reads of
// `file`. Raises Error naming it when it is no BGZF file.
hts::Bgzf openBgzfOf(const std::string& path, const std::shared_ptr<const ReadFile>& file) {
  hts::Bgzf fp(file->remote()
                   ? hts::openBgzfOver(std::shared_ptr<const hts::ByteSource>(file, file->bytes()))
                   : hts::openBgzf(path));
  if (!fp) throw Error(path + ": cannot open as BGZF: " + std::strerror(errno));
  return fp;
}

class BgzfSource final : public Source {
 public:
  BgzfSource(std::string path, std::shared_ptr<const ReadFile> file, hts::Bgzf fp, Notice notice)
      : Source(std::move(path), file->size()),
        file_(file),
        fp_(std::move(fp)),
        notice_(std::move(notice)),
        buffer_(kPiece) {
    // A FASTA region reads its entry's header line and last line as well as the region: with
    // those blocks kept, a batch of regions of a few long entries inflates each block once.
    bgzf_set_cache_size(fp_.get(), kCachedBlocks * BGZF_MAX_BLOCK_SIZE);
    keepRemote(std::move(file));
  }

  bool compressed() const override { return true; }
  bool virtualOffsets() const override { return true; }

  void copy(Span span, const Sink& sink) override { copyUpTo(span, ~std::size_t{0}, sink); }

  std::string head(Span span, std::size_t n, bool& whole) override {
    std::string bytes;
    copyUpTo(span, n, [&bytes](std::string_view piece) { bytes.append(piece); });
    whole = static_cast<std::uint64_t>(bgzf_tell(fp_.get())) >= span.end || bytes.size() < n;
    return bytes;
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
    // A block the .gzi does not list, though the file may hold it: a .gzi gone wrong is told
    // from a changed file by listing the blocks of the file itself, once.
    if (!listed_) {
      listed_ = true;
      listBlocks();
      auto again =
          std::lower_bound(points_.begin(), points_.end(), block,
                           [](const GziPoint& p, std::uint64_t b) { return p.compressed < b; });
      if (again != points_.end() && again->compressed == block) {
        int refused = 0;
        const bool saved = saveGzi(gziPathOf(), refused);
        tellNote(path() + ".gzi did not match " + path() +
                 (saved ? ": it was rebuilt" : ": its block list is kept in memory for this run"));
        return again->text + (offset & 0xffff);
      }
    }
    changed();
  }

  std::size_t readLinear(std::uint64_t pos, char* buffer, std::size_t n) override {
    const auto& points = gzi();
    auto it = std::upper_bound(points.begin(), points.end(), pos,
                               [](std::uint64_t p, const GziPoint& g) { return p < g.text; });
    --it;  // the first point is (0, 0)
    std::uint64_t inBlock = pos - it->text;
    if (inBlock > 0xffff) return 0;  // past the end of the text
    // The block is loaded first, so that its length can be held against the .gzi: a block the
    // .gzi places elsewhere in the text would give the wrong bytes.
    BGZF* fp = fp_.get();
    seek(it->compressed << 16);
    if (bgzf_read_block(fp) != 0)
      mismatch("block at " + std::to_string(it->compressed) + " cannot be read");
    auto length = static_cast<std::uint64_t>(fp->block_length);
    if (std::next(it) != points.end() && length != std::next(it)->text - it->text)
      mismatch("block at " + std::to_string(it->compressed) + " holds " + std::to_string(length) +
               " bytes");
    if (inBlock >= length && std::next(it) == points.end()) return 0;
    seek(it->compressed << 16 | inBlock);
    ssize_t got = bgzf_read(fp, buffer, n);
    if (got < 0) damaged();
    return static_cast<std::size_t>(got);
  }

  bool endsAt(std::uint64_t closing) override {
    std::uint64_t block = closing >> 16;
    if (block > fileSize()) return false;
    BGZF* fp = fp_.get();
    if (bgzf_seek(fp, static_cast<std::int64_t>(block << 16), SEEK_SET) < 0) {
      remoteFailed(fp_);
      return block == fileSize();
    }
    if (bgzf_read_block(fp) != 0) {
      remoteFailed(fp_);
      return false;
    }
    if (fp->block_length != static_cast<int>(closing & 0xffff)) return false;
    // Only empty blocks (the end-of-file marker) may follow the end of the data.
    while (fp->block_length != 0) {
      if (bgzf_read_block(fp) != 0) {
        remoteFailed(fp_);
        return false;
      }
      if (fp->block_length != 0) return false;
    }
    return true;
  }

  bool reaches(std::uint64_t end) override { return (end >> 16) <= fileSize(); }

  void eachText(const Sink& sink) override {
    hts::Bgzf fp = openReader();
    if (!fp) throw Error(path() + ": cannot open as BGZF: " + std::strerror(errno));
    hts::TPool pool;
    const int threads = hts::workerThreads();
    if (threads > 1) {
      pool.reset(hts_tpool_init(threads));
      if (pool) bgzf_thread_pool(fp.get(), pool.get(), 2 * threads);
    }
    std::vector<char> buffer(std::size_t{1} << 20);
    ssize_t got;
    while ((got = bgzf_read(fp.get(), buffer.data(), buffer.size())) > 0)
      sink({buffer.data(), static_cast<std::size_t>(got)});
    if (got < 0) {
      remoteFailed(fp);
      damaged();
    }
    fp.reset();  // before the pool it uses
  }

 private:
  // The bytes of span, at most `most` of them.
  void copyUpTo(Span span, std::size_t most, const Sink& sink) {
    seek(span.begin);
    BGZF* fp = fp_.get();
    std::size_t done = 0;
    while (static_cast<std::uint64_t>(bgzf_tell(fp)) < span.end && done < most) {
      int available = fp->block_length - fp->block_offset;
      if (available <= 0) {
        // Loads the next block; the byte read is emitted only when it lies before the end.
        ssize_t got = bgzf_read(fp, buffer_.data(), 1);
        if (got < 0) damaged();
        if (got == 0) changed();
        if (static_cast<std::uint64_t>(bgzf_tell(fp)) - 1 >= span.end) return;
        sink({buffer_.data(), 1});
        ++done;
        continue;
      }
      std::size_t n = static_cast<std::size_t>(available);
      if (static_cast<std::uint64_t>(fp->block_address) == span.end >> 16)
        n = std::min<std::size_t>(n, (span.end & 0xffff) - fp->block_offset);
      n = std::min({n, kPiece, most - done});
      if (bgzf_read(fp, buffer_.data(), n) != static_cast<ssize_t>(n)) damaged();
      sink({buffer_.data(), n});
      done += n;
    }
  }

  void seek(std::uint64_t offset) {
    if ((offset >> 16) >= fileSize()) changed();
    if (bgzf_seek(fp_.get(), static_cast<std::int64_t>(offset), SEEK_SET) < 0) {
      remoteFailed(fp_);
      changed();
    }
  }
  [[noreturn]] void damaged() const {
    remoteFailed(fp_);
    throw Error(path() + ": the BGZF data is damaged or truncated");
  }

  // Raises the error of a failed remote read of `fp`, when that is why it failed: a remote file
  // that cannot be reached is neither damaged nor changed.
  static void remoteFailed(const hts::Bgzf& fp) {
    const std::exception_ptr failure = fp ? hts::sourceFailure(fp->fp) : nullptr;
    if (!failure) return;
    try {
      std::rethrow_exception(failure);
    } catch (const hts::GzipError& e) {
      raiseReaderError(e);
    }
  }

  // A reader of the whole file of its own (for a remote file, over the same ranged reads).
  hts::Bgzf openReader() const { return openBgzfOf(path(), file_); }

  // Where the .gzi of this file lives: beside it, or in the cache folder for a remote one.
  std::string gziPathOf() const {
    return hts::besidePath(path(), ".gzi",
                           file_->remote() ? file_->bytes()->stamp() : hts::SourceStamp{});
  }

  [[noreturn]] void mismatch(const std::string& why) const {
    throw Error(path() + ".gzi does not match " + path() + ": " + why +
                ": delete it to have it rebuilt");
  }

  // (compressed offset, text offset) of every block start, from the .gzi. A .gzi that is
  // missing or cannot belong to the file is built again; when the folder refuses it, the
  // blocks are listed in memory for this process.
  const std::vector<GziPoint>& gzi() {
    if (!points_.empty()) return points_;
    std::string gziPath = gziPathOf();
    bool present = ::access(gziPath.c_str(), F_OK) == 0;
    if (present && load(gziPath) && fits()) return points_;
    if (file_->remote() && fetchServed(gziPath)) return points_;
    int refused = 0;
    listBlocks();
    if (saveGzi(gziPath, refused)) return points_;
    std::string note = present
                           ? gziPath + " does not match " + path() + " and cannot be replaced ("
                           : gziPath + ": the BGZF index cannot be saved beside " + path() + " (";
    note +=
        std::string(std::strerror(refused)) + "): its block list is kept in memory for this run";
    tellNote(note);
    return points_;
  }

  void tellNote(const std::string& note) const {
    if (notice_)
      notice_(note);
    else
      std::fprintf(stderr, "seqseek: %s\n", note.c_str());
  }

  // The .gzi the server holds beside a remote file, when there is one and it fits: its points,
  // saved in the cache (when the cache takes them) at gziPath.
  bool fetchServed(const std::string& gziPath) {
    std::string bytes;
    try {
      hts::HFileSource served(path() + ".gzi");
      bytes.resize(static_cast<std::size_t>(served.size()));
      if (served.readAt(0, bytes.data(), bytes.size()) != bytes.size()) return false;
    } catch (const hts::GzipError&) {
      return false;  // none there (a 404), or none that can be read: it is built
    }
    auto points = hts::parseGzi(bytes);
    if (!points) return false;
    points_ = std::move(*points);
    if (!fits()) return false;
    PendingFile out(gziPath);
    out.writeAt(0, bytes.data(), bytes.size());
    if (out.commit()) hts::forgetOtherVersions(gziPath);
    return true;
  }

  // Reads a .gzi into points_; false (points_ empty) when it is not one.
  // Writes the blocks listed as the .gzi at gziPath, under a temporary name then renamed; false
  // with `refused` (an errno) when the folder or the disk refuses it.
  bool saveGzi(const std::string& gziPath, int& refused) const {
    PendingFile out(gziPath);
    const std::string bytes = hts::gziBytes(points_);
    if (out.ok()) out.writeAt(0, bytes.data(), bytes.size());
    if (!out.commit()) {
      refused = out.error() ? out.error() : EIO;
      return false;
    }
    hts::forgetOtherVersions(gziPath);
    return true;
  }

  bool load(const std::string& gziPath) {
    points_.clear();
    MappedFile file(gziPath);
    auto points = hts::parseGzi(file.view(0, file.size()));
    if (!points) return false;
    points_ = std::move(*points);
    return true;
  }

  // Whether points_ can list the blocks of this file: block starts and text positions rise by
  // at most a block's size, and the last one listed is the file's last block of data (only
  // empty blocks follow it). A .gzi left from another version of the file fails this in all
  // but rare cases, and readLinear holds each block it reads against its listed length.
  bool fits() {
    for (std::size_t k = 1; k < points_.size(); ++k) {
      const GziPoint &a = points_[k - 1], &b = points_[k];
      if (b.compressed <= a.compressed || b.compressed - a.compressed > 0x10000 ||
          b.text < a.text || b.text - a.text > 0x10000) {
        points_.clear();
        return false;
      }
    }
    BGZF* fp = fp_.get();
    std::uint64_t last = points_.back().compressed;
    bool ok = last < fileSize() &&
              bgzf_seek(fp, static_cast<std::int64_t>(last << 16), SEEK_SET) == 0 &&
              bgzf_read_block(fp) == 0 && (fp->block_length > 0 || points_.size() == 1) &&
              bgzf_read_block(fp) == 0 && fp->block_length == 0;
    if (!ok) points_.clear();
    return ok;
  }

  // points_ from a walk over every block of the file.
  void listBlocks() {
    listed_ = true;
    points_.assign(1, {0, 0});
    BGZF* fp = fp_.get();
    if (bgzf_seek(fp, 0, SEEK_SET) < 0) damaged();
    std::uint64_t text = 0;
    while (true) {
      if (bgzf_read_block(fp) != 0) damaged();
      if (fp->block_length == 0) {
        if (static_cast<std::uint64_t>(htell(fp->fp)) >= fileSize()) break;
        continue;
      }
      auto at = static_cast<std::uint64_t>(fp->block_address);
      if (at != 0) points_.push_back({at, text});
      text += static_cast<std::uint64_t>(fp->block_length);
    }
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

  std::shared_ptr<const ReadFile> file_;
  hts::Bgzf fp_;
  Notice notice_;
  std::vector<char> buffer_;
  std::vector<GziPoint> points_;
  bool listed_ = false;  // points_ were listed from the file itself
};

}  // namespace

std::unique_ptr<Source> openBgzfSource(const std::string& path,
                                       std::shared_ptr<const ReadFile> file, Notice notice) {
  hts::Bgzf fp = openBgzfOf(path, file);
  return std::make_unique<BgzfSource>(path, std::move(file), std::move(fp), std::move(notice));
}

}  // namespace seqseek::index
