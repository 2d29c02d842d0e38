// The sidecar file beside an index (INDEX.lookup): the key lookup table and the record of the
// indexed source. It records which index it was built from (size, modification time, a hash of
// the 512-byte header) and is ignored, then rebuilt, when the index differs.
//
// Layout (little-endian):
//   0   8  magic "ZQRlkp" 0x01 0x00
//   8   8  index size          16  8  index mtime (ns)      24  8  hash of the index header
//   32  8  entry count         40  8  flags: 1 source recorded, 2 table present
//   48  8  source size         56  8  source mtime (ns)     64  8  source hash (first, last 64 KiB)
//   72  8  slot count          80  8  kind (text, zero-padded) 88  8  source path length
//   96 .. 127 zero
//   128    entry count + 1 key line positions in the index (8 bytes each), when the table is present
//   then   slot count slots of 4 bytes: 0 empty, else entry number + 1 (linear probing)
//   then   the source path
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "index/entry_index.hpp"
#include "index/mapped_file.hpp"

namespace seqseek::index {

struct IndexStamp {
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  std::uint64_t headerHash = 0;
  std::uint64_t count = 0;
};

struct SourceRecord {
  bool present = false;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  std::uint64_t hash = 0;
  std::string kind;
  std::string path;
};

class Sidecar {
 public:
  // The sidecar of `indexPath` when it was built from the index `stamp` describes; else one with
  // neither record nor table.
  static Sidecar load(const std::string& indexPath, const IndexStamp& stamp);

  // Builds the table from the key list [512, keyListEnd) of `index` in one pass and writes the
  // sidecar (with `source`) under a temporary name, then renames it. When the folder refuses the
  // file the table stays in memory and `notice` is told. Raises Error when the key list does not
  // hold exactly one line per entry.
  static Sidecar build(const std::string& indexPath, const MappedFile& index,
                       const IndexStamp& stamp, std::uint64_t keyListEnd,
                       const SourceRecord& source, const Notice& notice);

  // Writes a sidecar with the source record and no table; false when the folder refuses it.
  static bool writeRecord(const std::string& indexPath, const IndexStamp& stamp,
                          const SourceRecord& source);

  const SourceRecord& source() const { return source_; }
  bool hasTable() const { return keyPos_ != nullptr; }
  // Key line i spans [keyPos(i), keyPos(i + 1) - 1) in the index.
  std::uint64_t keyPos(std::uint64_t i) const { return keyPos_[i]; }
  // Calls visit(entry) for every entry whose slot chain holds it, until visit returns false.
  template <class Visit>
  void probe(std::uint64_t hash, Visit visit) const {
    for (std::uint64_t s = hash & mask_;; s = (s + 1) & mask_) {
      std::uint32_t v = slots_[s];
      if (v == 0 || !visit(std::uint64_t{v} - 1)) return;
    }
  }

 private:
  MappedFile file_;
  std::vector<std::uint64_t> memKeyPos_;
  std::vector<std::uint32_t> memSlots_;
  const std::uint64_t* keyPos_ = nullptr;
  const std::uint32_t* slots_ = nullptr;
  std::uint64_t mask_ = 0;
  SourceRecord source_;
};

}  // namespace seqseek::index
