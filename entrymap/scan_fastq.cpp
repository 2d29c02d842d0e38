// FASTQ: a record is a line whose first byte is '@' and the three lines after it. Those three
// are read without looking at them, so a quality line starting with '@' never opens a record.
#include "entrymap/errors.hpp"
#include "entrymap/line_text.hpp"
#include "entrymap/scanners.hpp"

namespace seqseek::entrymap {

ScanCounts scanFastq(LineReader& in, EntrySink& out, const IndexerArguments& args) {
  ScanCounts counts;
  Line line;
  std::string key;
  while (in.next(line)) {
    pollStop(kIterruptedByUser);
    if (line.head[0] == '@') {
      if (args.writeKeys) {
        LineText text(in, line);
        out.appendKey(readKeyView(text, 1, key));
      }
      const std::uint64_t start = line.start;
      // Sequence, separator and quality lines; counted even when the file ends sooner.
      for (int i = 0; i < 3; ++i) in.next(line);
      counts.lineCount += 3;
      out.addStart(start);
      ++counts.entryCount;
    }
    ++counts.lineCount;
  }
  out.addClosing(in.position());
  return counts;
}

}  // namespace seqseek::entrymap
