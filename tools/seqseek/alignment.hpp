// What the subcommands share about SAM, BAM and CRAM files: telling them from other files,
// finding and building the index of a BAM file, and the words for what cannot be done yet.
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
// NAME.csi (NAME: PATH less its extension); empty when there is none.
std::string alignmentIndexBeside(const std::string& path);

// The line that refuses what seqseek does not read by position: SAM text (sort it into a BAM)
// and CRAM (not read yet).
std::string unreadableByPosition(const std::string& path, AlignmentFormat format);

// The name `seqseek sort` gives the sorted copy of path by default: NAME.sorted.bam.
std::string sortedName(const std::string& path);

// Builds the BAI of the sorted BAM file at bam as bai; prints the summary line (and on a
// terminal the progress) unless quiet. An unsorted file is refused with the command that sorts
// it. Returns an exit status, with any error reported under `command`.
int indexAlignments(const std::string& bam, const std::string& bai, bool quiet,
                    const std::string& command);

}  // namespace seqseek::cli
