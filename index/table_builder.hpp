// Building the key lookup table of a sidecar from the key list of its index: one pass over the
// key list, on worker threads, in bounded memory (the layout is in sidecar_layout.hpp).
//
// Pass 1 reads the key list in pieces; the workers hash each key and route a record (home slot,
// entry, tag) to the partition of the home range it falls in: kept in memory for a small table,
// else written to an unlinked spill file beside the index. Pass 2 sorts the partitions by home
// slot, a few at a time on the workers, while the calling thread lays the sorted keys into the
// slots in order, each at its home or at the first free slot after the key before it, and seals
// and writes the blocks as they fill. Keys of one home are laid in entry order, so the entries
// of a key lie on its probe chain in entry order.
#pragma once

#include <cstdint>
#include <functional>

#include "common/host_error.hpp"
#include "index/sidecar.hpp"

namespace seqseek::index {

// Where the table goes: the sidecar's temporary file, or its image in memory. write() runs on
// the calling thread while read() (of the key marks) runs on the workers: an output whose
// storage moves as it grows keeps the two apart.
class TableOutput {
 public:
  virtual ~TableOutput() = default;
  virtual void write(std::uint64_t pos, const unsigned char* bytes, std::size_t n) = 0;
  // Reads back what was written; false when it cannot.
  virtual bool read(std::uint64_t pos, unsigned char* bytes, std::size_t n) = 0;
  // Whether a write failed (the disk is full, say): the build is then given up.
  virtual bool failed() const = 0;
};

// The spill file could not be written: the table is to be built in memory instead.
class SpillFailed : public Error {
 public:
  SpillFailed(const std::string& what, int code) : Error(what), code(code) {}
  int code;  // errno
};

// How the build is cut up. The defaults are the build's own; smaller ones let a test cross every
// boundary of the build with a short key list, and the table comes out the same whatever they are.
struct TableLimits {
  std::size_t pieceBytes = 4 << 20;          // of the key list read at a time
  unsigned partitionShift = 0;               // 2^shift home slots a partition; 0: from the count
  std::uint64_t inMemoryBytes = 16 << 20;    // records of a table this small wait in memory
  std::uint64_t spillBufferBytes = 8 << 20;  // all the spill buffers together
  std::uint64_t waveBytes = 24 << 20;        // memory of the partitions laid out at a time
  int workers = 0;                           // 0: as hts::workerThreads() says
};

struct TableShape {
  std::uint64_t homeSlots = 0;
  std::uint64_t slotBlocks = 0;
  std::uint64_t duplicates = 0;  // entries whose key an earlier entry has
};

// Builds the table of the `count` entries of `keys`, writing its key marks at `marksPos` and its
// slot blocks at `slotsPos` of `out`. Spill files go in the folder of `spillBeside` (the
// sidecar's path); without one (empty), every key waits in memory. `stop` (may be null) is
// polled as it goes; a stop raises Stopped. Raises Error when the key list does not hold exactly
// one line per entry or cannot be read, SpillFailed when a spill file cannot be written.
TableShape buildTable(const KeyList& keys, std::uint64_t count, std::uint64_t marksPos,
                      std::uint64_t slotsPos, TableOutput& out, const std::string& spillBeside,
                      StopPoll* stop, const TableLimits& limits = {});

}  // namespace seqseek::index
