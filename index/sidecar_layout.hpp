// The byte layout of the sidecar file (INDEX.lookup), shared by its writer and its reader.
//
// Every part of the file is covered by a checksum, so that damage of any kind is found where it
// is read and the table is then rebuilt, never trusted:
//   0     header (256 bytes, little-endian numbers); its last 8 bytes hash the rest of it and the
//         source path
//   256   the source path (its length in the header)
//   then  key marks: the position in the index of key line 0, 16, 32, ... (8 bytes each), in
//         blocks of 1 KiB: 126 values, then a checksum of the block and 8 zero bytes
//   then  slot blocks of 1 KiB: 126 slots of 8 bytes, then a checksum of the block and 8 zero
//         bytes. A slot holds entry number + 1 (0: empty) and 32 bits of the key's hash. Keys
//         lie in order of home slot (the key's entry order among equal homes), each at its home
//         or at the first free slot after the key before it, so that the slots from a key's home
//         to its own are all taken: a probe from the home to the first empty slot meets every
//         entry of the key, in entry order. The slots past the home range take what overflows.
//
// The second layout (magic version 2) had the same header and 16-byte slots that also held the
// position of the key's line; only its record of the source is still read.
#pragma once

#include <xxhash.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "index/format.hpp"
#include "index/hash.hpp"

namespace seqseek::index::lookup {

inline constexpr char kMagic[8] = {'Z', 'Q', 'R', 'l', 'k', 'p', 0x03, 0x00};
// A sidecar of the second layout: its header is read for the record of the source.
inline constexpr char kSecondMagic[8] = {'Z', 'Q', 'R', 'l', 'k', 'p', 0x02, 0x00};
inline constexpr std::uint64_t kHeaderBytes = 256;
inline constexpr std::uint64_t kBlock = 1024;
inline constexpr std::uint64_t kMarksPerBlock = 126;
inline constexpr std::uint64_t kKeyStride = 16;  // key lines between two marks
inline constexpr std::uint64_t kSlotBytes = 8;
inline constexpr std::uint64_t kSlotsPerBlock = 126;
inline constexpr std::uint64_t kFlagSource = 1;
inline constexpr std::uint64_t kFlagTable = 2;
inline constexpr std::uint64_t kFlagTextHash = 4;    // the source's whole text was hashed
inline constexpr std::uint64_t kFlagChecked = 8;     // the build checked its FASTA or FASTQ records
inline constexpr std::uint64_t kFlagEdgesXxh3 = 16;  // the source's edges hashed with XXH3
inline constexpr std::uint64_t kFlagSourceIdentity = 32;  // its change time, device and inode

// Header fields, by offset.
namespace at {
inline constexpr std::size_t kIndexSize = 8, kIndexMtime = 16, kIndexCtime = 24, kIndexDev = 32,
                             kIndexIno = 40, kHeaderHash = 48, kCount = 56, kFlags = 64,
                             kSourceSize = 72, kSourceMtime = 80, kSourceHash = 88, kKind = 96,
                             kPathLength = 104, kDuplicates = 112, kHomeSlots = 120,
                             kSlotBlocks = 128, kTextHash = 136, kSourceCtime = 144,
                             kSourceDev = 152, kSourceIno = 160, kChecksum = 248;
}  // namespace at

// The flags of the source record.
inline std::uint64_t sourceFlags(bool present, bool textHash, bool checked, bool edgesXxh3,
                                 bool identity) {
  return (present ? kFlagSource : 0) | (present && textHash ? kFlagTextHash : 0) |
         (present && checked ? kFlagChecked : 0) | (present && edgesXxh3 ? kFlagEdgesXxh3 : 0) |
         (present && identity ? kFlagSourceIdentity : 0);
}

inline std::uint64_t markCount(std::uint64_t entries) {
  return (entries + kKeyStride - 1) / kKeyStride;
}
inline std::uint64_t markBlocks(std::uint64_t entries) {
  return (markCount(entries) + kMarksPerBlock - 1) / kMarksPerBlock;
}
inline std::uint64_t marksStart(std::uint64_t pathLength) { return kHeaderBytes + pathLength; }
inline std::uint64_t slotsStart(std::uint64_t pathLength, std::uint64_t entries) {
  return marksStart(pathLength) + markBlocks(entries) * kBlock;
}

// Slots keys are homed over: a fifth more than there are keys, in whole blocks.
inline std::uint64_t homeSlotsFor(std::uint64_t entries) {
  std::uint64_t want = entries + entries / 4 + 1;
  return (want + kSlotsPerBlock - 1) / kSlotsPerBlock * kSlotsPerBlock;
}

inline std::uint64_t homeOf(std::uint64_t hash, std::uint64_t homeSlots) {
  return static_cast<std::uint64_t>((static_cast<unsigned __int128>(hash) * homeSlots) >> 64);
}
inline std::uint32_t tagOf(std::uint64_t hash) { return static_cast<std::uint32_t>(hash); }

struct Slot {
  std::uint32_t entryPlusOne;  // 0: empty
  std::uint32_t tag;
};
static_assert(sizeof(Slot) == kSlotBytes);
static_assert(std::endian::native == std::endian::little, "slots are stored as they lie in memory");

inline Slot slotAt(const unsigned char* block, std::uint64_t k) {
  Slot s;
  std::memcpy(&s, block + k * kSlotBytes, sizeof s);
  return s;
}
inline void putSlot(unsigned char* block, std::uint64_t k, const Slot& s) {
  std::memcpy(block + k * kSlotBytes, &s, sizeof s);
}

// The checksum of a block (XXH3, checked at every lookup), seeded with its place in the file so
// that a block copied elsewhere does not pass.
inline std::uint64_t blockChecksum(const unsigned char* block, std::uint64_t filePos) {
  return XXH3_64bits_withSeed(block, kBlock - 16, filePos + 1);
}
inline void sealBlock(unsigned char* block, std::uint64_t filePos) {
  storeLittleEndian<std::uint64_t>(block + kBlock - 16, blockChecksum(block, filePos));
  std::memset(block + kBlock - 8, 0, 8);
}
inline bool blockSound(const unsigned char* block, std::uint64_t filePos) {
  return loadLe(block + kBlock - 16, 8) == blockChecksum(block, filePos) &&
         loadLe(block + kBlock - 8, 8) == 0;
}

// Whether `line`, the bytes of a key line from its start on, holds exactly `key`: the key, then
// its newline. A longer key that `key` is a prefix of does not.
inline bool isKeyLine(std::string_view line, std::string_view key) {
  return line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == '\n';
}

inline std::uint64_t headerChecksum(const unsigned char* header, std::string_view path) {
  return hashBytes(path, hashBytes({reinterpret_cast<const char*>(header), at::kChecksum}));
}

}  // namespace seqseek::index::lookup
