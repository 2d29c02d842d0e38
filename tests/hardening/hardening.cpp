/*
 * Runs a call again and again under an induced failure and checks what each run reports and leaves
 * behind. The stop sweep searches for the call's poll count, then replays it with stops at chosen
 * polls. The write sweeps repeat one cycle for each amount of room: clear the folder, prepare the
 * output, run, compare the error, list the leftovers, check the output. Where a limit or a
 * measurement must not touch the test process, the call runs in a forked child that sends its
 * result back as text through a pipe.
 */
#include "tests/hardening/hardening.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>

#include "alignport/hts/bam.hpp"

namespace seqseek::test::hardening {
namespace {

// The reset comes before the variable is set, so a scheduled stop cannot hit it. The variable
// holds until the call has returned; a k of 0 leaves it empty, for the run without a stop.
Outcome runAt(const StopSweep& sweep, long k) {
  sweep.reset();
  ScopedEnv env("ZUL_INTERRUPT_AFTER", k > 0 ? std::to_string(k) : "");
  return sweep.run();
}

// A run that did not succeed must have been stopped, not failed otherwise.
bool succeeds(const StopSweep& sweep, long k) {
  Outcome o = runAt(sweep, k);
  if (!o.ok()) {
    // This check does not end the search: a run that failed with another identifier still counts
    // as stopped.
    EXPECT_EQ(o.identifier, sweep.stopId) << "ZUL_INTERRUPT_AFTER=" << k << ": " << o.message;
  }
  return o.ok();
}

}  // namespace

// The points come back ascending and without duplicates; 0 polls give an empty list.
std::vector<long> stopPoints(long polls) {
  std::vector<long> points;
  if (polls <= 64) {
    for (long k = 1; k <= polls; ++k) points.push_back(k);
    return points;
  }
  for (long k : {1L, 2L, 3L, polls - 2, polls - 1, polls}) points.push_back(k);
  constexpr long kSpaced = 44;
  // Multiplying before dividing keeps the points spread up to the end. With 100 polls, i = 43
  // gives 1 + 4257 / 44 = 97, while a rounded step of 99 / 44 = 2 would end at 87.
  for (long i = 1; i < kSpaced; ++i) points.push_back(1 + i * (polls - 1) / kSpaced);
  // The two loops overlap (with 100 polls both give 3), and std::unique drops only neighbouring
  // equals, so the sort must come first.
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  return points;
}

// Returns -1 without trying any stop point when the run without a stop fails or the search finds
// no end.
long sweepStops(const StopSweep& sweep) {
  {
    SCOPED_TRACE("without a stop");
    // This run goes first so that `done` can keep its result as the reference `stopped` compares
    // with.
    Outcome full = runAt(sweep, 0);
    EXPECT_TRUE(full.ok()) << full.identifier << ": " << full.message;
    if (!full.ok()) return -1;
    sweep.done(full);
  }
  // The smallest k that lets the call finish is one past its last poll.
  long stops = 0;  // largest k seen to stop the call
  // Doubling brackets the answer, then halving narrows it. With 43 polls, 1 to 32 stop and 64
  // finishes; then 48 finishes, 40 stops, 44 finishes, 42 and 43 stop, which leaves 43. A call
  // that never polls finishes at 1 and gives 0.
  long finishes = 1;
  while (!succeeds(sweep, finishes)) {
    stops = finishes;
    // Tested only after a stopped run, so the largest k tried is 2^25.
    if (finishes > (1L << 24)) {
      ADD_FAILURE() << "the call never finishes under ZUL_INTERRUPT_AFTER";
      return -1;
    }
    finishes *= 2;
  }
  // Throughout, `stops` is 0 or a k that stopped the call and `finishes` a k that let it end, so
  // the loop ends with the two adjacent.
  while (finishes - stops > 1) {
    const long mid = stops + (finishes - stops) / 2;
    (succeeds(sweep, mid) ? finishes : stops) = mid;
  }
  const long polls = stops;
  if (sweep.expectedPolls >= 0) {
    EXPECT_EQ(polls, sweep.expectedPolls) << "polls of the call";
  }

  // The search looked only at success and the identifier; these runs also check the message and
  // the state left behind.
  for (long k : stopPoints(polls)) {
    SCOPED_TRACE("ZUL_INTERRUPT_AFTER=" + std::to_string(k));
    Outcome o = runAt(sweep, k);
    EXPECT_EQ(o.identifier, sweep.stopId);
    EXPECT_EQ(o.message, kStopMessage);
    sweep.stopped(k, o);
  }
  SCOPED_TRACE("ZUL_INTERRUPT_AFTER=" + std::to_string(polls + 1) + ", past the last poll");
  Outcome last = runAt(sweep, polls + 1);
  EXPECT_TRUE(last.ok()) << last.identifier << ": " << last.message;
  // Here a stop is scheduled but never reached, and `done` can check that the result is the same
  // as without one.
  if (last.ok()) sweep.done(last);
  return polls;
}

std::set<std::string> listFolder(const std::string& path) {
  std::set<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (!dir) {
    ADD_FAILURE() << "cannot list " << path;
    return names;
  }
  while (dirent* entry = readdir(dir)) {
    // Copied at once, because the next readdir may overwrite the entry.
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  closedir(dir);
  return names;
}

// Only extra names fail; an allowed name may be absent.
void expectOnly(const std::string& folder, const std::set<std::string>& allowed) {
  for (const std::string& name : listFolder(folder)) {
    EXPECT_TRUE(allowed.count(name)) << "left behind in " << folder << ": " << name;
  }
}

// A refused mount does not fail the test or throw; the caller must look at mounted() before using
// the folder.
SmallFileSystem::SmallFileSystem(const std::string& parent, std::size_t bytes)
    : path_(parent + "/small") {
  if (::mkdir(path_.c_str(), 0777) != 0) {
    reason_ = std::string("cannot make the mount point: ") + std::strerror(errno);
    return;
  }
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
  if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    reason_ = std::string("mounting a tmpfs is not allowed here: ") + std::strerror(errno);
    return;
  }
  mounted_ = true;
}

SmallFileSystem::~SmallFileSystem() {
  // MNT_DETACH lets the unmount succeed even while a file there is still open. It must precede the
  // rmdir, since a mount point cannot be removed.
  if (mounted_ && ::umount2(path_.c_str(), MNT_DETACH) != 0) {
    ADD_FAILURE() << "cannot unmount " << path_ << ": " << std::strerror(errno);
  }
  ::rmdir(path_.c_str());
}

std::uint64_t SmallFileSystem::freeBytes() const {
  struct statvfs st;
  if (::statvfs(path_.c_str(), &st) != 0) return 0;
  // f_bavail counts blocks of f_frsize bytes; widening it first keeps the product in 64 bits.
  return std::uint64_t{st.f_bavail} * st.f_frsize;
}

// Only takes space away: when no more than `wanted` is free already, nothing is written.
void SmallFileSystem::leaveFree(std::uint64_t wanted) {
  const std::uint64_t now = freeBytes();
  if (now <= wanted) return;
  int fd = ::open(file("filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  ASSERT_GE(fd, 0);
  std::vector<char> block(4096, 'f');
  std::uint64_t left = now - wanted;
  while (left > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
    const ssize_t done = ::write(fd, block.data(), n);
    // A full file system ends the loop early, which is fine as long as the check below holds.
    if (done <= 0) break;
    left -= static_cast<std::uint64_t>(done);
  }
  ::close(fd);
  EXPECT_LE(freeBytes(), wanted);
}

ChildOutcome runWithFileSizeLimit(std::uint64_t limit, const std::function<Outcome()>& call) {
  ChildOutcome outcome;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return outcome;
  }
  // Output still buffered at the fork would be printed twice, once by each process.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) {
    ADD_FAILURE() << "fork failed";
    ::close(fds[0]);
    ::close(fds[1]);
    return outcome;
  }
  if (child == 0) {
    ::close(fds[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl;
    ::getrlimit(RLIMIT_FSIZE, &rl);
    // Only the soft limit changes, and only in the child, so the parent can still write files of
    // any size.
    rl.rlim_cur = static_cast<rlim_t>(limit);
    if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(3);
    // The child inherits the parent's test result, so only a failure that first appears during the
    // call is reported.
    const bool failedBefore = ::testing::Test::HasFailure();
    Outcome o = call();
    const bool failed = !failedBefore && ::testing::Test::HasFailure();
    // Three lines: identifier, message, flag. The parent splits at the first two newlines, so
    // neither text may contain one.
    const std::string report = o.identifier + "\n" + o.message + "\n" + (failed ? "1" : "0");
    // The pipe is no file: the size limit does not apply to it.
    (void)!::write(fds[1], report.data(), report.size());
    // _exit does not flush stdio, and without this the child's check messages could be lost.
    std::fflush(nullptr);
    ::_exit(0);
  }
  ::close(fds[1]);
  // Reading ends only when every write end is closed, hence the parent closes its own first. It
  // reads before it waits, so a child blocked on a full pipe cannot hang both.
  std::string report;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) report.append(buffer, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "the child did not end normally (status " << status << ")";
    return outcome;
  }
  const std::size_t a = report.find('\n');
  // A missing first newline carries npos into b, so one test covers both. For "ab\ncd\n1", a is 2
  // and b is 5, giving "ab", "cd" and "1".
  const std::size_t b = a == std::string::npos ? a : report.find('\n', a + 1);
  if (b == std::string::npos) {
    ADD_FAILURE() << "the child sent no outcome";
    return outcome;
  }
  outcome.ran = true;
  outcome.identifier = report.substr(0, a);
  outcome.message = report.substr(a + 1, b - a - 1);
  outcome.testFailed = report.substr(b + 1) == "1";
  return outcome;
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // The stream buffers, so a write error may show only at the flush.
  if (!out.flush()) ADD_FAILURE() << "cannot write " << path;
}

void clearFolder(const std::string& path) {
  // unlink does not remove subfolders, and its failures are ignored.
  for (const std::string& name : listFolder(path)) ::unlink((path + "/" + name).c_str());
}

namespace {

void expectFailure(const WriteCase& c, const std::string& identifier, const std::string& message) {
  EXPECT_EQ(identifier, c.id) << "a failed write must raise the write error";
  EXPECT_EQ(message, c.message);
}

}  // namespace

void sweepFullFileSystem(const WriteCase& c, SmallFileSystem& fs) {
  std::set<std::string> allowed = c.mayRemain;
  allowed.insert("filler");
  for (std::uint64_t free : {0u, 4096u, 16384u, 40960u}) {
    SCOPED_TRACE(std::to_string(free) + " bytes free");
    clearFolder(fs.path());
    const std::string out = fs.file(c.output);
    c.prepare(out);
    // Filling comes after the prior content is in place, which would otherwise find no room. The
    // filler of the previous round went with clearFolder.
    fs.leaveFree(free);
    Outcome o = c.run(out);
    expectFailure(c, o.identifier, o.message);
    expectOnly(fs.path(), allowed);
    c.check(out);
  }
  clearFolder(fs.path());
}

void sweepFileSizeLimits(const WriteCase& c, const std::string& outDir) {
  for (std::uint64_t limit : {0u, 1u, 511u, 512u, 4096u, 65536u}) {
    SCOPED_TRACE("files limited to " + std::to_string(limit) + " bytes");
    clearFolder(outDir);
    const std::string out = outDir + "/" + c.output;
    // Runs in the parent, so the prior content may be larger than the limit.
    c.prepare(out);
    ChildOutcome o = runWithFileSizeLimit(limit, [&] { return c.run(out); });
    ASSERT_TRUE(o.ran);
    EXPECT_FALSE(o.testFailed) << "a check failed in the child (see its output above)";
    expectFailure(c, o.identifier, o.message);
    expectOnly(outDir, c.mayRemain);
    c.check(out);
  }
  clearFolder(outDir);
}

void writeToDevFull(const WriteCase& c) {
  // Every write to /dev/full fails with ENOSPC. The device keeps nothing, so there is nothing to
  // prepare or check.
  Outcome o = c.run("/dev/full");
  expectFailure(c, o.identifier, o.message);
}

MemoryOutcome runMeasuringMemory(const std::function<Outcome()>& call) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeFds[0]);
    // SIGALRM kills the child, which then has no normal exit status, so growthKiB stays -1.
    alarm(60);
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const Outcome o = call();
    getrusage(RUSAGE_SELF, &after);
    // ru_maxrss is a high-water mark, in KiB on Linux: a call that stays below the earlier peak
    // reports 0.
    const std::string report =
        std::to_string(after.ru_maxrss - before.ru_maxrss) + " " + o.identifier;
    (void)!write(pipeFds[1], report.data(), report.size());
    _exit(0);
  }
  close(pipeFds[1]);
  std::string report;
  char buf[256];
  for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) > 0;) report.append(buf, n);
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  MemoryOutcome m;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || report.empty()) return m;
  // "512 " is a success with 512 KiB of growth: the text after the space, here empty, is the
  // identifier.
  const std::size_t space = report.find(' ');
  m.growthKiB = std::stol(report.substr(0, space));
  m.identifier = report.substr(space + 1);
  return m;
}

std::string sparseFile(const TempDir& dir, const std::string& name, const std::string& head,
                       std::uint64_t hole, const std::string& tail) {
  // Writing past the end leaves a hole that takes no disk space. A 4-byte head and a hole of 256
  // MiB put the tail at offset 268435460.
  const std::string path = dir.write(name, head);
  const int fd = open(path.c_str(), O_WRONLY);
  if (fd < 0) return path;
  (void)!pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(head.size() + hole));
  close(fd);
  return path;
}

std::string generatedSam(std::uint32_t seed, int aligned, int unaligned, int length, int spacing) {
  std::mt19937 random(seed);
  auto bases = [&] {
    static constexpr char kBases[] = "ACGT";
    std::string seq(static_cast<std::size_t>(length), 'A');
    for (char& c : seq) c = kBases[random() % 4];
    return seq;
  };
  auto quals = [&] {
    std::string qual(static_cast<std::size_t>(length), 'I');
    // Gives '!' to 'I', qualities 0 to 40.
    for (char& c : qual) c = static_cast<char>('!' + random() % 41);
    return qual;
  };
  // Long enough for the last record: 10 records of 50 bases, 5 apart, end at 95 and the length is
  // 200.
  const long referenceLength = long{aligned} * spacing + length + 100;
  std::string sam =
      "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:" + std::to_string(referenceLength) +
      "\n@SQ\tSN:chr2\tLN:1000\n";
  char name[32];
  for (int i = 0; i < aligned; ++i) {
    std::snprintf(name, sizeof name, "r%06d", i);
    sam += std::string(name) + "\t" + (i % 2 ? "16" : "0") + "\tchr1\t" +
           std::to_string(1 + long{i} * spacing) + "\t60\t" + std::to_string(length) +
           "M\t*\t0\t0\t" + bases() + "\t" + quals() + "\tNM:i:0\n";
  }
  for (int i = 0; i < unaligned; ++i) {
    std::snprintf(name, sizeof name, "u%06d", i);
    sam +=
        std::string(name) + "\t4\t*\t0\t0\t*\t*\t0\t0\t" + bases() + "\t" + quals() + "\tRG:Z:x\n";
  }
  return sam;
}

std::vector<std::string> recordNames(const std::string& path, bool bam) {
  std::vector<std::string> names;
  // A file that cannot be opened gives an empty list. Reading ends at the first negative result,
  // be it the end or a damaged record, so a file cut short gives the names before the cut.
  hts::SamFile in(hts::samopen(path.c_str(), bam ? "rb" : "r", nullptr));
  if (!in) return names;
  hts::Bam1 record = hts::newRecord();
  while (hts::samread(in.get(), record.get()) >= 0) names.emplace_back(bam_get_qname(record));
  return names;
}

}  // namespace seqseek::test::hardening
