// FASTQ: a record is a line whose first byte is '@' and the three lines after it. Those three
// are read without looking at them, so a quality line starting with '@' never opens a record.
#include "entrymap/errors.hpp"
#include "entrymap/key_word.hpp"
#include "entrymap/line_text.hpp"
#include "entrymap/scanners.hpp"

namespace seqseek::entrymap {

ScanCounts scanFastq(LineReader& in, EntrySink& out, const IndexerArguments& args,
                       StopPoll& stop) {
  ScanCounts counts;
  Line line;
  std::string key;
  while (in.next(line)) {
    pollStop(stop, kIterruptedByUser);
    if (line.head[0] == '@') {
      if (args.writeKeys) {
        // A key that ends inside the buffered head is taken from it in place.
        bool ended;
        const std::string_view word = key_word::first(line.head, 1, -1, ended);
        if (ended || line.whole()) {
          out.appendKey(word);
        } else {
          LineText text(in, line);
          out.appendKey(readKeyView(text, 1, key));
        }
      }
      out.addStart(line.start);
      // Sequence, separator and quality lines, passed unread; counted even when the file ends
      // sooner.
      in.skipLines(3);
      counts.lineCount += 3;
      ++counts.entryCount;
    }
    ++counts.lineCount;
  }
  out.addClosing(in.position());
  return counts;
}

}  // namespace seqseek::entrymap
