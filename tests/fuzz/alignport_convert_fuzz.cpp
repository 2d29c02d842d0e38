// alignport "sam2bam" and "bam2bam" (CONVERT_SERVICE) on arbitrary bytes. The input is
//   byte 0: bit 0 the input is BAM (else SAM; "sam2bam" reads SAM only), bit 1 the payload is
//           written BGZF-compressed (so that the fuzzer works on what BAM holds inside its
//           blocks) rather than as it stands, bits 2-3 the output format of "bam2bam" (sam,
//           bam, fastq, fasta), bits 4-7 the length of its selection
//   then one byte per selection entry, then the payload.
// Reads the same input with htslib to know how many records the copy must hold, runs the
// selection rules over that count, and checks the error raised (if any) and the records, or
// lines, written.
#include <htslib/bgzf.h>
#include <htslib/hts.h>
#include <htslib/sam.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fuzz/fuzz_support.hpp"

#ifndef CONVERT_SERVICE
#error "CONVERT_SERVICE names the service"
#endif

namespace seqseek::fuzz {
namespace {

constexpr std::string_view kService = CONVERT_SERVICE;
constexpr bool kSam2bam = kService == "sam2bam";

// The copy's selection rules over `records` records: the ordinals written, whether the copy
// ends in BadIndex (after writing the record whose entry is out of order), and whether it reads
// on past the last of the records (where a read error, if any, is met).
struct Selected {
  std::vector<std::size_t> ordinals;
  bool badIndex = false;
  bool readsPast = false;
};

Selected select(const std::vector<std::uint32_t>& selection, std::size_t records) {
  Selected s;
  std::uint32_t lastAccepted = 0;
  std::size_t consumed = 0;
  for (std::size_t ordinal = 1; ordinal <= records; ++ordinal) {
    if (selection.empty()) {
      s.ordinals.push_back(ordinal);
      continue;
    }
    const std::uint32_t entry = selection[consumed];
    if (ordinal >= entry) {
      s.ordinals.push_back(ordinal);
      if (lastAccepted >= entry) {
        s.badIndex = true;
        return s;
      }
      lastAccepted = entry;
      if (++consumed == selection.size()) return s;
    }
  }
  s.readsPast = true;
  return s;
}

// What htslib reads from a file taken as one format only, as the module's reads do.
struct Reading {
  bool opened = false;  // the format matches and the header was read
  int targets = 0;
  bool otherLines = false;  // the header text holds a line that is no header line
  std::size_t records = 0;  // read before the end of the file or the first failure
  bool clean = false;       // reading ended at the end of the file
  // With a sink: how many of the records the sink was asked to take it took before htslib
  // refused one (a position too large for BAM, say).
  std::size_t taken = 0;
  bool refused = false;
};

// Reads path as BAM or SAM; when sinkMode is given ("wb" or "w"), also writes the records
// with the ordinals listed to a sink in that mode, stopping at the first one htslib refuses.
Reading readAlignments(const std::string& path, bool bam, const char* sinkMode = nullptr,
                       const std::vector<std::size_t>& ordinals = {}) {
  Reading r;
  htsFile* fp = hts_open(path.c_str(), "r");
  if (!fp) return r;
  const htsFormat* f = hts_get_format(fp);
  const bool matches = bam ? f->format == htsExactFormat::bam && f->compression == bgzf
                           : f->format == htsExactFormat::sam;
  sam_hdr_t* header = matches ? sam_hdr_read(fp) : nullptr;
  if (header) {
    r.opened = true;
    r.targets = sam_hdr_nref(header);
    const std::string_view text(header->text ? header->text : "",
                                header->text ? header->l_text : 0);
    for (std::size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
      if (text[at] != '@') r.otherLines = true;
      if (text.find('\n', at) == std::string_view::npos) break;
    }
    htsFile* sink = sinkMode ? hts_open("/dev/null", sinkMode) : nullptr;
    if (sink && std::string_view(sinkMode) == "wb" && sam_hdr_write(sink, header) < 0)
      fail("cannot write a header to the sink");
    bam1_t* b = bam_init1();
    int got;
    std::size_t next = 0;
    while ((got = sam_read1(fp, header, b)) >= 0) {
      ++r.records;
      if (sink && !r.refused && next < ordinals.size() && ordinals[next] == r.records) {
        ++next;
        // References the header gains while records are read (see the module's writer) are
        // past the output's header, which is a copy taken at the start.
        const bool known = b->core.tid < r.targets && b->core.mtid < r.targets;
        if (!known || sam_write1(sink, header, b) < 0)
          r.refused = true;
        else
          ++r.taken;
      }
    }
    r.clean = got == -1;
    bam_destroy1(b);
    if (sink) hts_close(sink);
    sam_hdr_destroy(header);
  }
  hts_close(fp);
  return r;
}

void writeInput(const std::string& path, std::string_view payload, bool compress) {
  if (!compress) {
    writeFile(path, payload);
    return;
  }
  BGZF* out = bgzf_open(path.c_str(), "wu");
  if (!out || bgzf_write(out, payload.data(), payload.size()) < 0 || bgzf_close(out) != 0)
    fail("cannot write %s", path.c_str());
}

std::size_t lineCount(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace
}  // namespace seqseek::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace seqseek::fuzz;
  using seqseek::rt::ArrayPtr;
  static const seqseek::rt::Module& alignport = module("alignport");
  static const bool quiet = (hts_set_log_level(HTS_LOG_OFF), true);
  (void)quiet;
  static const std::string inputPath = scratchFile("input.aln");
  static const std::string outputPath = scratchFile("output.aln");

  Bytes bytes(data, size);
  const std::uint8_t options = bytes.byte();
  const bool bamIn = !kSam2bam && (options & 1);
  const bool compress = options & 2;
  static const char* const kFormats[] = {"sam", "bam", "fastq", "fasta"};
  const std::string_view outFormat = kSam2bam ? "bam" : kFormats[(options >> 2) & 3];
  std::vector<std::uint32_t> selection;
  if (!kSam2bam)
    for (int i = 0; i < (options >> 4); ++i) selection.push_back(bytes.byte());
  writeInput(inputPath, bytes.rest(), compress);
  removeFile(outputPath);

  std::vector<ArrayPtr> inputs;
  inputs.emplace_back(kvCreateString(std::string(kService).c_str()));
  inputs.emplace_back(kvCreateString(inputPath.c_str()));
  if (!kSam2bam) inputs.emplace_back(kvCreateString(bamIn ? "bam" : "sam"));
  inputs.emplace_back(kvCreateString(outputPath.c_str()));
  if (!kSam2bam) {
    inputs.emplace_back(kvCreateString(std::string(outFormat).c_str()));
    ArrayPtr list(kvCreateNumericMatrix(selection.size(), 1, kvUINT32_CLASS));
    std::copy(selection.begin(), selection.end(),
              static_cast<std::uint32_t*>(kvGetData(list.get())));
    inputs.push_back(std::move(list));
  }
  std::vector<const kvArray*> in;
  for (const ArrayPtr& a : inputs) in.push_back(a.get());

  const seqseek::rt::CallResult r = call(alignport, 0, in, {"input.aln", "output.aln"});
  const Reading input = readAlignments(inputPath, bamIn);
  // The error the probe must raise, if any.
  std::string_view probeError;
  if (!input.opened)
    probeError = "zymbra:alignport:CannotOpenInFile";
  else if (input.targets == 0 || (!bamIn && input.otherLines))
    probeError = "zymbra:alignport:CorruptedHeaderSAMFile";
  else if (input.records == 0)
    probeError = "zymbra:alignport:CorruptedSAMFile";
  if (!probeError.empty()) {
    FUZZ_CHECK(r.error && r.error->identifier == probeError, "%s expected, got %s",
               std::string(probeError).c_str(), r.error ? r.error->identifier.c_str() : "success");
    return 0;
  }

  const Selected want = select(selection, input.records);
  // A record htslib cannot write in the output's form (a position past BAM's 32-bit range, a
  // reference the header lacks) ends the copy with CannotWriteBAMFile.
  std::size_t written = want.ordinals.size();
  bool refused = false;
  if (outFormat == "bam" || outFormat == "sam") {
    const Reading sink =
        readAlignments(inputPath, bamIn, outFormat == "bam" ? "wb" : "w", want.ordinals);
    refused = sink.refused;
    if (refused) written = sink.taken;
  }
  if (refused) {
    FUZZ_CHECK(r.error && r.error->identifier == "zymbra:alignport:CannotWriteBAMFile",
               "CannotWriteBAMFile expected, got %s",
               r.error ? r.error->identifier.c_str() : "success");
    return 0;
  }
  if (want.readsPast && !input.clean) {
    FUZZ_CHECK(r.error && r.error->identifier == "zymbra:alignport:CorruptedSAMFile",
               "CorruptedSAMFile expected after a read error, got %s",
               r.error ? r.error->identifier.c_str() : "success");
    return 0;
  }
  if (want.badIndex) {
    FUZZ_CHECK(r.error && r.error->identifier == "zymbra:alignport:BadIndex",
               "BadIndex expected, got %s", r.error ? r.error->identifier.c_str() : "success");
  } else {
    expectOutcome(r, {});
  }
  if (outFormat == "bam") {
    if (want.badIndex) return 0;  // the file is left as written up to the error
    const Reading output = readAlignments(outputPath, true);
    FUZZ_CHECK(output.opened && output.clean,
               "the BAM written cannot be read back (opened %d, %zu records read)", output.opened,
               output.records);
    FUZZ_CHECK(output.targets == input.targets, "%d references written of %d", output.targets,
               input.targets);
    FUZZ_CHECK(output.records == written, "%zu records written, want %zu", output.records, written);
  } else if (!bamIn) {
    // Lines of SAM text hold no newline of their own, so each record gives a fixed number.
    const std::size_t perRecord = outFormat == "sam" ? 1 : outFormat == "fastq" ? 4 : 2;
    const std::size_t lines = lineCount(readFile(outputPath));
    FUZZ_CHECK(lines == written * perRecord, "%zu lines written for %zu records", lines, written);
  }
  return 0;
}
