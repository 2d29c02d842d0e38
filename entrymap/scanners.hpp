// The five scanners of the entry indexer.
//
// Every scanner reads the input from the reader's current position (the start of the file) to
// its end, one line per next() (a line of any length is one line), polls `stop` once per
// pass (pollStop(stop, kIterruptedByUser)), reports keys and offsets to the sink in entry order and
// returns its counts. It raises through errors.hpp only; the entry's owners close the input and
// the index file on the way out, so a scanner has no cleanup of its own.
//
// With a piece (entrymap/scan_piece.hpp) a scanner scans that piece only; each kind also tells
// where in a text (the whole file in memory) the first sync point at or after a position lies,
// for a piece to begin at.
#pragma once

#include <string_view>

#include "entrymap/line_reader.hpp"
#include "entrymap/scan_io.hpp"
#include "entrymap/scan_piece.hpp"

namespace seqseek::entrymap {

ScanCounts scanMultiRowTable(LineReader& in, EntrySink& out, const IndexerArguments& args,
                             StopPoll& stop, ScanPiece* piece = nullptr);
ScanCounts scanTable(LineReader& in, EntrySink& out, const IndexerArguments& args, StopPoll& stop,
                     ScanPiece* piece = nullptr);
ScanCounts scanFasta(LineReader& in, EntrySink& out, const IndexerArguments& args, StopPoll& stop,
                     ScanPiece* piece = nullptr);
ScanCounts scanFastq(LineReader& in, EntrySink& out, const IndexerArguments& args, StopPoll& stop,
                     ScanPiece* piece = nullptr);
ScanCounts scanFlat(LineReader& in, EntrySink& out, const IndexerArguments& args, StopPoll& stop,
                    ScanPiece* piece = nullptr);

// The scanner of the kind.
ScanCounts scanKind(Kind kind, LineReader& in, EntrySink& out, const IndexerArguments& args,
                    StopPoll& stop, ScanPiece* piece = nullptr);

// The first sync point of the kind at or after index `from` of text, a stretch of the file:
// its index, or kMoreText when the stretch does not tell (a longer one may). `complete` says
// that the stretch runs to the end of the file; there, text.size() means none. FASTQ's is a
// guess, since a line alone does not tell a record: the scan of the piece before confirms it.
inline constexpr std::uint64_t kMoreText = ~std::uint64_t{0};
std::uint64_t fastaSyncPoint(std::string_view text, std::uint64_t from, bool complete);
std::uint64_t fastqSyncPoint(std::string_view text, std::uint64_t from, bool complete);
std::uint64_t lineSyncPoint(std::string_view text, std::uint64_t from, bool complete);
// "flat": the line start after the first delimiter line that stands alone and begins at or
// after `from`.
std::uint64_t flatSyncPoint(std::string_view text, std::uint64_t from, bool complete,
                            const IndexerArguments& args);

}  // namespace seqseek::entrymap
