#include "front/build.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "common/pending_file.hpp"
#include "common/same_file.hpp"
#include "common/unique_fd.hpp"
#include "entrymap/errors.hpp"
#include "front/error.hpp"
#include "front/sniff.hpp"
#include "front/validate.hpp"
#include "hts/compression.hpp"
#include "hts/gzi.hpp"
#include "hts/gzip_index.hpp"
#include "hts/hfile_source.hpp"
#include "hts/remote_cache.hpp"
#include "index/text_hash.hpp"

namespace seqseek::front {
namespace {

// The blocks of a BGZF input as the scan reads them, for its .gzi.
class GziBlocks final : public entrymap::BlockObserver {
 public:
  void block(std::uint64_t address, std::uint64_t textStart, std::size_t length) override {
    if (length == 0) return;  // the end-of-file marker, or one where two files were joined
    if (points_.empty() && address != 0) points_.push_back({0, 0});
    points_.push_back({address, textStart});
  }
  const std::vector<hts::GziPoint>& points() const { return points_; }

 private:
  std::vector<hts::GziPoint> points_;
};

[[noreturn]] void fail(const std::string& path, const std::string& what) {
  throw Error(path + ": " + what);
}

// A failure of the system on path, with errno's reason.
[[noreturn]] void failSystem(const std::string& path, const std::string& tried, int code) {
  throw FileFailure(path + ": " + tried + ": " + std::strerror(code), path, code);
}

// Opens the input once for the whole build: never blocking on a FIFO, and only a regular file.
UniqueFd openInput(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) failSystem(path, "cannot open", errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) failSystem(path, "cannot read", errno);
  if (!S_ISREG(st.st_mode)) fail(path, "not a regular file");
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

// The whole text's hash, as the scan reads it.
class HashText final : public entrymap::TextObserver {
 public:
  void text(std::string_view bytes) override { hash_.update(bytes); }
  std::uint64_t digest() const { return hash_.digest(); }

 private:
  index::TextHash hash_;
};

entrymap::IndexerArguments argumentsOf(const BuildRequest& r, entrymap::Kind kind,
                                       const Sniffed& sniffed) {
  entrymap::IndexerArguments a;
  a.kind = kind;
  a.inputPath = r.input;
  a.offsetWidth = r.narrow ? 0 : 1;
  a.contiguous = r.contiguous;
  a.writeKeys = r.keys;
  a.keyColumn = static_cast<std::uint8_t>(r.keyColumn - 1);
  a.keyMarker = r.keyMarker ? *r.keyMarker : "";
  a.commentPrefix = r.commentPrefix;
  a.headerPrefix = r.headerPrefix.empty() ? sniffed.headerPrefix : r.headerPrefix;
  if (kind == entrymap::Kind::kFlat) {
    // Records as their users know them: each with its // line, keyed as its format keys it,
    // a preamble before the first in no entry, and no record failing the whole index.
    a.flatKeys = sniffed.flatKeys;
    a.recordStart = sniffed.recordStart;
    a.keepDelimiter = true;
    a.keyFallback = true;
  }
  a.fieldDelimiter = r.fieldDelimiter;
  a.entryDelimiter = r.entryDelimiter                ? *r.entryDelimiter
                     : kind == entrymap::Kind::kFlat ? "//"
                                                     : "";
  return a;
}

// Writes INPUT.gzi from the blocks of the scan; a folder that refuses it is told of, and the
// reader then lists the blocks itself.
void writeGzi(const std::string& input, const std::string& gziPath, const GziBlocks& blocks,
              const index::Notice& notice) {
  PendingFile out(gziPath);
  const std::string bytes = hts::gziBytes(blocks.points());
  out.writeAt(0, bytes.data(), bytes.size());
  if (out.commit()) {
    hts::forgetOtherVersions(gziPath);
    return;
  }
  const std::string where =
      hts::isRemote(input) ? "in the cache folder " + hts::cacheFolder() : "beside " + input;
  if (notice)
    notice(gziPath + ": the BGZF index cannot be saved " + where + " (" +
           std::strerror(out.error()) + "): it will be listed again when regions are read");
}

// The compression of a remote file, from its first bytes.
std::optional<hts::Compression> remoteCompression(const hts::ByteSource& source) {
  unsigned char head[hts::kCompressionHeadBytes];
  try {
    return hts::compressionOf(head, source.readAt(0, head, sizeof head));
  } catch (const hts::RemoteError& e) {
    throw FileFailure(e.what(), source.name(), e.code() ? e.code() : EIO);
  }
}

// A remote input, read through its ranged reads: one stream of it for the whole build.
std::shared_ptr<const hts::ByteSource> openRemoteInput(const std::string& url) {
  try {
    return std::make_shared<hts::HFileSource>(url);
  } catch (const hts::RemoteError& e) {
    throw FileFailure(e.what(), url, e.code() ? e.code() : EIO);
  }
}

// Writes INPUT.fai from the finished index; raises Error naming the fault, with no .fai left.
std::string writeFai(const std::string& indexPath, const std::string& input,
                     const index::Notice& notice) {
  const std::string path = input + ".fai";
  PendingFile out(path);
  if (!out.ok())
    throw FileFailure("cannot create " + path + ": " + std::strerror(out.error()), path,
                      out.error());
  try {
    index::OpenOptions options;
    options.source = input;
    options.notice = notice;
    index::EntryIndex ix(indexPath, options);
    std::string buffer;
    std::uint64_t written = 0;
    auto flush = [&] {
      out.writeAt(written, buffer.data(), buffer.size());
      written += buffer.size();
      buffer.clear();
    };
    ix.faiLines(
        [&](std::string_view line) {
          buffer.append(line);
          if (buffer.size() >= (1 << 20)) flush();
        },
        [&](const std::string& text) {
          if (notice) notice(path + ": " + text);
        });
    flush();
  } catch (const index::Error& e) {
    throw Error(std::string(e.what()) + " (" + path + " was not written)");
  }
  if (!out.commit())
    throw FileFailure("cannot write " + path + ": " + std::strerror(out.error()), path,
                      out.error());
  return path;
}

}  // namespace

BuildReport buildIndex(const BuildRequest& r, StopPoll& stop, const index::Notice& notice) {
  const auto started = std::chrono::steady_clock::now();
  BuildReport report;
  // A remote input is read through its ranged reads, and what would go beside it goes to the
  // cache folder (the index too, unless an output is given).
  const bool remote = hts::isRemote(r.input);
  const std::shared_ptr<const hts::ByteSource> source = remote ? openRemoteInput(r.input) : nullptr;
  UniqueFd input = remote ? UniqueFd() : openInput(r.input);
  const hts::SourceStamp stamp = remote ? source->stamp() : hts::SourceStamp{};
  report.output = !r.output.empty() ? r.output
                  : remote          ? hts::besidePath(r.input, ".idx", stamp)
                                    : r.input + ".idx";
  if (!remote && sameFile(r.input.c_str(), report.output.c_str()))
    fail(report.output, "is the input file: the index would replace it");
  if (remote && r.fai)
    fail(r.input,
         "a .fai goes beside its file, which cannot be done on a remote store: write "
         "it from a local copy");
  const std::optional<hts::Compression> compression =
      remote ? remoteCompression(*source) : hts::compressionOfFile(input.get());
  if (!compression) failSystem(r.input, "cannot read", errno);
  const bool bgzf = *compression == hts::Compression::kBgzf;
  const bool gzip = *compression == hts::Compression::kGzip;

  PendingFile pending(report.output);
  if (!pending.ok())
    throw FileFailure("cannot create " + report.output + ": " + std::strerror(pending.error()),
                      report.output, pending.error());
  GziBlocks blocks;
  HashText hash;
  RecordChecks checks(r.input);
  entrymap::IndexerArguments args;
  std::optional<entrymap::Indexer> indexer;
  try {
    if (remote)
      indexer.emplace(source, r.narrow ? 0 : 1);
    else
      indexer.emplace(r.input, r.narrow ? 0 : 1,
                      UniqueFd(::fcntl(input.get(), F_DUPFD_CLOEXEC, 0)));
    const std::string head = remote ? readHead(source, bgzf) : readHead(input.get(), bgzf, r.input);
    Sniffed sniffed;
    if (!r.kind) {
      sniffed = sniffKind(head, r.input);
    } else {
      // A kind given is taken as given; a flat file's records are still told from its text.
      if (*r.kind == entrymap::Kind::kFlat) sniffed = flatFormat(head);
      sniffed.kind = *r.kind;
      sniffed.format = std::string(entrymap::kindName(*r.kind));
    }
    report.kind = sniffed.kind;
    report.format = sniffed.format;
    if (r.fai && report.kind != entrymap::Kind::kFasta && report.kind != entrymap::Kind::kFastq)
      fail(r.input, std::string("a .fai is made for FASTA and FASTQ files only, not for a ") +
                        std::string(entrymap::kindName(report.kind)) + " file");
    indexer->openIndex(pending.path(), UniqueFd(pending.releaseFd()));
    args = argumentsOf(r, report.kind, sniffed);
    if (r.check) args.checker = &checks;
    report.counts = indexer->run(args, stop, bgzf ? &blocks : nullptr, &hash);
  } catch (const CoreError& e) {
    if (std::string_view(e.error().id).ends_with(":IterruptedByUser"))
      throw Stopped("stopped; " + report.output + " was not written");
    // Damaged gzip data is told in the gzip layer's words, which name the compressed byte, and
    // a remote file that cannot be read in words that name the URL and the HTTP status.
    const std::string fault = indexer ? indexer->readFault() : std::string();
    throw CoreFailure(
        (fault.empty() ? r.input + ": " + e.error().message : fault) + " (" + e.error().id + ")",
        e.error().id, e.error().message);
  }
  // The record of the source and the key lookup table, made before the index is in place: a
  // stop leaves the previous index and its sidecar as they were.
  std::optional<index::SidecarDraft> sidecar;
  try {
    sidecar.emplace(pending.path(), report.output, r.input, entrymap::kindName(report.kind),
                    input.get(), hash.digest(), r.check, &stop, source);
  } catch (const index::Stopped&) {
    throw Stopped("stopped; " + report.output + " was not written");
  } catch (const index::Error& e) {
    throw Error(e.what());
  }
  if (bgzf) writeGzi(r.input, hts::besidePath(r.input, ".gzi", stamp), blocks, notice);
  if (const int refused = gzip ? indexer->checkpointsRefused() : 0; refused != 0 && notice) {
    const std::string gzx = hts::gzipIndexPath(r.input, stamp);
    const std::string where =
        remote ? "in the cache folder " + hts::cacheFolder() : "beside " + r.input;
    notice(gzx + ": the checkpoint index cannot be saved " + where + " (" +
           (refused == EEXIST ? "a file of another kind has its name" : std::strerror(refused)) +
           "): it will be built again each time the file is read");
  }
  if (!pending.commit())
    throw FileFailure("cannot write " + report.output + ": " + std::strerror(pending.error()),
                      report.output, pending.error());
  if (remote) hts::forgetOtherVersions(report.output);
  try {
    sidecar->commit(notice);
  } catch (const index::Error& e) {
    throw Error(e.what());
  }
  if (report.counts.keyFallbacks > 0 && notice)
    notice(r.input + ": " + std::to_string(report.counts.keyFallbacks) + " of " +
           std::to_string(report.counts.entryCount) + " records have no " + args.keyMarker +
           " word: they are keyed by their accession or first word instead");
  if (r.fai) report.fai = writeFai(report.output, r.input, notice);
  report.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return report;
}

}  // namespace seqseek::front
