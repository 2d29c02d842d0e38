// What the stop, write-failure and memory tests share: a driver that stops a call at each of its
// polls, a folder listing for leftover files, a small file system that fills up, a file-size
// limit or a memory measurement in a child process, sparse files and generated SAM text.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/call.hpp"
#include "tests/support/temp_dir.hpp"

namespace seqseek::test::hardening {

inline constexpr const char* kStopMessage = "Operation terminated by user.";

// One call to stop at every poll. `reset` puts the folder back before each run (outputs
// removed, inputs rewritten); `run` makes the call; `stopped` checks the state a stop at poll k
// left behind; `done` checks a run that went to its end.
struct StopSweep {
  std::string stopId;       // the IterruptedByUser identifier the call must raise
  long expectedPolls = -1;  // the call's number of polls, when the test knows it
  std::function<void()> reset = [] {};
  std::function<Outcome()> run;
  std::function<void(long k, const Outcome&)> stopped = [](long, const Outcome&) {};
  std::function<void(const Outcome&)> done = [](const Outcome&) {};
};

// Finds the call's number of polls P (the last k at which ZUL_INTERRUPT_AFTER=k stops it), then
// runs it with k = 1 .. P (sampled when P is large) and once with P + 1, which must succeed.
// Returns P.
long sweepStops(const StopSweep& sweep);

// The values of k a sweep over P polls tries: all of them up to 64, else the first and last
// few and evenly spaced ones between, about 50 in all.
std::vector<long> stopPoints(long polls);

// Names in a folder (not recursive), without "." and "..".
std::set<std::string> listFolder(const std::string& path);

// Fails the test when the folder holds a name outside `allowed`.
void expectOnly(const std::string& folder, const std::set<std::string>& allowed);

// A tmpfs of `bytes` mounted on a new folder inside `parent`, unmounted (and the folder
// removed) on destruction. Mounting needs the privilege to do so: when the mount is refused,
// mounted() is false and reason() says why.
class SmallFileSystem {
 public:
  SmallFileSystem(const std::string& parent, std::size_t bytes);
  ~SmallFileSystem();
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& reason() const { return reason_; }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Fills the file system with a file named "filler" until at most `freeBytes` are left.
  void leaveFree(std::uint64_t freeBytes);
  std::uint64_t freeBytes() const;

 private:
  std::string path_;
  std::string reason_;
  bool mounted_ = false;
};

// The outcome of a call run in a child process.
struct ChildOutcome {
  bool ran = false;  // the child reported back
  std::string identifier;
  std::string message;
  bool testFailed = false;  // a check inside the child failed (a descriptor left open, say)
};

// Runs `call` in a forked child whose files may grow to at most `limit` bytes (RLIMIT_FSIZE,
// with SIGXFSZ ignored, so a write past the limit fails with EFBIG).
ChildOutcome runWithFileSizeLimit(std::uint64_t limit, const std::function<Outcome()>& call);

// A call run in a child process, with the growth of its peak resident memory.
struct MemoryOutcome {
  std::string identifier;  // empty on success
  long growthKiB = -1;     // peak resident memory of the call, beyond that before it; -1 when
                           // the child did not report back
};

// Runs the call in a forked child process (killed after a minute, so an endless call fails the
// test rather than hanging it) and measures its peak resident memory.
MemoryOutcome runMeasuringMemory(const std::function<Outcome()>& call);

// A file `name` in dir of `head`, a hole of `hole` bytes (read as zero bytes), then `tail`.
std::string sparseFile(const TempDir& dir, const std::string& name, const std::string& head,
                       std::uint64_t hole, const std::string& tail);

// One call that writes a file, for the write-failure sweeps. The call writes `output` (a name)
// into the folder it is given; a failed write must raise `id` with `message`.
struct WriteCase {
  std::string name;
  std::string output;
  std::string id;
  std::string message;
  // Names the failed call may leave in the output folder (an output left as written so far).
  std::set<std::string> mayRemain;
  // Puts the output's prior content in place (traitsweep appends to an existing file).
  std::function<void(const std::string& outPath)> prepare = [](const std::string&) {};
  std::function<Outcome(const std::string& outPath)> run;
  // Checks what a failed call left at outPath.
  std::function<void(const std::string& outPath)> check = [](const std::string&) {};
};

// Writes content to the file at path (created or truncated).
void writeFile(const std::string& path, const std::string& content);

// Removes every file in the folder (not recursive).
void clearFolder(const std::string& path);

// Runs the case with its output on the small file system, filled up to leave several amounts
// free, each smaller than the output.
void sweepFullFileSystem(const WriteCase& c, SmallFileSystem& fs);
// Runs the case in a child process under several file-size limits, with its output in outDir.
void sweepFileSizeLimits(const WriteCase& c, const std::string& outDir);
// Runs the case with /dev/full as its output.
void writeToDevFull(const WriteCase& c);

// A seeded SAM text: `aligned` records on chr1 (coordinate-sorted, `spacing` bases apart, from
// position 1), then `unaligned` records without a reference; sequences and qualities of
// `length` random bases. Every line is a valid SAM record.
std::string generatedSam(std::uint32_t seed, int aligned, int unaligned, int length, int spacing);

// The QNAME of every record of a BAM or SAM file, in file order (read with the library layer).
std::vector<std::string> recordNames(const std::string& path, bool bam);

}  // namespace seqseek::test::hardening
