// FASTA: an entry starts at every line whose first byte is '>'.
#include "entrymap/errors.hpp"
#include "entrymap/scanners.hpp"

namespace seqseek::entrymap {

ScanCounts scanFasta(LineReader& in, EntrySink& out, const IndexerArguments& args) {
  ScanCounts counts;
  Line line;
  std::string key;
  while (in.next(line)) {
    pollStop(kIterruptedByUser);
    if (line.head[0] == '>') {
      if (args.writeKeys) {
        LineText text(in, line);
        readKey(text, 1, key);
        out.appendKey(key);
      }
      out.addStart(line.start);
      ++counts.entryCount;
    }
    ++counts.lineCount;
  }
  out.addClosing(in.position());  // the file size; 0 for an empty file
  return counts;
}

}  // namespace seqseek::entrymap
