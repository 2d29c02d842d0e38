// The call boundary: errors, ownership of arrays, output slots, console, stops and loading.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "runtime/zulrt.hpp"
#include "tests/support/call.hpp"
#include "tests/support/temp_dir.hpp"

namespace seqseek::test {
namespace {

constexpr const char* kProbe = "zulprobe";

// The returned vector owns the arrays, so it must live until the call that uses them is over.
std::vector<ArrayPtr> args(std::vector<std::string> texts) {
  std::vector<ArrayPtr> in;
  for (const auto& t : texts) in.push_back(str(t));
  return in;
}

// --- Errors ---

TEST(HostError, UnwindsTheModuleAndFreesWhatItMade) {
  // Taken before the inputs are made. They are gone again once the call statement ends, so an
  // equal count later means that nothing made during the call is left.
  std::size_t before = rt::liveArrayCount();
  // The probe opens /dev/null in an owner and makes an array before raising; the call helper's
  // descriptor check proves the owner closed it.
  Outcome o = call(kProbe, 1, args({"raise", "zymbra:zulprobe:Boom", "It broke."}));
  EXPECT_EQ(o.identifier, "zymbra:zulprobe:Boom");
  EXPECT_EQ(o.message, "It broke.");
  EXPECT_TRUE(o.outputs.empty());
  EXPECT_EQ(rt::liveArrayCount(), before);
}

TEST(HostError, OutputStoredBeforeTheErrorIsFreed) {
  std::size_t before = rt::liveArrayCount();
  Outcome o = call(kProbe, 1, args({"storeraise"}));
  EXPECT_EQ(o.identifier, "zymbra:zulprobe:AfterStore");
  // An output that was already stored is dropped with the error, so the caller gets either outputs
  // or an error.
  EXPECT_TRUE(o.outputs.empty());
  EXPECT_EQ(rt::liveArrayCount(), before);
}

struct StrayCase {
  std::string name;
  std::string kind;
  std::string identifier;
  std::string message;
};

// An exception other than a host error must not cross the call boundary as it is. A standard
// exception passes on its text, bad_alloc gets its own identifier, and a thrown value without a
// text gets a general message.
class StrayExceptionTest : public ::testing::TestWithParam<StrayCase> {};

TEST_P(StrayExceptionTest, BecomesAHostErrorOfTheModule) {
  Outcome o = call(kProbe, 1, args({"throw", GetParam().kind}));
  EXPECT_EQ(o.identifier, GetParam().identifier);
  EXPECT_EQ(o.message, GetParam().message);
  EXPECT_TRUE(o.outputs.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, StrayExceptionTest,
    ::testing::Values(StrayCase{"runtime_error", "runtime_error", "zymbra:zulprobe:InternalError",
                                "probe failure"},
                      StrayCase{"bad_alloc", "bad_alloc", "zymbra:zulprobe:OutOfMemory",
                                "Out of memory."},
                      StrayCase{"not_an_exception", "int", "zymbra:zulprobe:InternalError",
                                "Unexpected failure."}),
    [](const auto& info) { return info.param.name; });

TEST(CallHelper, FailsTheTestWhenADescriptorIsLeftOpen) {
  // Being static, this outcome and its array live on after the test. That is one reason why the
  // tests compare live arrays with a count of their own and not with zero.
  static Outcome leaked;
  // The macro catches the expected failure and passes only if the statement raises exactly one
  // nonfatal failure containing this text.
  EXPECT_NONFATAL_FAILURE(leaked = call(kProbe, 1, args({"leak"})), "left descriptors open");
  ASSERT_TRUE(leaked.ok());
  // The probe returns the number of the descriptor it left open. Closing it here keeps it from
  // staying open for the rest of the run.
  close(static_cast<int>(scalar(leaked.out(0))));
}

// --- Ownership and output slots ---

TEST(Ownership, ArraysNotStoredAreFreedWhenTheCallEnds) {
  std::size_t before = rt::liveArrayCount();
  {
    // 100 cells (each holding a string and a nested cell) and 100 matrices are left unstored.
    Outcome o = call(kProbe, 1, args({"unstored"}));
    ASSERT_TRUE(o.ok()) << o.identifier;
    // The one array left is the output that the outcome holds. It goes when the inner block ends,
    // which the last check confirms.
    EXPECT_EQ(rt::liveArrayCount(), before + 1);
  }
  EXPECT_EQ(rt::liveArrayCount(), before);
}

TEST(Ownership, InputsStayTheCallersAndOutputsAreCopies) {
  ArrayPtr command = str("echo");
  ArrayPtr kept = cellOfStrings({"x", "y"});
  // Taken after both inputs exist, so they are part of the count and only what the call adds shows
  // up.
  std::size_t before = rt::liveArrayCount();
  Outcome o = callWith(kProbe, 1, {command.get(), kept.get()});
  ASSERT_TRUE(o.ok());
  EXPECT_NE(o.out(0), kept.get());
  // Reading the input after the call shows that the module did not free or change it. Cell
  // positions start at 0, so 1 is the second element.
  EXPECT_EQ(text(kvGetCell(kept.get(), 1)), "y");
  EXPECT_EQ(text(kvGetCell(o.out(0), 1)), "y");
  EXPECT_EQ(rt::liveArrayCount(), before + 3);  // the copied cell and its two elements
}

// A call that asks for no outputs may still return one, provided the module fills slot 0. The next
// test shows that an unfilled slot 0 is not reported.
TEST(Slots, SlotZeroFilledWhenNoOutputWasAskedIsTheAnswer) {
  Outcome o = call(kProbe, 0, args({"slot0"}));
  ASSERT_TRUE(o.ok());
  ASSERT_EQ(o.outputs.size(), 1u);
  EXPECT_EQ(text(o.out(0)), "answer");
}

TEST(Slots, NoOutputGivesNoSlots) {
  Outcome o = call(kProbe, 0, args({"print", "x"}));
  ASSERT_TRUE(o.ok());
  EXPECT_TRUE(o.outputs.empty());
}

TEST(Slots, EveryFilledSlotComesBack) {
  std::vector<ArrayPtr> in = args({"echo", "a", "b", "c"});
  Outcome o = call(kProbe, 3, std::move(in));
  ASSERT_EQ(o.outputs.size(), 3u);
  // The command word is not echoed, so the third slot holds the fourth input.
  EXPECT_EQ(text(o.out(2)), "c");
}

// --- Console ---

TEST(Console, PrintfTextReachesTheSink) {
  Outcome o = call(kProbe, 0, args({"print", "h\xc3\xa9"}));
  // The two bytes of the accented letter must arrive unchanged, next to a formatted integer and a
  // number with two decimals.
  EXPECT_EQ(o.console, "h\xc3\xa9|42|0.50\n");
}

// --- Stops ---

struct StopCase {
  std::string name;
  const char* after;  // ZUL_INTERRUPT_AFTER, or null for unset
  bool requestBefore;
  std::string pattern;  // I: IsInterruptPending, H: HandlePendingInterrupt
  // One value for each letter of the pattern: 1 if a stop was pending at that poll, otherwise 0.
  std::vector<double> seen;
};

class StopTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopTest, PendingAtTheStatedPoll) {
  const StopCase& c = GetParam();
  // A null becomes an empty text here, and the next line removes the variable altogether, because
  // unset and empty are separate cases in the table.
  ScopedEnv env("ZUL_INTERRUPT_AFTER", c.after ? c.after : "");
  if (!c.after) unsetenv("ZUL_INTERRUPT_AFTER");
  if (c.requestBefore) rt::requestInterrupt();
  Outcome o = call(kProbe, 1, args({"poll", c.pattern}));
  ASSERT_TRUE(o.ok()) << o.identifier;
  EXPECT_EQ(values<double>(o.out(0)), c.seen);
}

// Both kinds of poll advance the count, but only H acknowledges a stop. With "3" and IHIHI the
// first two polls see nothing, the third (I) sees the stop and leaves it pending, the fourth (H)
// sees and clears it, and the fifth sees nothing. A request made before the call is pending from
// the first poll. A value of zero, a text that is no number and a count past the last poll give no
// stop.
INSTANTIATE_TEST_SUITE_P(
    Polls, StopTest,
    ::testing::Values(
        StopCase{"none", nullptr, false, "IHIH", {0, 0, 0, 0}},
        StopCase{"requested_before_the_call", nullptr, true, "IIHIH", {1, 1, 1, 0, 0}},
        StopCase{"first_poll", "1", false, "HHH", {1, 0, 0}},
        StopCase{"third_poll_counts_both_kinds", "3", false, "IHIHI", {0, 0, 1, 1, 0}},
        StopCase{"third_poll_acknowledged_there", "3", false, "HHHH", {0, 0, 1, 0}},
        StopCase{"pending_until_acknowledged", "2", false, "IIIH", {0, 1, 1, 1}},
        StopCase{"past_the_last_poll", "5", false, "IHIH", {0, 0, 0, 0}},
        StopCase{"zero_is_no_stop", "0", false, "IH", {0, 0}},
        StopCase{"not_a_number", "x2", false, "IH", {0, 0}},
        StopCase{"empty", "", false, "IH", {0, 0}}),
    [](const auto& info) { return info.param.name; });

// The H at poll 2 sees and clears the stop, giving 0, 1, 0. A count carried over would already be
// past 2 when the second call starts.
TEST(Stop, EveryCallCountsFromOne) {
  ScopedEnv env("ZUL_INTERRUPT_AFTER", "2");
  for (int i = 0; i < 2; ++i) {
    Outcome o = call(kProbe, 1, args({"poll", "IHI"}));
    EXPECT_EQ(values<double>(o.out(0)), (std::vector<double>{0, 1, 0})) << "call " << i;
  }
}

TEST(Stop, ClearedRequestIsNotSeen) {
  rt::requestInterrupt();
  rt::clearInterrupt();
  Outcome o = call(kProbe, 1, args({"poll", "I"}));
  EXPECT_EQ(values<double>(o.out(0)), std::vector<double>{0});
}

// --- Loading ---

TEST(Load, MissingModuleNamesEveryFolderSearched) {
  TempDir extra;
  // The double colon leaves an empty element between the two folders. The checks on the last two
  // positions show that it is skipped, while a folder that does not exist stays in the list.
  ScopedEnv env("ZUL_MODULE_PATH", extra.path() + "::/nonexistent/modules");
  std::vector<std::string> folders = rt::moduleSearchPath();
  // Two folders come from the program's directory and two from the variable, so at least one more
  // is expected between them.
  ASSERT_GE(folders.size(), 5u);
  EXPECT_EQ(folders[0], SEQSEEK_BIN_DIR);
  EXPECT_EQ(folders[1], std::string(SEQSEEK_BIN_DIR) + "/lib");
  EXPECT_EQ(folders[folders.size() - 2], extra.path());
  EXPECT_EQ(folders.back(), "/nonexistent/modules");
  try {
    rt::Module::load("nosuchmodule");
    FAIL() << "loaded a module that does not exist";
  } catch (const rt::LoadError& e) {
    std::string message = e.what();
    EXPECT_NE(message.find("nosuchmodule"), std::string::npos) << message;
    for (const auto& folder : folders)
      EXPECT_NE(message.find(folder), std::string::npos) << message;
  }
}

TEST(Load, NameIsFoundInModulePathAndNamesItsErrors) {
  TempDir extra;
  // The link offers the probe's library under another file name. The error identifier must then
  // carry "probecopy", so the prefix follows the name used for loading.
  ASSERT_EQ(symlink((std::string(SEQSEEK_BIN_DIR) + "/zulprobe.so").c_str(),
                    extra.file("probecopy.so").c_str()),
            0);
  ScopedEnv env("ZUL_MODULE_PATH", extra.path());
  rt::Module m = rt::Module::load("probecopy");
  EXPECT_EQ(m.name(), "probecopy");
  // The vector keeps ownership because the call receives raw pointers only.
  std::vector<ArrayPtr> in = args({"throw"});
  rt::CallResult r = m.call(1, {in[0].get()});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->identifier, "zymbra:probecopy:InternalError");
}

TEST(Load, LibraryWithoutEntryOrNotALibraryIsRefused) {
  TempDir dir;
  std::string notLibrary = dir.write("plain.so", "not a shared library\n");
  // The first path is a real shared library without a module entry and the second is plain text,
  // so they fail at different steps. Both errors must name the path.
  for (const std::string& path : {std::string(SEQSEEK_BIN_DIR) + "/libzulrt.so", notLibrary}) {
    try {
      rt::Module::load(path);
      ADD_FAILURE() << "loaded " << path;
    } catch (const rt::LoadError& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace seqseek::test
