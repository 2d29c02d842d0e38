// Opening, reading, writing and closing alignment files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <htslib/bgzf.h>
#include <htslib/hfile.h>

#include "alignport/hts/bam.hpp"
#include "alignport/hts/quiet.hpp"
#include "alignport/hts/threads.hpp"
#include "common/pending_file.hpp"
#include "hts/hfile_source.hpp"
#include "hts/source_hfile.hpp"

namespace seqseek::hts {
namespace {

enum class Mode { kReadSam, kReadBam, kWriteSam, kWriteBam, kInvalid };

Mode parseMode(const char* mode) {
  if (!mode) return Mode::kInvalid;
  if (std::strcmp(mode, "r") == 0) return Mode::kReadSam;
  if (std::strcmp(mode, "rb") == 0) return Mode::kReadBam;
  if (std::strcmp(mode, "w") == 0) return Mode::kWriteSam;
  if (std::strcmp(mode, "wb") == 0) return Mode::kWriteBam;
  return Mode::kInvalid;
}

std::unique_ptr<samfile_t> finish(HtsFile fp, SamHdr header, Mode mode) {
  auto file = std::make_unique<samfile_t>();
  file->isWrite = mode == Mode::kWriteSam || mode == Mode::kWriteBam;
  file->isCram = mode == Mode::kReadBam && fp->format.format == cram;
  file->isBam = (mode == Mode::kReadBam && !file->isCram) || mode == Mode::kWriteBam;
  if (file->isBam && !file->isWrite)
    file->stream.firstRecord = static_cast<std::uint64_t>(bgzf_tell(fp->fp.bgzf));
  file->stream.fp = fp.release();
  file->header = header.release();
  file->stream.header = file->header;
  file->x.bam = &file->stream;
  return file;
}

// Whether the SAM line just parsed on the calling thread names a reference in RNAME rather than
// "*". htslib keeps that line in fp->line, with some of the tabs it parsed up to replaced by zero
// bytes, so either one ends a field. With a thread pool the text is parsed elsewhere and not
// kept: false.
bool namesUnknownReference(const htsFile* fp) {
  if (fp->state || !fp->line.s) return false;
  const std::string_view text(fp->line.s, fp->line.m);
  std::size_t start = 0;
  for (int field = 0; field < 2; ++field) {  // past QNAME and FLAG
    start = text.find_first_of(std::string_view("\t\0", 2), start);
    if (start == std::string_view::npos) return false;
    ++start;
  }
  const std::size_t end = text.find_first_of(std::string_view("\t\0", 2), start);
  if (end == std::string_view::npos) return false;
  return text.substr(start, end - start) != "*";
}

// A file to read: a remote one through the project's ranged reads of it (which tell the URL and
// the HTTP status of a failure), a local one as htslib opens it.
htsFile* openToRead(const char* path) {
  if (!isRemote(path)) return openQuietly(path, "r");
  try {
    HFile file = hopenSource(std::make_shared<HFileSource>(path));
    htsFile* fp = file ? quietly([&] { return hts_hopen(file.get(), path, "r"); }) : nullptr;
    if (fp) (void)file.release();  // the htsFile owns it now
    return fp;
  } catch (const GzipError&) {
    return nullptr;
  }
}

}  // namespace

samfile_t* samopen(const char* path, const char* mode, const void* aux) {
  quietLog();
  Mode m = parseMode(mode);
  if (!path || m == Mode::kInvalid) return nullptr;
  if (m == Mode::kReadSam || m == Mode::kReadBam) {
    HtsFile fp(openToRead(path));
    if (!fp) return nullptr;
    const htsFormat* format = hts_get_format(fp.get());
    // htslib reads whatever it recognises; the classic modes each read their own formats only.
    if (m == Mode::kReadSam && format->format != sam) return nullptr;
    if (m == Mode::kReadBam) {
      const bool bgzfBam = format->format == bam && format->compression == bgzf;
      if (!bgzfBam && format->format != cram) return nullptr;
      // A reference that cannot be read is refused before htslib tries it: its failing load of
      // a missing file leaks what it had set up.
      if (format->format == cram && aux &&
          (::access(static_cast<const char*>(aux), R_OK) != 0 ||
           hts_set_fai_filename(fp.get(), static_cast<const char*>(aux)) != 0))
        return nullptr;
    }
    SamHdr header(sam_hdr_read(fp.get()));
    if (!header) return nullptr;
    // A header read from SAM text keeps its lines in parsed form only; make `text` hold them
    // (an empty text when there are none), as it does for BAM.
    if (!header->text) sam_hdr_str(header.get());
    if (!header->text) {
      header->text = static_cast<char*>(std::calloc(1, 1));
      if (!header->text) return nullptr;
      header->l_text = 0;
    }
    return finish(std::move(fp), std::move(header), m).release();
  }
  if (!aux) return nullptr;
  SamHdr header(sam_hdr_dup(static_cast<const bam_header_t*>(aux)));
  if (!header) return nullptr;
  // Writers write through a guard, so that a failed write (a full disk) never keeps htslib
  // from closing the stream and releasing what it holds (see guarded_output.hpp).
  std::unique_ptr<GuardedOutput> guard = GuardedOutput::create(path);
  if (!guard) return nullptr;
  const char* writeMode = m == Mode::kWriteBam ? "wb" : "w";
  HtsFile fp(openOnPipe(*guard, [&](hFILE* h) { return hts_hopen(h, path, writeMode); }));
  if (!fp) return nullptr;
  // A SAM writer counts as plain text until its first record, and htslib's close of plain text
  // leaves a thread pool's state behind: name the format now, as the first record would.
  if (m == Mode::kWriteSam) {
    fp->format.category = sequence_data;
    fp->format.format = sam;
  }
  // SAM output carries records only; BAM output is unreadable without its header.
  if (m == Mode::kWriteBam && sam_hdr_write(fp.get(), header.get()) < 0) return nullptr;
  std::unique_ptr<samfile_t> file = finish(std::move(fp), std::move(header), m);
  file->guard = std::move(guard);
  return file.release();
}

int samread(samfile_t* fp, bam1_t* b) {
  if (!fp || fp->isWrite || !b) return -2;
  int r = sam_read1(fp->stream.fp, fp->header, b);
  if (r == -1 && streamFailed(fp->stream.fp)) return -2;
  if (r < 0) return r;
  if (!fp->isBam && b->core.tid < 0 && namesUnknownReference(fp->stream.fp))
    ++fp->unknownReferences;
  // htslib gives 0 for a SAM record; callers count on a positive size for every record read.
  return r > 0 ? r : static_cast<int>(sizeof(bam1_core_t)) + b->l_data + 4;
}

void readPositionsOnly(samfile_t* fp) {
  if (fp && fp->isCram)
    (void)hts_set_opt(fp->stream.fp, CRAM_OPT_REQUIRED_FIELDS,
                      SAM_RNAME | SAM_POS | SAM_FLAG | SAM_RNEXT | SAM_PNEXT);
}

int samwrite(samfile_t* fp, const bam1_t* b) {
  if (!fp || !fp->isWrite || !b) return -1;
  if (fp->guard && fp->guard->failed()) return -1;
  return sam_write1(fp->stream.fp, fp->header, b);
}

int samclose(samfile_t* fp) {
  if (!fp) return 0;
  int r = 0;
  if (fp->stream.fp) r = hts_close(fp->stream.fp);
  // Only once htslib has closed its end of the pipe is everything in the file, or known lost.
  if (fp->guard && !fp->guard->finish()) r = -1;
  sam_hdr_destroy(fp->header);
  delete fp;
  return r < 0 ? -1 : 0;
}

char* bam_format1(const bam_header_t* header, const bam1_t* record) {
  if (!header || !record) return nullptr;
  const bam1_core_t& c = record->core;
  // sam_format1 indexes target_name with both numbers unchecked.
  if (c.tid < -1 || c.tid >= header->n_targets || c.mtid < -1 || c.mtid >= header->n_targets)
    return nullptr;
  kstring_t line = KS_INITIALIZE;
  if (sam_format1(header, record, &line) < 0) {
    ks_free(&line);
    return nullptr;
  }
  if (!line.s) return static_cast<char*>(std::calloc(1, 1));
  return ks_release(&line);
}

}  // namespace seqseek::hts
