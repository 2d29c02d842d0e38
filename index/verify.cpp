// The full check of a source: its whole text hashed against the hash the build recorded.
#include "index/state.hpp"
#include "index/text_hash.hpp"

namespace seqseek::index {

void EntryIndex::verify() {
  Source& src = s_->openedSource();
  const SourceRecord& rec = s_->side().source();
  if (!rec.present || !rec.hasTextHash)
    throw Error("no hash of the whole of " + s_->source +
                " was recorded when it was indexed (an index built by the module, or by an "
                "older seqseek): rebuild the index to verify it");
  TextHash hash;
  src.eachText([&hash](std::string_view piece) { hash.update(piece); });
  if (hash.digest() != rec.textHash)
    throw Error(s_->source +
                    " changed after it was indexed: its text differs from the one indexed, "
                    "though its size and its first and last 64 KiB are the same: rebuild the "
                    "index",
                Fault::kStale);
}

}  // namespace seqseek::index
