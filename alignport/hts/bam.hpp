// The alignment library layer: SAM, BAM and CRAM access, with BAI, CSI and CRAI indexes, in the
// classic samfile/bam_fetch shape,
// written on htslib. Module code reads and writes alignment files only through these calls; a
// record (bam1_t) is htslib's own and is read through htslib's accessors (bam_get_qname,
// bam_get_cigar, bam_get_seq, bam_get_qual), since htslib pads the read name.
//
// htslib's sam.h defines some classic names as macros (bam_index_load, bam_index_build); they
// are undefined here so that the layer's functions of those names can be called.
#pragma once

#include <htslib/hts.h>
#include <htslib/sam.h>

#undef bam_index_load
#undef bam_index_build

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "alignport/hts/guarded_output.hpp"
#include "alignport/hts/handles.hpp"

namespace seqseek::hts {

// Header of an alignment file: n_targets, target_name[i], target_len[i] and text (the header
// lines as stored in the file, zero-terminated) are the fields callers read.
using bam_header_t = sam_hdr_t;
// A loaded index (BAI, CSI or CRAI), checked against the file it serves; opaque.
struct bam_index_t;
// One alignment: htslib's record.
using ::bam1_t;

// End of the BAI binning range: begin 0 with this end covers a whole reference.
inline constexpr int kWholeReferenceEnd = 1 << 29;

// The stream a fetch reads: the open file and its header, against which every fetched record's
// reference numbers are checked before a callback sees it, and the virtual offset of its first
// record (where a BAI that holds no records before a reference places that reference's).
struct BamStream {
  htsFile* fp = nullptr;
  const bam_header_t* header = nullptr;
  std::uint64_t firstRecord = 0;
};

// An open alignment file from samopen. `header` is never null on a handle samopen returned;
// `x.bam` is the stream the fetches take (only meaningful for a file opened with "rb", which
// reads BAM or CRAM: isBam or isCram tells which).
struct samfile_t {
  samfile_t() = default;
  samfile_t(const samfile_t&) = delete;
  samfile_t& operator=(const samfile_t&) = delete;

  struct {
    BamStream* bam = nullptr;
  } x;
  bam_header_t* header = nullptr;
  bool isWrite = false;
  bool isBam = false;
  bool isCram = false;
  BamStream stream;                      // what x.bam points at
  std::unique_ptr<GuardedOutput> guard;  // a writer's file, fed through a pipe
  // SAM text records read so far whose RNAME the header lacks (read as unmapped). Counted while
  // the text is parsed on the calling thread, that is, with no thread pool attached.
  std::uint64_t unknownReferences = 0;
};

// Opens an alignment file. Modes: "r" reads SAM text (plain or compressed), the header taken
// from the file's "@" lines; "rb" reads BAM or CRAM and nothing else; "w" writes SAM records
// without header lines; "wb" writes BAM starting with the header. For "rb", aux is null or the
// path of the FASTA reference (const char*) a CRAM file's sequences are decoded against; without
// one htslib looks for them as it always does (REF_CACHE, REF_PATH, the header's UR field). aux
// is ignored for "r" and is the header (bam_header_t*) to write for "w" and "wb"; the handle
// keeps its own copy. Returns null when the file cannot be opened, is not of the mode's format,
// its header cannot be read, or a write mode gets no header. A CRAM file whose reference cannot
// be found opens; its records then fail to read (samread below -1).
samfile_t* samopen(const char* path, const char* mode, const void* aux);

// The path the file was opened with.
inline const char* pathOf(const samfile_t* file) { return file->stream.fp->fn; }

// Reads the next record into b. Returns a positive byte count for a record read, -1 at the end
// of the file, below -1 on a truncated or malformed file (a malformed SAM line, a BAM record
// whose reference numbers the header lacks, a damaged BGZF block). A SAM line naming a reference
// the header lacks is read as unmapped (and counted in unknownReferences). Never aborts the
// process on bad input.
int samread(samfile_t* fp, bam1_t* b);

// For a CRAM file, has samread decode only each record's reference, position, flag and mate
// (neither its sequence nor its tags), which needs no reference sequence; nothing for BAM.
void readPositionsOnly(samfile_t* fp);

// Writes one record; negative on failure.
int samwrite(samfile_t* fp, const bam1_t* b);

// Closes the file (null is fine). Returns 0, or a negative value when data written to the file
// could not be flushed (a full disk shows here).
int samclose(samfile_t* fp);

// Why bam_index_load refused an index.
enum class IndexFault {
  kNone,
  kUnreadable,       // missing, unreadable, no regular file, not an index of the file's kind
                     // (BAI or CSI for BAM, CRAI for CRAM), or refused by htslib
  kMalformed,        // its structure does not fit its own size (cut, or counts that overrun it)
  kOtherReferences,  // it lists another number of references than the file's header (CRAI:
                     // a reference the header lacks)
  kPastEnd,          // it points past the end of the file (cut, or another file's index)
};

// Loads the index at path for the file `file` (open with "rb"): a BAI or a CSI for a BAM file,
// a CRAI for a CRAM file, told from the content. Its bytes are checked first, in one pass,
// against their own size, the header's references and the file's size (see bai.hpp), so that
// htslib never reads an index that does not fit. Null when it is refused, with the reason in
// *fault when fault is given. A CRAI is tied to the handle it was loaded for: destroy it before
// the file is closed.
bam_index_t* bam_index_load(const char* path, const samfile_t* file, IndexFault* fault = nullptr);
// Frees an index (null is fine).
void bam_index_destroy(bam_index_t* index);
// What bam_index_build2 returns when the index cannot be written (a full disk).
inline constexpr int kIndexWriteFailed = -2;
// What bam_index_build2 returns when the records are not sorted by coordinate.
inline constexpr int kIndexNotSorted = -3;
// What bam_index_build2 returns when its stop hook asked it to stop.
inline constexpr int kIndexStopped = -4;
// What bam_index_build2 returns, with baiOnly, for a BAM file whose positions a BAI cannot hold.
inline constexpr int kIndexNeedsCsi = -5;
// Writes the index of the BAM or CRAM file at bam to index. A CRAM file gets a CRAI. A BAM file
// gets a CSI when index ends in ".csi", else a BAI, or a CSI after all when a record lies past
// what a BAI holds (2^29) and baiOnly is false (with baiOnly: kIndexNeedsCsi). 0 when done;
// kIndexNotSorted when a record comes before the one read ahead of it in coordinate order;
// kIndexWriteFailed when the index cannot be written; kIndexStopped when stop(stopData), asked
// once per record on the calling thread (for CRAM in a first pass that checks the order), returned
// true; -1 on any other failure (an unreadable file, say). Nothing is left at index unless the
// result is 0.
int bam_index_build2(const char* bam, const char* index, bool (*stop)(void*) = nullptr,
                     void* stopData = nullptr, bool baiOnly = false);

// Parses a region text against the header into a reference number and a 0-based half-open
// range: "name" (whole reference: 0 to 2^29), "name:B" (B-1 to 2^29), "name:B-E" (B-1 to E),
// "name:B-" (B-1 to 2^29); commas in numbers are dropped, numbers beyond the 32-bit range
// saturate, a begin of 0 stays 0. White space is deleted when the text holds a colon. When the
// part before the last colon is no reference name, the whole text is tried as one. No match:
// tid, begin and end are -1 and the result is -1; otherwise the result is 0.
int bam_parse_region(const bam_header_t* header, const char* text, int* tid, int* begin, int* end);

// Per-record callback of the fetches; returns 0 to go on and -1 (any negative) to stop.
using bam_fetch_f = int (*)(const bam1_t* record, void* data);

// What a fetch returns when what it read shows that the index cannot be the file's.
inline constexpr int kFetchIndexMismatch = -3;

// Calls func(record, data) for each record of reference tid overlapping [begin, end), in file
// order (a record without a reference span, or unmapped, covers its position only); an end of
// exactly kWholeReferenceEnd reaches the reference's end however long it is (a CSI indexes
// positions past 2^29). Callback
// results are ignored. Delivers nothing when tid is not a reference of the header or end is
// below begin. Returns 0 after the last record; another negative value on a read error (a
// corrupt file, or an index that leads to records the header cannot resolve). Once the records
// are delivered, the fetch compares the file with what the index says of the reference and
// returns kFetchIndexMismatch when they disagree (an index of another file): when the record
// just past where the index ends the reference's records (for a reference it holds no records
// of, those of the references before) is of that reference or an earlier one, or, for a fetch
// of the whole reference (begin 0 or below, end kWholeReferenceEnd or beyond), when the
// records read are fewer or more than the index counts. With worker
// threads (workerThreads()), a region spanning many compressed blocks is read through a handle
// and a thread pool of the fetch's own, opened on the stream's file. A CRAM file is read through
// htslib's iterator on the stream's own handle; a CRAI keeps no counts, so only the records'
// references are checked. The callback may raise a
// host error: this loop is C++ and releases its iterator, record and handle on the way out.
int bam_fetch(BamStream* stream, const bam_index_t* index, int tid, std::int64_t begin,
              std::int64_t end, void* data, bam_fetch_f func);

// As bam_fetch, but stops as soon as a callback returns a negative value and then returns -1.
int zkbam_fetch(BamStream* stream, const bam_index_t* index, int tid, std::int64_t begin,
                std::int64_t end, void* data, bam_fetch_f func);

// The number of records the index counts for reference tid (mapped and placed unmapped); 0 when
// it keeps no count or tid is no reference of it. Only a hint: an index of another file may
// claim anything.
std::uint64_t indexedRecordCount(const bam_index_t* index, int tid);

// The record as a SAM text line without line end, in a string the caller frees with
// std::free (see FormattedLine). Null when the record names a reference the header lacks or
// cannot be formatted.
char* bam_format1(const bam_header_t* header, const bam1_t* record);

struct FreeDeleter {
  void operator()(void* p) const noexcept { std::free(p); }
};

using SamFile = std::unique_ptr<samfile_t, CallDeleter<&samclose>>;
using BamIndex = std::unique_ptr<bam_index_t, CallDeleter<&bam_index_destroy>>;
using FormattedLine = std::unique_ptr<char, FreeDeleter>;

// A new empty record, owned.
inline Bam1 newRecord() { return Bam1(bam_init1()); }

}  // namespace seqseek::hts
