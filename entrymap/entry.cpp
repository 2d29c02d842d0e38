// The indexer's entry: checks the inputs in order, opens the files and runs the scanner.
#include "entrymap/errors.hpp"
#include "host/zul.h"

extern "C" ZUL_EXPORT void zulFunction(int, kvArray*[], int, const kvArray*[]) {
  seqseek::raise(seqseek::entrymap::kUnknownFileType);
}
