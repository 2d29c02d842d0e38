// FASTA: an entry starts at every line whose first byte is '>'.
#include "entrymap/errors.hpp"
#include "entrymap/line_text.hpp"
#include "entrymap/scanners.hpp"

namespace seqseek::entrymap {

ScanCounts scanFasta(LineReader& in, EntrySink& out, const IndexerArguments& args,
                       StopPoll& stop) {
  ScanCounts counts;
  Line line;
  std::string key;
  for (;;) {
    // Sequence lines are passed in bulk; they still get their poll each, in file order, and
    // since they write nothing a stop among them leaves the index as a line-by-line scan would.
    std::uint64_t passed = in.skipLinesNotStartingWith('>');
    for (std::uint64_t i = 0; i < passed; ++i) pollStop(stop, kIterruptedByUser);
    counts.lineCount += static_cast<std::uint32_t>(passed);
    if (!in.next(line)) break;
    pollStop(stop, kIterruptedByUser);
    if (args.writeKeys) {
      LineText text(in, line);
      out.appendKey(readKeyView(text, 1, key));
    }
    out.addStart(line.start);
    ++counts.entryCount;
    ++counts.lineCount;
  }
  out.addClosing(in.position());  // the file size; 0 for an empty file
  return counts;
}

}  // namespace seqseek::entrymap
