// seqseek get on a BAM or CRAM file: the records overlapping each region, as SAM lines in file
// order, as samtools view prints them (with -h, the header first).
#include <htslib/sam.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "alignport/hts/bam.hpp"
#include "hts/hfile_source.hpp"
#include "index/region_text.hpp"
#include "tools/seqseek/alignment.hpp"
#include "tools/seqseek/get.hpp"

namespace seqseek::cli {
namespace {

using index::RegionText;

// Turns each Wanted into SAM lines on stdout. printAlignments opens the file, has loadIndex find
// or build the index, then for each Wanted calls regionOf for a reference number and a zero-based,
// half-open range and hands that to zkbam_fetch with writeLine as the callback. One LineWriter
// lives through the whole run: it carries the header to writeLine and brings back the reason for a
// stop, since the callback itself returns only a number. The index must be loaded before anything
// is printed, so that a missing or bad index leaves stdout empty.
struct LineWriter {
  const hts::bam_header_t* header = nullptr;
  bool failed = false;       // stdout refused a write
  bool unprintable = false;  // a record could not be made into SAM text
};

// Formats one record and writes it with its newline, which bam_format1 leaves out. Before each -1
// it sets a flag in the LineWriter, and printAlignments picks its message by that flag; a new
// failure here needs its own flag, or it would be reported as unreadable records.
int writeLine(const bam1_t* record, void* data) {
  auto* w = static_cast<LineWriter*>(data);
  hts::FormattedLine line(hts::bam_format1(w->header, record));
  if (!line) {
    w->unprintable = true;
    return -1;
  }
  const std::size_t n = std::strlen(line.get());
  if (std::fwrite(line.get(), 1, n, stdout) != n || std::fputc('\n', stdout) == EOF) {
    w->failed = true;
    return -1;
  }
  return 0;
}

// The reference and range of one Wanted; false, with `problem`, when there is none.
bool regionOf(const Wanted& w, const hts::bam_header_t* header, bool quiet, int& tid,
              std::int64_t& begin, std::int64_t& end, std::string& problem) {
  // The name is copied into a std::string because a string_view need not end in a null byte, which
  // c_str() guarantees. An unknown name gives a negative number.
  auto lookup = [header](std::string_view name) {
    return static_cast<std::int64_t>(
        sam_hdr_name2tid(const_cast<hts::bam_header_t*>(header), std::string(name).c_str()));
  };
  // A BED range is already zero-based and half-open, so it passes through unchanged: begin 99 and
  // end 200 fetch [99, 200), though the region is shown as 100-200. On an unknown name `problem`
  // stays empty, and the caller then says there is no such reference.
  if (w.bed) {
    tid = static_cast<int>(lookup(w.name));
    begin = static_cast<std::int64_t>(w.begin);
    end = static_cast<std::int64_t>(w.end);
    return tid >= 0;
  }
  const RegionText t = index::parseRegionText(w.name, lookup);
  if (t.outcome == RegionText::Outcome::kNotFound) return false;
  if (t.outcome == RegionText::Outcome::kMalformed) {
    problem = t.problem;
    return false;
  }
  if (t.outcome == RegionText::Outcome::kAmbiguous && !quiet) {
    std::fprintf(stderr, "seqseek get: %s: %s; the reference %s is printed\n", w.name.c_str(),
                 t.problem.c_str(), w.name.c_str());
  }
  tid = static_cast<int>(t.id);
  begin = static_cast<std::int64_t>(t.begin);
  // UINT64_MAX stands for an open end; cast directly it would become -1, so it is mapped to the
  // largest position htslib knows.
  end = t.end == UINT64_MAX ? HTS_POS_MAX : static_cast<std::int64_t>(t.end);
  return true;
}

// The loaded index of bam (open as file), built first when there is none; null with the fault
// reported.
hts::BamIndex loadIndex(const std::string& bam, AlignmentFormat format, const hts::samfile_t* file,
                        const GetOptions& o) {
  std::string path = alignmentIndexBeside(bam, format);
  if (path.empty() && hts::isRemote(bam)) {
    // Nothing is written to a remote store, and an index built here would cost the whole file.
    std::fprintf(stderr,
                 "seqseek get: %s has no index beside it on the server (%s): index a local copy "
                 "(seqseek index) and serve its index beside it\n",
                 bam.c_str(), defaultIndexOf(bam, format).c_str());
    return nullptr;
  }
  if (path.empty()) {
    path = defaultIndexOf(bam, format);
    // The build reports under the name "seqseek get", since that is the command the user ran.
    if (indexAlignments(bam, path, o.quiet, "seqseek get", true) != 0) return nullptr;
  }
  hts::IndexFault fault = hts::IndexFault::kNone;
  hts::BamIndex index(hts::bam_index_load(path.c_str(), file, &fault));
  if (!index) {
    const char* why =
        fault == hts::IndexFault::kOtherReferences || fault == hts::IndexFault::kPastEnd
            ? "its index was made for another file, or the file was cut: rebuild it with seqseek "
              "index"
        : format == AlignmentFormat::kCram
            ? "not a CRAI index, or damaged: rebuild it with seqseek index"
            : "not a BAI or CSI index, or damaged: rebuild it with seqseek index";
    std::fprintf(stderr, "seqseek get: %s: %s\n", path.c_str(), why);
  }
  return index;
}

}  // namespace

int printAlignments(const std::string& bam, AlignmentFormat format, const GetOptions& o) {
  const char* name = formatName(format);
  if (o.reverse || o.fasta) {
    std::fprintf(stderr, "seqseek get: %s is %s: -i and --fasta are for FASTA and FASTQ files\n",
                 bam.c_str(), name);
    return 1;
  }
  hts::SamFile file(
      hts::samopen(bam.c_str(), "rb", o.reference.empty() ? nullptr : o.reference.c_str()));
  if (!file) {
    std::fprintf(stderr, "seqseek get: %s: cannot read it as %s (damaged, or unreadable)%s%s\n",
                 bam.c_str(), name, o.reference.empty() ? "" : ", or cannot read ",
                 o.reference.c_str());
    return 1;
  }
  // loadIndex has already printed the reason when it returns null, so nothing is added here.
  hts::BamIndex index = loadIndex(bam, format, file.get(), o);
  if (!index) return 1;
  if (o.header) {
    const hts::bam_header_t* h = file->header;
    std::fwrite(h->text, 1, std::strlen(h->text), stdout);
  }
  LineWriter writer;
  writer.header = file->header;
  int status = 0;
  for (const Wanted& w : o.wanted) {
    const std::string shown = w.bed ? bedRegionName(w) : w.name;
    int tid = -1;
    std::int64_t begin = 0, end = 0;
    std::string problem;
    if (!regionOf(w, file->header, o.quiet, tid, begin, end, problem)) {
      // Records already buffered for stdout go out before the message, which keeps the two in
      // order when both streams reach one terminal. A Wanted that cannot be resolved only sets the
      // status to 1, and the rest are still printed; a failed fetch further down ends the run.
      std::fflush(stdout);
      std::fprintf(stderr, "seqseek get: %s: %s\n", shown.c_str(),
                   problem.empty() ? ("no such reference in " + bam).c_str() : problem.c_str());
      status = 1;
      continue;
    }
    const int result =
        hts::zkbam_fetch(file->x.bam, index.get(), tid, begin, end, &writer, writeLine);
    if (writer.failed) return 1;  // reported by the caller's check of stdout
    if (result == 0) continue;
    std::fflush(stdout);
    const char* why = result == hts::kFetchIndexMismatch
                          ? "its index was made for another file: rebuild it with seqseek index"
                      : writer.unprintable ? "a record names a reference its header lacks"
                                           : unreadableRecords(format);
    std::fprintf(
        stderr, "seqseek get: %s: %s: %s%s\n", shown.c_str(), bam.c_str(),
        result == hts::kFetchIndexMismatch || writer.unprintable ? "" : "cannot read: ", why);
    return 1;
  }
  return status;
}

}  // namespace seqseek::cli
