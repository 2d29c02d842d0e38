// The record of an indexed file beside its index (its fingerprint, kind, path and whole-text
// hash), written by the index build with the key lookup table when the index has keys, and the
// fingerprint the source check compares with it.
#define XXH_STATIC_LINKING_ONLY  // XXH3's state on the stack
#include <xxhash.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "common/unique_fd.hpp"
#include "hts/hfile_source.hpp"
#include "index/hash.hpp"
#include "index/read_file.hpp"
#include "index/state.hpp"

namespace seqseek::index {
namespace {

// The hash of n bytes of `file` from `from` (fewer where it ends first), read a piece at a time
// into a buffer on the stack: a fresh process, which checks its source first, then touches no
// new memory for it. With `xxh3` it is XXH3 (seeded), else hashBytes (of records written before
// XXH3 was used).
std::uint64_t hashRange(const ReadFile& file, std::uint64_t from, std::uint64_t n,
                        std::uint64_t seed, bool xxh3, const std::string& path) {
  char piece[32 * 1024];
  XXH3_state_t state;
  XXH3_INITSTATE(&state);
  XXH3_64bits_reset_withSeed(&state, seed);
  HashStream plain(n, seed);
  for (std::uint64_t done = 0; done < n;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof piece, n - done));
    const ssize_t got = file.readAt(from + done, piece, want);
    if (got < 0) throw Error(path + ": cannot read: " + std::strerror(errno));
    if (static_cast<std::size_t>(got) < want) {  // the file ends early now: what there is of it
      std::string rest(static_cast<std::size_t>(done) + static_cast<std::size_t>(got), '\0');
      const ssize_t all = file.readAt(from, rest.data(), rest.size());
      if (all < 0) throw Error(path + ": cannot read: " + std::strerror(errno));
      rest.resize(static_cast<std::size_t>(all));
      return xxh3 ? XXH3_64bits_withSeed(rest.data(), rest.size(), seed) : hashBytes(rest, seed);
    }
    if (xxh3)
      XXH3_64bits_update(&state, piece, want);
    else
      plain.update(piece, want);
    done += want;
  }
  return xxh3 ? XXH3_64bits_digest(&state) : plain.finish();
}

}  // namespace

// Size, modification time and a hash of the first and last 64 KiB, of `file` as it was opened,
// as `xxh3` says.
SourceRecord fingerprintOf(const std::string& path, const ReadFile& file, bool xxh3) {
  SourceRecord r;
  r.present = true;
  r.size = file.size();
  r.mtime = mtimeNs(file.status());
  r.edgesXxh3 = xxh3;
  // A local file unchanged for two seconds can be known again by its change time, device and
  // inode (as they are recorded, any write changes the change time); one changed just before
  // might be written again within the same tick of the clock, and is known by its edges alone.
  const struct stat& st = file.status();
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t nowNs = static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
  constexpr std::int64_t kSettled = 2'000'000'000;
  if (!file.remote() && nowNs - std::max(r.mtime, ctimeNs(st)) >= kSettled) {
    r.hasIdentity = true;
    r.ctime = ctimeNs(st);
    r.dev = static_cast<std::uint64_t>(st.st_dev);
    r.ino = static_cast<std::uint64_t>(st.st_ino);
  }
  constexpr std::uint64_t kEdge = 64 * 1024;
  const std::uint64_t edge = std::min(kEdge, r.size);
  r.hash = hashRange(file, 0, edge, 0, xxh3, path) ^
           hashRange(file, r.size - edge, edge, r.size, xxh3, path);
  return r;
}

// The same of the file at `path`, or of the descriptor open on it when one is given.
SourceRecord fingerprint(const std::string& path, bool xxh3, int openFd) {
  if (openFd < 0) return fingerprintOf(path, ReadFile(path, "cannot read"), xxh3);
  UniqueFd own(::fcntl(openFd, F_DUPFD_CLOEXEC, 0));
  if (!own) throw Error(path + ": cannot read: " + std::strerror(errno));
  return fingerprintOf(path, ReadFile(std::move(own), path), xxh3);
}

namespace {

SourceRecord recordOf(const std::string& source, std::string_view kind, int sourceFd,
                      std::optional<std::uint64_t> textHash, bool checked,
                      std::shared_ptr<const hts::ByteSource> remoteSource) {
  SourceRecord rec = remoteSource ? fingerprintOf(source, ReadFile(std::move(remoteSource)), true)
                                  : fingerprint(source, true, sourceFd);
  rec.kind = std::string(kind);
  rec.hasTextHash = textHash.has_value();
  rec.textHash = textHash.value_or(0);
  rec.checked = checked;
  char* full = hts::isRemote(source) ? nullptr : ::realpath(source.c_str(), nullptr);
  rec.path = full ? full : source;
  std::free(full);
  return rec;
}

void tellRefused(const std::string& indexPath, const std::string& source, const Notice& notice) {
  EntryIndex::State s;
  s.notice = notice;
  s.tell(indexPath + ": its folder refuses new files: edits to " + source +
         " will be found by its size alone");
}

}  // namespace

void recordSource(const std::string& indexPath, const std::string& source, std::string_view kind,
                  const Notice& notice, int sourceFd, std::optional<std::uint64_t> textHash,
                  bool checked, std::shared_ptr<const hts::ByteSource> remoteSource) {
  EntryIndex::State s;
  s.path = indexPath;
  openIndex(s);
  const SourceRecord rec =
      recordOf(source, kind, sourceFd, textHash, checked, std::move(remoteSource));
  if (!Sidecar::writeRecord(indexPath, s.stamp, rec)) tellRefused(indexPath, source, notice);
}

struct SidecarDraft::Parts {
  EntryIndex::State index;  // the index under its temporary name, open through its rename
  std::string indexPath;
  std::string source;
  std::optional<PendingSidecar> pending;
};

SidecarDraft::SidecarDraft(const std::string& temporaryIndex, const std::string& indexPath,
                           const std::string& source, std::string_view kind, int sourceFd,
                           std::optional<std::uint64_t> textHash, bool checked, StopPoll* stop,
                           std::shared_ptr<const hts::ByteSource> remoteSource)
    : p_(std::make_unique<Parts>()) {
  EntryIndex::State& s = p_->index;
  s.path = temporaryIndex;
  openIndex(s);
  p_->indexPath = indexPath;
  p_->source = source;
  const SourceRecord rec =
      recordOf(source, kind, sourceFd, textHash, checked, std::move(remoteSource));
  const KeyList keys = s.keys();
  p_->pending.emplace(indexPath, s.keyListEnd ? &keys : nullptr, s.stamp.count, rec, stop);
}

SidecarDraft::SidecarDraft(SidecarDraft&&) noexcept = default;
SidecarDraft& SidecarDraft::operator=(SidecarDraft&&) noexcept = default;
SidecarDraft::~SidecarDraft() = default;

void SidecarDraft::commit(const Notice& notice) {
  EntryIndex::State& s = p_->index;
  // The rename gave the index a new change time: the stamp is taken from it as it is now.
  struct stat now {};
  if (::fstat(s.file.fd(), &now) != 0)
    throw Error(p_->indexPath + ": cannot read: " + std::strerror(errno));
  if (!p_->pending->commit(stampOf(now, s.header, s.stamp.count)))
    tellRefused(p_->indexPath, p_->source, notice);
}

}  // namespace seqseek::index
