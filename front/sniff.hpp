// Telling the kind of a file from the start of its text, as `seqseek index` and `seqseek.index()`
// do when no kind is given. It never guesses silently: a binary file, or one named like FASTA or
// FASTQ whose text is not, is refused with what it is and what to use.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "entrymap/entrymap.hpp"
#include "hts/gzip_source.hpp"

namespace seqseek::front {

// How much of the text the kind is told from.
inline constexpr std::size_t kSniffBytes = 64 * 1024;

struct Sniffed {
  entrymap::Kind kind = entrymap::Kind::kTable;
  std::string format;     // "fasta", "fastq", "sam", "genbank", "embl", "uniprot" or "table"
  std::string keyMarker;  // "flat": LOCUS or ID, the word its records begin with
  entrymap::FlatKeys flatKeys = entrymap::FlatKeys::kMarker;  // "flat": the format's keys
  std::string recordStart;   // "flat": what the first line of a record begins with
  std::string headerPrefix;  // "sam": "@", the header lines to skip
};

// The kind of the file at `path` whose text begins with head: a first non-blank byte '>' is
// FASTA; a SAM header line (@HD, @SQ, @RG, @PG, @CO) or a first line of eleven tab-separated
// fields with a numeric flag and position is SAM, a table keyed by read name; '@' FASTQ; a
// first line starting with LOCUS (GenBank, also after a release file's preamble) or ID (EMBL,
// UniProt) a flat file; anything else a table. Raises Error naming path for a BAM, CRAM, BCF,
// compressed or binary file (a NUL byte), and for a file named like FASTA or FASTQ whose text
// does not begin like one.
Sniffed sniffKind(std::string_view head, const std::string& path);

// The record format of flat text (GenBank, EMBL, UniProt) and its settings, when the text
// begins like one; `kind` is left as it was otherwise.
Sniffed flatFormat(std::string_view head);

// The first kSniffBytes bytes of the text of the file open as fd (not owned; decompressed when
// `bgzf`, and when it is plain gzip), read without moving the descriptor's offset. Raises Error
// naming path.
std::string readHead(int fd, bool bgzf, const std::string& path);
// The same of a remote file, through its ranged reads.
std::string readHead(std::shared_ptr<const hts::ByteSource> remote, bool bgzf);

}  // namespace seqseek::front
