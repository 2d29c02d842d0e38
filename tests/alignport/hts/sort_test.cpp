// The coordinate sort of the library layer: order and header against samtools sort, blocks
// through temporaries with small budgets, and no file left behind on a stop or a failure.
#include "alignport/hts/sort.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "alignport/hts/threads.hpp"
#include "tests/alignport/fixtures.hpp"

namespace seqseek::test {
namespace {

using hts::SortOptions;
using hts::SortResult;
using test::alignport::makeBam;
using test::alignport::samtoolsView;
using test::alignport::shellQuote;

// Records over three references, with many ties (same position, both strands), positions of
// 2^30 and beyond, placed unmapped reads and unplaced ones (tid -1): names give input order.
std::string tieHeavySam(int n, unsigned seed) {
  std::string sam =
      "@HD\tVN:1.6\tSO:unsorted\n"
      "@SQ\tSN:chr1\tLN:5000\n"
      "@SQ\tSN:chr2\tLN:2147483647\n"
      "@SQ\tSN:chr3\tLN:900\n"
      "@CO\tkept as it is\n";
  std::mt19937 rng(seed);
  const char* refs[] = {"chr1", "chr2", "chr3"};
  for (int i = 0; i < n; ++i) {
    const unsigned kind = rng() % 10;
    sam += "r";
    sam += std::to_string(i);
    if (kind == 0) {
      sam += "\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\tIIII\n";
      continue;
    }
    const int ref = static_cast<int>(rng() % 3);
    long long pos = 1 + rng() % 20;
    if (ref == 1) pos += (rng() % 2) ? (1LL << 30) : (1LL << 31) - 100;  // 2^30, near 2^31
    int flag = (rng() % 2) ? 16 : 0;
    const bool placedUnmapped = kind == 1;
    if (placedUnmapped) flag = 4 | (flag & 16);
    for (const std::string& field :
         {std::to_string(flag), std::string(refs[ref]), std::to_string(pos), std::string("30"),
          std::string(placedUnmapped ? "*" : "4M")}) {
      sam += '\t';
      sam += field;
    }
    sam += "\t*\t0\t0\tACGT\tIIII\n";
  }
  return sam;
}

std::vector<std::string> dirEntries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string peerSorted(const TempDir& dir, const std::string& bam) {
  const std::string out = dir.file("peer.bam");
  EXPECT_EQ(run("samtools sort -o " + shellQuote(out) + " " + shellQuote(bam)), 0);
  return samtoolsView(out);
}

struct OrderCase {
  const char* name;
  std::size_t budget;
  int threads;
};

class SortOrder : public ::testing::TestWithParam<OrderCase> {};

// Same records, same order as samtools sort: in memory, through a few temporaries and through
// many, on one thread and on four; and only PREFIX.bam is left.
TEST_P(SortOrder, MatchesSamtoolsSortAndLeavesOnlyTheOutput) {
  TempDir dir;
  const std::string bam = makeBam(dir, "in", tieHeavySam(3000, 7), false);
  const std::string expected = peerSorted(dir, bam);
  const auto before = dirEntries(dir.path());

  SortOptions options;
  options.memoryBudget = GetParam().budget;
  options.threads = GetParam().threads;
  ASSERT_EQ(hts::sortByCoordinate(bam.c_str(), dir.file("out").c_str(), options),
            SortResult::kDone);
  const std::string out = dir.file("out.bam");
  EXPECT_EQ(samtoolsView(out), expected);
  EXPECT_EQ(run("samtools quickcheck " + shellQuote(out)), 0);

  auto after = before;
  after.push_back("out.bam");
  std::sort(after.begin(), after.end());
  EXPECT_EQ(dirEntries(dir.path()), after);
}

INSTANTIATE_TEST_SUITE_P(SortTest, SortOrder,
                         ::testing::Values(OrderCase{"InMemory", 500000000, 1},
                                           OrderCase{"InMemoryFourThreads", 500000000, 4},
                                           OrderCase{"FewTemporaries", 60000, 1},
                                           OrderCase{"ManyTemporariesFourThreads", 4000, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// The bytes htslib's own writer makes of the records of a BAM file: its header and records read
// back and written again through a BGZF stream at the default level.
std::string rewrittenByHtslib(const TempDir& dir, const std::string& bam) {
  const std::string out = dir.file("htslib.bam");
  {
    hts::Bgzf in(bgzf_open(bam.c_str(), "r"));
    hts::SamHdr header(bam_hdr_read(in.get()));
    hts::Bgzf fp(bgzf_open(out.c_str(), "w"));
    EXPECT_EQ(bam_hdr_write(fp.get(), header.get()), 0);
    hts::Bam1 record(bam_init1());
    while (bam_read1(in.get(), record.get()) >= 0) EXPECT_GE(bam_write1(fp.get(), record.get()), 0);
  }
  return readFile(out);
}

// The output is the same bytes however it is made (in memory or through temporaries, on one
// thread or several), and those are the bytes htslib's writer makes of the same records.
TEST(SortTest, OutputBytesAreHtslibsWhateverThePath) {
  TempDir dir;
  const std::string bam = makeBam(dir, "in", tieHeavySam(3000, 12), false);
  std::string first;
  for (auto [budget, threads] : {std::pair{500000000, 1}, std::pair{500000000, 4},
                                 std::pair{4000, 1}, std::pair{60000, 3}}) {
    SortOptions options;
    options.memoryBudget = budget;
    options.threads = threads;
    ASSERT_EQ(hts::sortByCoordinate(bam.c_str(), dir.file("out").c_str(), options),
              SortResult::kDone);
    const std::string out = readFile(dir.file("out.bam"));
    if (first.empty()) {
      first = out;
      EXPECT_TRUE(out == rewrittenByHtslib(dir, dir.file("out.bam")));
    }
    EXPECT_TRUE(out == first) << budget << " " << threads;
  }
}

TEST(SortTest, HeaderGetsSortOrderAndNoProgramLine) {
  TempDir dir;
  const std::string bam = makeBam(dir, "in", tieHeavySam(20, 1), false);
  ASSERT_EQ(hts::bam_sort_core_ext(0, bam.c_str(), dir.file("out").c_str(), 500000000, 0),
            SortResult::kDone);
  EXPECT_EQ(capture("samtools view --no-PG -H " + shellQuote(dir.file("out.bam"))),
            "@HD\tVN:1.6\tSO:coordinate\n"
            "@SQ\tSN:chr1\tLN:5000\n"
            "@SQ\tSN:chr2\tLN:2147483647\n"
            "@SQ\tSN:chr3\tLN:900\n"
            "@CO\tkept as it is\n");
}

TEST(SortTest, HeaderTextRule) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"", "@HD\tVN:1.6\tSO:coordinate\n"},
      {"@SQ\tSN:a\tLN:5\n", "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:a\tLN:5\n"},
      {"@HD\tVN:1.4\n@SQ\tSN:a\tLN:5\n", "@HD\tVN:1.4\tSO:coordinate\n@SQ\tSN:a\tLN:5\n"},
      {"@HD\tVN:1.4\tSO:unsorted\tGO:query\n", "@HD\tVN:1.4\tSO:coordinate\tGO:query\n"},
      {"@HD\tSO:queryname", "@HD\tSO:coordinate"},
      {"@HD\tVN:1.0\r\n", "@HD\tVN:1.0\tSO:coordinate\r\n"},
      {"@CO\tfirst\n@HD\tVN:1.6\n", "@CO\tfirst\n@HD\tVN:1.6\tSO:coordinate\n"},
      {"@HDX\tVN:1\n", "@HD\tVN:1.6\tSO:coordinate\n@HDX\tVN:1\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(hts::coordinateSortedHeaderText(c.in), c.out) << c.in;
  using namespace std::string_literals;
  EXPECT_EQ(hts::coordinateSortedHeaderText("@HD\tVN:1.6\n\0\0"s), "@HD\tVN:1.6\tSO:coordinate\n");
}

TEST(SortTest, FileWithoutRecordsGivesHeaderOnly) {
  TempDir dir;
  const std::string bam = makeBam(dir, "in", "@SQ\tSN:a\tLN:10\n", false);
  ASSERT_EQ(hts::bam_sort_core_ext(0, bam.c_str(), dir.file("out").c_str(), 1000, 0),
            SortResult::kDone);
  EXPECT_EQ(samtoolsView(dir.file("out.bam")), "");
}

// The stop hook is asked after the first temporary is written: the temporary exists then, and
// nothing at all is left once the sort has stopped.
TEST(SortTest, StopRemovesTemporariesAndWritesNoOutput) {
  TempDir dir;
  const std::string bam = makeBam(dir, "in", tieHeavySam(3000, 3), false);
  const auto before = dirEntries(dir.path());
  struct Probe {
    std::string dir;
    bool sawIt = false;
  } probe{dir.path()};
  SortOptions options;
  options.memoryBudget = 20000;
  options.threads = 2;
  options.stopData = &probe;
  options.stop = [](void* data) {
    auto* p = static_cast<Probe*>(data);
    for (const std::string& name : dirEntries(p->dir))
      if (name.starts_with("out.") && name.ends_with(".tmp.bam")) p->sawIt = true;
    return p->sawIt;
  };
  EXPECT_EQ(hts::sortByCoordinate(bam.c_str(), dir.file("out").c_str(), options),
            SortResult::kStopped);
  EXPECT_TRUE(probe.sawIt);
  EXPECT_EQ(dirEntries(dir.path()), before);
}

// A stop hook that counts its calls and asks to stop at call stopAt (0: never).
struct CountingStop {
  long calls = 0;
  long stopAt = 0;
  static bool ask(void* data) {
    auto* s = static_cast<CountingStop*>(data);
    return ++s->calls == s->stopAt;
  }
};

// Stops at polls spread over the whole sort (reading, writing the temporaries, the merge): each
// stops the sort and leaves the folder as it was.
TEST(SortTest, StopAtAnyPollLeavesNothing) {
  TempDir dir;
  const std::string bam = makeBam(dir, "in", tieHeavySam(1200, 8), false);
  const auto before = dirEntries(dir.path());
  CountingStop counter;
  SortOptions options;
  options.memoryBudget = 10000;
  options.threads = 2;
  options.stop = CountingStop::ask;
  options.stopData = &counter;
  ASSERT_EQ(hts::sortByCoordinate(bam.c_str(), dir.file("out").c_str(), options),
            SortResult::kDone);
  std::filesystem::remove(dir.file("out.bam"));
  // Every record is read once, written to a temporary unless it is in the last block, and
  // written to the output once.
  const long polls = counter.calls;
  EXPECT_GT(polls, 2 * 1200);
  EXPECT_LT(polls, 3 * 1200);
  for (long k = 1; k <= polls; k += 1 + polls / 13) {
    CountingStop stop{0, k};
    options.stopData = &stop;
    EXPECT_EQ(hts::sortByCoordinate(bam.c_str(), dir.file("out").c_str(), options),
              SortResult::kStopped)
        << k;
    EXPECT_EQ(dirEntries(dir.path()), before) << k;
  }
}

// A truncated input fails as a read error; temporaries made before it are removed, and an
// earlier PREFIX.bam is left as it was.
TEST(SortTest, TruncatedInputFailsAndKeepsEarlierOutput) {
  TempDir dir;
  const std::string bam = makeBam(dir, "in", tieHeavySam(3000, 5), false);
  std::filesystem::resize_file(bam, fileSize(bam) / 2);
  dir.write("out.bam", "earlier output");
  const auto before = dirEntries(dir.path());
  for (auto [budget, threads] : {std::pair{500000000, 1}, std::pair{10000, 1},
                                 std::pair{500000000, 4}, std::pair{10000, 4}}) {
    SortOptions options;
    options.memoryBudget = budget;
    options.threads = threads;
    EXPECT_EQ(hts::sortByCoordinate(bam.c_str(), dir.file("out").c_str(), options),
              SortResult::kReadFailed)
        << budget << " " << threads;
    EXPECT_EQ(dirEntries(dir.path()), before);
    EXPECT_EQ(readFile(dir.file("out.bam")), "earlier output");
  }
}

// Files at the names the temporaries once had are not the sort's: whatever they are, they stay
// as they were, through temporaries (small budget) and without (large budget).
TEST(SortTest, FilesNotOfTheSortAreLeftAlone) {
  TempDir dir;
  const std::string sam = tieHeavySam(3000, 4);
  const std::string reference = makeBam(dir, "reference", sam, false);
  ASSERT_EQ(hts::sortByCoordinate(reference.c_str(), dir.file("sorted").c_str(), SortOptions{}),
            SortResult::kDone);
  const std::string expected = readFile(dir.file("sorted.bam"));
  struct Case {
    const char* name;
    // Makes the files of the case in dir; returns the input to sort with prefix dir/x.
    std::string (*plant)(const TempDir& dir, const std::string& sam);
  };
  const Case cases[] = {
      {"SymbolicLinkAtTheFirstBlockName",
       [](const TempDir& d, const std::string& sam) {
         d.write("victim", "not the sort's");
         std::filesystem::create_symlink(d.file("victim"), d.file("x.0000.bam"));
         return makeBam(d, "in", sam, false);
       }},
      {"UsersOwnFileAtABlockName",
       [](const TempDir& d, const std::string& sam) {
         d.write("x.0000.bam", "the user's own");
         d.write("x.0001.bam", "the user's own");
         return makeBam(d, "in", sam, false);
       }},
      {"InputNamedLikeABlock",
       [](const TempDir& d, const std::string& sam) {
         const std::string in = makeBam(d, "in", sam, false);
         std::filesystem::rename(in, d.file("x.0000.bam"));
         return d.file("x.0000.bam");
       }},
  };
  for (const Case& c : cases) {
    for (std::size_t budget : {std::size_t{20000}, std::size_t{500000000}}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(budget));
      TempDir d;
      const std::string in = c.plant(d, sam);
      std::map<std::string, std::string> before;
      for (const std::string& name : dirEntries(d.path()))
        before[name] = std::filesystem::is_symlink(d.file(name))
                           ? "-> " + std::filesystem::read_symlink(d.file(name)).string()
                           : readFile(d.file(name));
      SortOptions options;
      options.memoryBudget = budget;
      ASSERT_EQ(hts::sortByCoordinate(in.c_str(), d.file("x").c_str(), options), SortResult::kDone);
      EXPECT_TRUE(readFile(d.file("x.bam")) == expected);
      std::filesystem::remove(d.file("x.bam"));
      std::map<std::string, std::string> after;
      for (const std::string& name : dirEntries(d.path()))
        after[name] = std::filesystem::is_symlink(d.file(name))
                          ? "-> " + std::filesystem::read_symlink(d.file(name)).string()
                          : readFile(d.file(name));
      EXPECT_EQ(after, before);
    }
  }
}

// Two sorts with one prefix at once, through temporaries: both succeed, and PREFIX.bam is the
// complete output of one of them, never a mix.
TEST(SortTest, TwoSortsWithOnePrefixNeverMix) {
  TempDir dir;
  const std::string inA = makeBam(dir, "a", tieHeavySam(4000, 21), false);
  const std::string inB = makeBam(dir, "b", tieHeavySam(4000, 22), false);
  SortOptions options;
  options.memoryBudget = 30000;
  options.threads = 2;
  ASSERT_EQ(hts::sortByCoordinate(inA.c_str(), dir.file("sa").c_str(), options), SortResult::kDone);
  ASSERT_EQ(hts::sortByCoordinate(inB.c_str(), dir.file("sb").c_str(), options), SortResult::kDone);
  const std::string sortedA = readFile(dir.file("sa.bam"));
  const std::string sortedB = readFile(dir.file("sb.bam"));
  const auto before = dirEntries(dir.path());
  for (int round = 0; round < 4; ++round) {
    SortResult resultA = SortResult::kStopped, resultB = SortResult::kStopped;
    {
      std::jthread a(
          [&] { resultA = hts::sortByCoordinate(inA.c_str(), dir.file("x").c_str(), options); });
      std::jthread b(
          [&] { resultB = hts::sortByCoordinate(inB.c_str(), dir.file("x").c_str(), options); });
    }
    EXPECT_EQ(resultA, SortResult::kDone) << round;
    EXPECT_EQ(resultB, SortResult::kDone) << round;
    const std::string out = readFile(dir.file("x.bam"));
    EXPECT_TRUE(out == sortedA || out == sortedB) << round;
    std::filesystem::remove(dir.file("x.bam"));
    EXPECT_EQ(dirEntries(dir.path()), before) << round;
  }
}

TEST(SortTest, InputThatIsNoBamFileCannotBeOpened) {
  TempDir dir;
  const std::string sam = dir.write("in.sam", tieHeavySam(5, 1));
  EXPECT_EQ(hts::bam_sort_core_ext(0, sam.c_str(), dir.file("out").c_str(), 1000, 0),
            SortResult::kCannotOpenInput);
  EXPECT_EQ(
      hts::bam_sort_core_ext(0, dir.file("missing.bam").c_str(), dir.file("out").c_str(), 1000, 0),
      SortResult::kCannotOpenInput);
  EXPECT_EQ(hts::bam_sort_core_ext(1, sam.c_str(), dir.file("out").c_str(), 1000, 0),
            SortResult::kNotSupported);
}

TEST(SortTest, PrefixInMissingFolderFailsAsWrite) {
  TempDir dir;
  const std::string bam = makeBam(dir, "in", tieHeavySam(300, 5), false);
  for (std::size_t budget : {std::size_t{500000000}, std::size_t{1000}}) {
    EXPECT_EQ(hts::bam_sort_core_ext(0, bam.c_str(), dir.file("no/out").c_str(), budget, 0),
              SortResult::kWriteFailed);
  }
}

// A full disk, made real by a file-size limit in a child process: the sort fails as a write
// failure, whether it shows in a temporary or in the output, and leaves nothing behind.
TEST(SortTest, WriteFailureLeavesNothingBehind) {
  TempDir dir;
  const std::string bam = makeBam(dir, "in", tieHeavySam(4000, 9), false);
  const auto before = dirEntries(dir.path());
  for (std::size_t budget : {std::size_t{500000000}, std::size_t{50000}}) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = {8000, 8000};
      setrlimit(RLIMIT_FSIZE, &limit);
      SortOptions options;
      options.memoryBudget = budget;
      options.threads = 2;
      _exit(static_cast<int>(hts::sortByCoordinate(bam.c_str(), dir.file("out").c_str(), options)));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(SortResult::kWriteFailed)) << budget;
    EXPECT_EQ(dirEntries(dir.path()), before);
  }
}

TEST(SortTest, WorkerThreadsFollowTheEnvironment) {
  {
    ScopedEnv env("ZUL_THREADS", "3");
    EXPECT_EQ(hts::workerThreads(), 3);
  }
  {
    ScopedEnv env("ZUL_THREADS", "1");
    EXPECT_EQ(hts::workerThreads(), 1);
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  const int expected = static_cast<int>(std::clamp(online, 1L, 8L));
  for (const char* ignored : {"", "0", "two", "-4"}) {
    ScopedEnv env("ZUL_THREADS", ignored);
    EXPECT_EQ(hts::workerThreads(), expected) << ignored;
  }
}

}  // namespace
}  // namespace seqseek::test
