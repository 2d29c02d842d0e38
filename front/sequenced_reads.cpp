/*
 * Turns alignment records back into reads and writes them as FASTQ or FASTA. writeSequencedReads
 * takes the records in file order and passes the wanted ones to SequencedReads::add, which appends
 * text to a buffer that is flushed to a pending file at about 1 MiB. A second end may still be
 * held inside SequencedReads, so finish must run after the last record and before the final flush
 * and commit.
 */
#include "front/sequenced_reads.hpp"

#include <cerrno>
#include <cstring>
#include <string_view>

#include "common/pending_file.hpp"
#include "common/same_file.hpp"
#include "front/error.hpp"
#include "hts/handles.hpp"
#include "index/entry_index.hpp"

namespace seqseek::front {
namespace {

constexpr std::size_t kFlushAt = 1 << 20;
constexpr std::uint64_t kPollEvery = 4096;
constexpr std::uint16_t kLeftOut = BAM_FSECONDARY | BAM_FSUPPLEMENTARY;

[[noreturn]] void failSystem(const std::string& what, const std::string& path, int code) {
  throw FileFailure(what + " " + path + ": " + std::strerror(code), path, code);
}

}  // namespace

void SequencedReads::append(std::string& out, const bam1_t* b) {
  const auto n = static_cast<std::size_t>(b->core.l_qseq);
  const bool reverse = b->core.flag & BAM_FREVERSE;
  bases_.resize(n);
  const std::uint8_t* seq = bam_get_seq(b);
  for (std::size_t i = 0; i < n; ++i) bases_[i] = seq_nt16_str[bam_seqi(seq, i)];
  if (reverse) index::reverseComplement(bases_);
  out += fasta_ ? '>' : '@';
  out += bam_get_qname(b);
  const std::uint16_t ends = b->core.flag & (BAM_FREAD1 | BAM_FREAD2);
  if (pairSuffix_ && ends == BAM_FREAD1) out += "/1";
  if (pairSuffix_ && ends == BAM_FREAD2) out += "/2";
  out += '\n';
  out += bases_;
  out += '\n';
  if (fasta_) return;
  out += "+\n";
  const std::uint8_t* qual = bam_get_qual(b);
  // A first quality byte of 0xFF means the whole read lacks qualities. Reading it needs at least
  // one base, which add ensures by leaving out records whose l_qseq is 0.
  if (qual[0] == 0xFF) {
    out.append(n, 'B');
  } else {
    // Qualities follow the bases: for a reverse read of 4 bases, i = 0 takes qual[3]. A value of
    // 30 is written as '?' (63).
    for (std::size_t i = 0; i < n; ++i)
      out += static_cast<char>(qual[reverse ? n - 1 - i : i] + 33);
  }
  out += '\n';
}

bool SequencedReads::add(const bam1_t* b, std::string& out) {
  if ((b->core.flag & kLeftOut) || b->core.l_qseq <= 0) return false;
  const std::uint16_t ends = b->core.flag & (BAM_FREAD1 | BAM_FREAD2);
  // A held end waits for just one wanted read: if that is its first end it goes out after it,
  // otherwise before it. Left-out records have already returned, so a secondary record between two
  // ends does not part them.
  const bool firstOfHeld = holding_ && ends == BAM_FREAD1 && heldName_ == bam_get_qname(b);
  if (holding_ && !firstOfHeld) {
    out += held_;
    holding_ = false;
  }
  if (ends == BAM_FREAD2) {
    held_.clear();
    append(held_, b);
    heldName_ = bam_get_qname(b);
    holding_ = true;
  } else {
    append(out, b);
  }
  if (firstOfHeld) {
    out += held_;
    holding_ = false;
  }
  return true;
}

void SequencedReads::finish(std::string& out) {
  if (holding_) out += held_;
  holding_ = false;
}

ReadsReport writeSequencedReads(const ReadsRequest& r, StopPoll& stop) {
  // Cleared so that a failure that sets no errno is reported as EIO, not with a stale code.
  errno = 0;
  hts::HtsFile in(hts_open(r.input.c_str(), "r"));
  // htslib gives ENOEXEC for a file of no format it knows.
  if (!in && errno != ENOEXEC) failSystem("cannot open", r.input, errno ? errno : EIO);
  const htsExactFormat format = in ? hts_get_format(in.get())->format : unknown_format;
  if (format != sam && format != bam && format != cram)
    throw Error(r.input + ": not a SAM or BAM file");
  hts::SamHdr header(sam_hdr_read(in.get()));
  if (!header) throw Error(r.input + ": its header cannot be read: the file is damaged");
  if (sameFile(r.input.c_str(), r.output.c_str()))
    throw Error(r.output + ": is the input file: the reads would replace it");

  PendingFile pending(r.output);
  if (!pending.ok()) failSystem("cannot create", r.output, pending.error());
  hts::Bam1 record(bam_init1());
  if (!record) throw std::bad_alloc();

  ReadsReport report;
  SequencedReads reads(r.fasta, true);
  std::string out;
  std::uint64_t at = 0;
  auto flush = [&] {
    pending.writeAt(at, out.data(), out.size());
    at += out.size();
    out.clear();
    if (!pending.ok()) failSystem("cannot write", r.output, pending.error());
  };
  auto wanted = r.select.begin();
  for (;; ++report.records) {
    if (report.records % kPollEvery == 0 && stop.takeStop())
      throw Stopped("stopped; " + r.output + " was not written");
    const int got = sam_read1(in.get(), header.get(), record.get());
    if (got == -1) break;
    if (got < -1)
      throw Error(r.input + ": record " + std::to_string(report.records + 1) +
                  " cannot be read: the file is damaged" +
                  (format == cram ? ", or its reference was not found" : ""));
    if (!r.select.empty()) {
      if (wanted == r.select.end()) break;
      // With select {2, 5}, records 0, 1, 3 and 4 are skipped and the loop ends on reading record
      // 6. A repeated number would never match, and all after it would be passed over.
      if (*wanted != report.records) continue;
      ++wanted;
    }
    if (reads.add(record.get(), out)) ++report.written;
    if (out.size() >= kFlushAt) flush();
  }
  reads.finish(out);
  flush();
  if (!pending.commit()) failSystem("cannot write", r.output, pending.error());
  return report;
}

}  // namespace seqseek::front
