// Delimited tables: "table" (one entry per data line) and "mrtab" (runs of lines with one key).
#include "entrymap/errors.hpp"
#include "entrymap/scanners.hpp"

namespace seqseek::entrymap {

ScanCounts scanTable(LineReader&, EntrySink&, const IndexerArguments&) { raise(kUnknownFileType); }

ScanCounts scanMultiRowTable(LineReader&, EntrySink&, const IndexerArguments&) {
  raise(kUnknownFileType);
}

}  // namespace seqseek::entrymap
