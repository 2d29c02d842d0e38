// What the subcommands share about SAM, BAM and CRAM files: telling them from other files,
// finding and building the index of a BAM or CRAM file, and the words for what cannot be done.
#pragma once

#include <memory>
#include <string>

#include "hts/gzip_source.hpp"

namespace seqseek::cli {

enum class AlignmentFormat { kNone, kSam, kBam, kCram };

// The alignment format of the file at path as htslib tells it from the content; kNone for
// other files, and for a path that is no regular file or cannot be read (the caller's own open
// then says why).
// `remote`, when given, is that remote file's ranged reads, open already.
AlignmentFormat alignmentFormatOf(const std::string& path,
                                  std::shared_ptr<const hts::ByteSource> remote = nullptr);

// "SAM", "BAM" or "CRAM".
const char* formatName(AlignmentFormat format);

// The index beside an alignment file, the first that exists of PATH.bai, NAME.bai, PATH.csi and
// NAME.csi for BAM, of PATH.crai and NAME.crai for CRAM (NAME: PATH less its extension); empty
// when there is none.
std::string alignmentIndexBeside(const std::string& path, AlignmentFormat format);

// The index a BAM or CRAM file gets by default: PATH.bai or PATH.crai.
std::string defaultIndexOf(const std::string& path, AlignmentFormat format);

// The line that refuses what seqseek does not read by position: SAM text (sort it into a BAM).
std::string unreadableByPosition(const std::string& path, AlignmentFormat format);

// Why the records of a file could not be read, for an error line: a damaged file, or for CRAM
// also a reference that was not found (with what to do about it).
const char* unreadableRecords(AlignmentFormat format);

// The name `seqseek sort` gives the sorted copy of path by default: NAME.sorted.bam.
std::string sortedName(const std::string& path);

// Builds the index of the sorted BAM or CRAM file at bam as `index` (see bam_index_build2: a
// CRAI for CRAM; for BAM a CSI when its name ends in .csi, else a BAI); prints the summary line
// (and on a terminal the progress) unless quiet. With `orCsi`, a BAM file whose positions a BAI
// cannot hold gets PATH.csi instead, and `index` is set to it. An unsorted file is refused with
// the command that sorts it. Returns an exit status, with any error reported under `command`.
int indexAlignments(const std::string& bam, std::string& index, bool quiet,
                    const std::string& command, bool orCsi = false);

}  // namespace seqseek::cli
