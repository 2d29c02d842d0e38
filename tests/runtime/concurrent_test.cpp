// Calls on several threads at once: each has its own arrays, poll count, stop and console.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "runtime/zulrt.hpp"
#include "tests/support/call.hpp"
#include "tests/support/temp_dir.hpp"

namespace seqseek::test {
namespace {

// Runs the probe module from several threads, each call with its own CallContext, and checks that
// nothing one call does shows up in another: array counts, outputs, scheduled stops, stop requests
// and printed text. Three of the tests go through onThreads, whose bodies add to an atomic failure
// counter that the main thread compares with zero after the joins. The stop test starts its two
// threads by hand, because it has to act while both calls are running.
constexpr int kThreads = 8;

const rt::Module& probe() {
  // A function-local static is initialised once even when threads race to it, so they all call the
  // same loaded module.
  static const rt::Module module = rt::Module::load(std::string(SEQSEEK_BIN_DIR) + "/zulprobe.so");
  return module;
}

rt::CallResult callProbe(int outputCount, const std::vector<std::string>& texts,
                         rt::CallContext& context) {
  // Owns the inputs; raw only borrows their pointers, so this vector has to outlive the call.
  std::vector<ArrayPtr> in;
  std::vector<const kvArray*> raw;
  for (const auto& t : texts) {
    in.push_back(str(t));
    raw.push_back(in.back().get());
  }
  return probe().call(outputCount, raw, context);
}

// Runs body(thread number) on kThreads threads at once.
template <class Body>
void onThreads(Body body) {
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(body, t);
  for (auto& thread : threads) thread.join();
}

TEST(Concurrent, EachCallFreesWhatItMadeAndKeepsItsOutputs) {
  // Loads the module before the baseline is taken, so loading cannot shift the count.
  probe();
  std::size_t before = rt::liveArrayCount();
  std::atomic<int> wrong{0};
  onThreads([&](int t) {
    rt::CallContext context;
    for (int i = 0; i < 50; ++i) {
      // "unstored" makes hundreds of arrays it never stores; "echo" hands the input back.
      rt::CallResult made = callProbe(1, {"unstored"}, context);
      std::string mine = "thread " + std::to_string(t) + " call " + std::to_string(i);
      rt::CallResult echoed = callProbe(1, {"echo", mine}, context);
      if (made.error || echoed.error || echoed.outputs.size() != 1 ||
          text(echoed.outputs[0].get()) != mine)
        ++wrong;
    }
  });
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(rt::liveArrayCount(), before);
}

TEST(Concurrent, ScheduledStopCountsThePollsOfEachCallAlone) {
  // Set before the threads start and kept until they have joined, so the environment does not
  // change under them.
  ScopedEnv env("ZUL_INTERRUPT_AFTER", "3");
  std::atomic<int> wrong{0};
  onThreads([&](int) {
    rt::CallContext context;
    for (int i = 0; i < 200; ++i) {
      rt::CallResult r = callProbe(1, {"poll", "IIIIH"}, context);
      // With 3 as the setting, two polls answer 0 and the third to fifth answer 1. A count shared
      // between threads, or carried over in the reused context, would give the 1 too early.
      if (r.error || values<double>(r.outputs[0].get()) != std::vector<double>{0, 0, 1, 1, 1})
        ++wrong;
    }
  });
  EXPECT_EQ(wrong, 0);
}

TEST(Concurrent, StopRequestReachesOnlyItsCall) {
  TempDir dir;
  rt::CallContext first, second;
  rt::CallResult firstResult, secondResult;
  std::atomic<bool> firstDone{false};
  std::thread a([&] {
    firstResult = callProbe(0, {"spin", dir.file("first.ready")}, first);
    firstDone = true;
  });
  std::thread b([&] { secondResult = callProbe(0, {"spin", dir.file("second.ready")}, second); });
  auto ready = [&](const char* name) { return access(dir.file(name).c_str(), F_OK) == 0; };
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The module creates its file before it starts polling, so both files together mean both calls
  // are under way. The deadline keeps a failed start from hanging the test.
  while ((!ready("first.ready") || !ready("second.ready")) &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(ready("first.ready") && ready("second.ready")) << "the probes never started";
  first.requestStop();
  a.join();
  // Read before second gets its own request, to show that stopping first did not set this flag.
  bool secondStillRunning = !second.stopRequested();
  second.requestStop();
  b.join();
  EXPECT_TRUE(firstDone);
  EXPECT_TRUE(secondStillRunning);
  ASSERT_TRUE(firstResult.error);
  ASSERT_TRUE(secondResult.error);
  EXPECT_EQ(firstResult.error->identifier, "zymbra:zulprobe:IterruptedByUser");
  EXPECT_EQ(secondResult.error->identifier, "zymbra:zulprobe:IterruptedByUser");
  EXPECT_FALSE(rt::defaultContext().stopRequested());
}

TEST(Concurrent, ConsoleTextGoesToTheSinkOfItsCall) {
  std::atomic<int> wrong{0};
  onThreads([&](int t) {
    rt::CallContext context;
    std::string seen;
    context.console = [&seen](std::string_view text) { seen.append(text); };
    std::string mine = "t" + std::to_string(t);
    std::string expected;
    for (int i = 0; i < 100; ++i) {
      if (callProbe(0, {"print", mine}, context).error) ++wrong;
      expected += mine + "|42|0.50\n";
    }
    // Comparing the whole text catches lost, reordered and foreign lines.
    if (seen != expected) ++wrong;
  });
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace seqseek::test
