// Telling the kind of a file from the start of its text, as `seqseek index` and `seqseek.index()`
// do when no kind is given.
#pragma once

#include <string>
#include <string_view>

#include "entrymap/entrymap.hpp"

namespace seqseek::front {

// How much of the text the kind is told from.
inline constexpr std::size_t kSniffBytes = 64 * 1024;

struct Sniffed {
  entrymap::Kind kind = entrymap::Kind::kTable;
  std::string keyMarker;  // "flat": LOCUS or ID, as told from the first record
};

// The kind of a text that begins with head: a first non-blank byte '>' is FASTA, '@' FASTQ, a
// first line starting with LOCUS (GenBank) or ID (EMBL, UniProt) a flat file, anything else a
// table.
Sniffed sniffKind(std::string_view head);

// The first kSniffBytes bytes of the text of the file open as fd (not owned; decompressed when
// `bgzf`, and when it is plain gzip), read without moving the descriptor's offset. Raises Error
// naming path.
std::string readHead(int fd, bool bgzf, const std::string& path);

}  // namespace seqseek::front
