// The one index build of the command and the Python package: the kind told from the content,
// the output refused when it is the input, the index written under a temporary name beside its
// final one, the indexer's core run, the source recorded and the key lookup table built beside
// it, the .gzi of a BGZF input collected in the same pass (a plain gzip input's checkpoint index
// is written by the core in its pass), and the renames. A failed or stopped build leaves any
// previous index whole. On request, a samtools .fai is then written beside the input through a
// temporary name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/host_error.hpp"
#include "entrymap/entrymap.hpp"
#include "index/entry_index.hpp"

namespace seqseek::front {

// What to build; the defaults are a user's: keys, 8-byte offsets, the kind from the content.
struct BuildRequest {
  std::string input;
  std::string output;                  // empty: INPUT.idx
  std::optional<entrymap::Kind> kind;  // none: from the content
  bool keys = true;
  bool narrow = false;
  bool contiguous = false;
  int keyColumn = 1;  // counted from 1, as cut -f
  char fieldDelimiter = '\t';
  std::string commentPrefix;
  std::string headerPrefix;
  std::optional<std::string> keyMarker;       // none: LOCUS or ID as told from the content
  std::optional<std::string> entryDelimiter;  // none: "//" for flat files
  bool fai = false;  // FASTA and FASTQ: also write INPUT.fai, as samtools faidx and fqidx do
  // FASTA and FASTQ records checked as they are read (see front/validate.hpp): a malformed
  // file is refused and no index written.
  bool check = true;
};

struct BuildReport {
  std::string output;
  entrymap::Kind kind = entrymap::Kind::kTable;
  entrymap::ScanCounts counts;
  std::string fai;     // the .fai written, when one was asked for
  std::string format;  // what the content was told to be (sniffKind), or the kind given
  double seconds = 0;  // wall time of the whole build
};

// Builds the index and records its source with a hash of its whole text. Raises Error naming
// the file and the fault (the indexer's own message and identifier among them, a binary or
// misnamed file, a malformed record), Stopped when `stop` reported a stop; `notice` hears of
// files that could not be kept beside the input (the .gzi, the checkpoint index, the source
// record), of entries the .fai leaves out and of flat records that lacked the key marker asked
// for. A .fai that cannot be made (ragged lines) raises Error once the index is written.
BuildReport buildIndex(const BuildRequest& request, StopPoll& stop,
                       const index::Notice& notice = {});

}  // namespace seqseek::front
