// The five scanners of the entry indexer.
//
// Every scanner reads the input from the reader's current position (the start of the file) to
// its end, one line per next() (a line of any length is one line), polls `stop` once per
// pass (pollStop(stop, kIterruptedByUser)), reports keys and offsets to the sink in entry order and
// returns its counts. It raises through errors.hpp only; the entry's owners close the input and
// the index file on the way out, so a scanner has no cleanup of its own.
#pragma once

#include "entrymap/line_reader.hpp"
#include "entrymap/scan_io.hpp"

namespace seqseek::entrymap {

ScanCounts scanMultiRowTable(LineReader& in, EntrySink& out, const IndexerArguments& args,
                                StopPoll& stop);
ScanCounts scanTable(LineReader& in, EntrySink& out, const IndexerArguments& args,
                                StopPoll& stop);
ScanCounts scanFasta(LineReader& in, EntrySink& out, const IndexerArguments& args,
                                StopPoll& stop);
ScanCounts scanFastq(LineReader& in, EntrySink& out, const IndexerArguments& args,
                                StopPoll& stop);
ScanCounts scanFlat(LineReader& in, EntrySink& out, const IndexerArguments& args,
                                StopPoll& stop);

}  // namespace seqseek::entrymap
