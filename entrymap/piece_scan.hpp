// A plain file's scan spread over threads: the file cut into pieces that worker threads scan at
// once, each from the first sync point of its kind after its cut, joined on the calling thread
// into exactly what the one-thread scan gives.
#pragma once

#include <cstddef>
#include <cstdint>

#include "entrymap/entrymap.hpp"
#include "entrymap/scan_io.hpp"

namespace seqseek::entrymap {

// The bytes a piece spans when the arguments leave it to the scan.
inline constexpr std::size_t kDefaultPieceBytes = std::size_t{1} << 20;

// Whether scanInPieces serves a scan of `args` over a plain file of `size` bytes with `threads`
// workers: more than one worker and more than one piece, and a checker that can be split (or
// none).
bool scansInPieces(const IndexerArguments& args, std::uint64_t size, int threads);

// Scans the plain file open as fd (not owned; `size` bytes when the scan began) as the kind's
// scanner does on one thread: the same calls on out in the same order, stop polled as often and
// at the same places between them, the same error raised after the same keys, and every byte
// told to `text` (when given) once and in order. The workers never call the host: they count
// their polls, which the calling thread then makes while it joins their pieces in order. A
// piece that does not begin where the one before ended, or whose scan failed, is scanned again
// on the calling thread from there, in the state the scan is really in. Raises what the
// scanners raise.
ScanCounts scanInPieces(int fd, std::uint64_t size, EntrySink& out, const IndexerArguments& args,
                        StopPoll& stop, TextObserver* text, int threads);

}  // namespace seqseek::entrymap
