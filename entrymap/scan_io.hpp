// What a scanner takes and gives: the settings of a call, the sink that receives entries and
// keys, and the counts it returns.
#pragma once

#include "entrymap/entrymap.hpp"
#include "index/entry_sink.hpp"

namespace seqseek::entrymap {

using index::EntrySink;

}  // namespace seqseek::entrymap
