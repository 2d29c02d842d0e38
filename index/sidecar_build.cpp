// Writing the sidecar: its header, and its key table (table_builder.hpp) built into the file's
// temporary name beside the index, or into memory when the folder or the disk refuses the file.
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "common/pending_file.hpp"
#include "hts/hfile_source.hpp"
#include "hts/remote_cache.hpp"
#include "index/sidecar.hpp"
#include "index/sidecar_layout.hpp"
#include "index/table_builder.hpp"

namespace seqseek::index {

using namespace lookup;

namespace {

// Passes the table builder's blocks on to the pending file. A refused write is not reported by
// write() itself: the file's state holds the error, and failed() is how the builder learns of it.
class FileOutput final : public TableOutput {
 public:
  explicit FileOutput(PendingFile& file) : file_(file) {}
  void write(std::uint64_t pos, const unsigned char* bytes, std::size_t n) override {
    file_.writeAt(pos, bytes, n);
  }
  bool read(std::uint64_t pos, unsigned char* bytes, std::size_t n) override {
    return file_.readAt(pos, bytes, n);
  }
  bool failed() const override { return !file_.ok(); }

 private:
  PendingFile& file_;
};

// The build's workers read the marks back while its slot blocks are written (and the image
// grows): the lock keeps them apart.
class MemoryOutput final : public TableOutput {
 public:
  explicit MemoryOutput(std::vector<unsigned char>& image) : image_(image) {}
  void write(std::uint64_t pos, const unsigned char* bytes, std::size_t n) override {
    std::lock_guard lock(mutex_);
    // Blocks may arrive beyond the present end, so the gap is filled with zeros, which read as
    // empty slots. Growing can move the storage, hence readers take the same lock.
    if (pos + n > image_.size()) image_.resize(pos + n, 0);
    std::memcpy(image_.data() + pos, bytes, n);
  }
  bool read(std::uint64_t pos, unsigned char* bytes, std::size_t n) override {
    std::lock_guard lock(mutex_);
    // Compared by subtraction, after pos is known to lie within the image, so that a large pos + n
    // cannot wrap round and pass.
    if (pos > image_.size() || n > image_.size() - pos) return false;
    std::memcpy(bytes, image_.data() + pos, n);
    return true;
  }
  bool failed() const override { return false; }

 private:
  std::vector<unsigned char>& image_;
  std::mutex mutex_;
};

// Lays out the 256 header bytes. It needs the finished table's shape, so callers run it after the
// build; a shape without home slots gives a header that announces no table.
std::vector<unsigned char> headerFor(const IndexStamp& stamp, const SourceRecord& source,
                                     const TableShape& table) {
  std::vector<unsigned char> h(kHeaderBytes, 0);
  unsigned char* p = h.data();
  std::memcpy(p, lookup::kMagic, 8);
  auto put = [p](std::size_t at, std::uint64_t v) { storeLittleEndian<std::uint64_t>(p + at, v); };
  put(at::kIndexSize, stamp.size);
  put(at::kIndexMtime, static_cast<std::uint64_t>(stamp.mtime));
  put(at::kIndexCtime, static_cast<std::uint64_t>(stamp.ctime));
  put(at::kIndexDev, stamp.dev);
  put(at::kIndexIno, stamp.ino);
  put(at::kHeaderHash, stamp.headerHash);
  put(at::kCount, stamp.count);
  put(at::kFlags, sourceFlags(source.present, source.hasTextHash, source.checked, source.edgesXxh3,
                              source.hasIdentity) |
                      (table.homeSlots ? kFlagTable : 0));
  if (source.hasTextHash) put(at::kTextHash, source.textHash);
  if (source.hasIdentity) {
    put(at::kSourceCtime, static_cast<std::uint64_t>(source.ctime));
    put(at::kSourceDev, source.dev);
    put(at::kSourceIno, source.ino);
  }
  put(at::kSourceSize, source.size);
  put(at::kSourceMtime, static_cast<std::uint64_t>(source.mtime));
  put(at::kSourceHash, source.hash);
  // The field holds 8 bytes: a longer kind is cut, a shorter one keeps the zeros behind it.
  std::memcpy(p + at::kKind, source.kind.data(), std::min<std::size_t>(source.kind.size(), 8));
  put(at::kPathLength, source.path.size());
  put(at::kDuplicates, table.duplicates);
  put(at::kHomeSlots, table.homeSlots);
  put(at::kSlotBlocks, table.slotBlocks);
  // Must stay the last field stored: it hashes the 248 bytes before it, unused zeros included,
  // then the source path.
  put(at::kChecksum, headerChecksum(p, source.path));
  return h;
}

// Builds the table into `file` (a spill file allowed); false when the file or the spill file
// was refused on the way, `refused` then saying why.
bool buildInto(PendingFile& file, const KeyList& keys, std::uint64_t count,
               const SourceRecord& source, StopPoll* stop, TableShape& shape, int& refused) {
  // Asked first, so that a refused file does not cost a pass over the key list.
  if (!file.ok()) {
    refused = file.error();
    return false;
  }
  FileOutput out(file);
  try {
    // The table goes in first, behind room left for header and path. With a 20-byte path and 1000
    // entries, marks start at 276; 63 marks fill one block, so slots start at 1300. Only a refused
    // spill file is caught here: a stop or a bad key list passes through to the caller.
    shape = buildTable(keys, count, marksStart(source.path.size()),
                       slotsStart(source.path.size(), count), out, file.finalName(), stop);
  } catch (const SpillFailed& e) {
    refused = e.code;
    return false;
  }
  // The header stays unwritten, since it needs a stamp, which this function is not given.
  file.writeAt(kHeaderBytes, source.path.data(), source.path.size());
  if (!file.ok()) refused = file.error();
  return file.ok();
}

}  // namespace

Sidecar Sidecar::build(const KeyList& keys, const std::string& indexPath, const IndexStamp& stamp,
                       const SourceRecord& source, const Notice& notice, StopPoll* stop) {
  // The reason given in the notice when no more exact error is known.
  int refused = EIO;
  {
    PendingFile file(sidecarFile(indexPath, stamp));
    TableShape shape;
    if (buildInto(file, keys, stamp.count, source, stop, shape, refused)) {
      const std::vector<unsigned char> header = headerFor(stamp, source, shape);
      file.writeAt(0, header.data(), header.size());
      if (file.commit()) {
        hts::forgetOtherVersions(file.finalName());
        // Read back as any later run would read it; if no table comes out of that, the build falls
        // through to memory.
        Sidecar saved = load(indexPath, stamp);
        if (saved.hasTable()) return saved;
      }
      refused = file.error() ? file.error() : EIO;
    }
  }
  // The folder refused the file, or the disk refused it half-way: the same image in memory.
  Sidecar s;
  MemoryOutput out(s.image_);
  const std::uint64_t marksPos = marksStart(source.path.size());
  const std::uint64_t slotsPos = slotsStart(source.path.size(), stamp.count);
  // Header, path and marks get their room before the build, so the copies below stay inside the
  // image even for an index without entries.
  s.image_.assign(slotsPos, 0);
  // A second full pass over the key list; here errors go straight to the caller, as there is
  // nothing left to fall back on.
  const TableShape shape = buildTable(keys, stamp.count, marksPos, slotsPos, out, "", stop);
  std::memcpy(s.image_.data() + kHeaderBytes, source.path.data(), source.path.size());
  const std::vector<unsigned char> header = headerFor(stamp, source, shape);
  std::memcpy(s.image_.data(), header.data(), header.size());
  s.path_ = sidecarFile(indexPath, stamp);
  // This image does not go through load(), so the fields lookups use are set by hand and must
  // agree with the header above.
  s.count_ = stamp.count;
  s.homeSlots_ = shape.homeSlots;
  s.slotBlocks_ = shape.slotBlocks;
  s.marksPos_ = marksPos;
  s.slotsPos_ = slotsPos;
  s.duplicates_ = shape.duplicates;
  s.source_ = source;
  if (notice) {
    const std::string where =
        hts::isRemote(indexPath) ? "in the cache folder " + hts::cacheFolder() : "beside it";
    notice(indexPath + ": the key lookup table cannot be saved " + where + " (" +
           std::strerror(refused) + "): it is kept in memory for this run");
  }
  return s;
}

bool Sidecar::writeRecord(const std::string& indexPath, const IndexStamp& stamp,
                          const SourceRecord& source) {
  PendingFile out(sidecarFile(indexPath, stamp));
  const std::vector<unsigned char> header = headerFor(stamp, source, {});
  // Write results are not looked at one by one; the outcome is taken from commit().
  out.writeAt(0, header.data(), header.size());
  out.writeAt(kHeaderBytes, source.path.data(), source.path.size());
  return out.commit();
}

// What must last from the constructor to commit(): the header is made from source and shape once
// the stamp is known. The file is optional so that it can be dropped and opened afresh.
struct PendingSidecar::Parts {
  std::optional<PendingFile> file;
  SourceRecord source;
  TableShape shape;
};

PendingSidecar::PendingSidecar(const std::string& indexPath, const KeyList* keys,
                               std::uint64_t count, const SourceRecord& source, StopPoll* stop)
    : p_(std::make_unique<Parts>()) {
  p_->source = source;
  // No stamp exists yet, so the place comes from the index path alone, not from sidecarFile().
  p_->file.emplace(sidecarPath(indexPath));
  int refused = 0;
  if (keys && buildInto(*p_->file, *keys, count, source, stop, p_->shape, refused)) return;
  // The record alone, in a file of its own.
  p_->shape = {};
  p_->file.reset();
  p_->file.emplace(sidecarPath(indexPath));
  p_->file->writeAt(kHeaderBytes, source.path.data(), source.path.size());
}

// Defaulted here, where Parts is complete, as unique_ptr needs in order to delete it. A moved-from
// object holds no parts, so commit() must not be called on it.
PendingSidecar::PendingSidecar(PendingSidecar&&) noexcept = default;
PendingSidecar& PendingSidecar::operator=(PendingSidecar&&) noexcept = default;
PendingSidecar::~PendingSidecar() = default;

// Writes the header for the first time, into the 256 bytes left free, then puts the file in place.
bool PendingSidecar::commit(const IndexStamp& stamp) {
  const std::vector<unsigned char> header = headerFor(stamp, p_->source, p_->shape);
  p_->file->writeAt(0, header.data(), header.size());
  return p_->file->commit();
}

}  // namespace seqseek::index
