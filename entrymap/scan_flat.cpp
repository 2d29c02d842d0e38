// Flat files of multi-line records separated by delimiter lines.
#include "entrymap/errors.hpp"
#include "entrymap/scanners.hpp"

namespace seqseek::entrymap {

ScanCounts scanFlat(LineReader&, EntrySink&, const IndexerArguments&) { raise(kUnknownFileType); }

}  // namespace seqseek::entrymap
