// alignport "saminfo" on arbitrary text. Byte 0 (its low two bits) gives the number of outputs;
// the rest is the file. Checks the outputs' shapes and, when the text holds no zero byte and no
// number too long for sscanf's range, the sorted flag, counts and names against a plain model
// of the summary built on sscanf.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fuzz/fuzz_support.hpp"

namespace seqseek::fuzz {
namespace {

// Runs the "saminfo" service on fuzzed text and compares what it returns with an independent
// summary of the same text. The harness writes the input to a scratch file and makes the call,
// while modelable decides whether the text can be modelled and model computes the expected result
// in two passes, headers and then records. Output shapes are checked on every successful call,
// values just for modelable text. A Summary starts with slot 0 taken by "*", and counts and names
// stay parallel from there.
struct Summary {
  bool corrupted = false;
  bool sorted = true;
  std::vector<double> counts{0};
  std::vector<std::string> names{"*"};
};

// Each view keeps its newline, which model relies on to spot blank lines and to measure short
// ones.
std::vector<std::string_view> linesOf(std::string_view file) {
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < file.size();) {
    std::size_t nl = file.find('\n', at);
    std::size_t end = nl == std::string_view::npos ? file.size() : nl + 1;
    lines.push_back(file.substr(at, end - at));
    at = end;
  }
  return lines;
}

std::string_view skipBlanks(std::string_view s) {
  while (!s.empty() && s[0] == ' ') s.remove_prefix(1);
  return s;
}

// A zero byte would end the C string given to sscanf early. Nine digits, at most 999999999, fit an
// int; a run of ten may not, so it is turned down even when it is just leading zeros.
bool modelable(std::string_view file) {
  if (file.find('\0') != std::string_view::npos) return false;
  std::size_t run = 0;
  for (char c : file) {
    run = (c >= '0' && c <= '9') ? run + 1 : 0;
    if (run > 9) return false;
  }
  return true;
}

Summary model(std::string_view file, bool wantCounts) {
  Summary s;
  const std::vector<std::string_view> lines = linesOf(file);
  std::size_t first = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view rest = skipBlanks(lines[i]);
    if (!rest.empty() && (rest[0] == '\n' || rest[0] == '\r')) continue;
    // The length includes the newline and is tested before the '@', so "@CO\n" (4 bytes) counts as
    // corrupted while "@CO\t\n" passes.
    if (rest.size() <= 4) {
      s.corrupted = true;
      return s;
    }
    if (rest[0] != '@') break;
    first = i + 1;
  }
  long previous = -1;
  long highest = 0;
  for (std::size_t i = first; i < lines.size(); ++i) {
    std::string rest(skipBlanks(lines[i]));
    if (!rest.empty() && (rest[0] == '\n' || rest[0] == '\r')) continue;
    // As large as the whole line plus a terminator, so the unbounded %s cannot overrun it.
    std::string name(rest.size() + 1, '\0');
    int pos = 0;
    if (std::sscanf(rest.c_str(), "%*s%*d%s%d", name.data(), &pos) < 2) continue;
    name.resize(std::string(name.c_str()).size());
    std::size_t slot = 0;
    while (slot < s.names.size() && s.names[slot] != name) ++slot;
    if (slot == s.names.size()) {
      // Slots stop at 256: once they are full, every further new name is counted in slot 255 with
      // the name already there.
      if (s.names.size() <= 255)
        s.names.push_back(name);
      else
        slot = 255;
    }
    if (s.counts.size() < slot + 1) s.counts.resize(slot + 1, 0);
    ++s.counts[slot];
    if (s.sorted) {
      const long sl = static_cast<long>(slot);
      // Equal positions keep the order; only a step back within a named reference breaks it. Slot
      // 0 has no position order.
      if (sl == previous) {
        if (sl != 0 && pos < highest) s.sorted = false;
        if (sl != 0 && pos > highest) highest = pos;
      } else if (sl == 0) {
        previous = 0;
        highest = 0;
      } else if (sl <= previous || previous == 0) {
        s.sorted = false;
      } else {
        previous = sl;
        highest = pos;
      }
    }
    // Stopping here leaves counts and names partial, which is harmless because they are compared
    // only when two or more outputs are asked for.
    if (!s.sorted && !wantCounts) break;
  }
  return s;
}

}  // namespace
}  // namespace seqseek::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace seqseek::fuzz;
  using seqseek::rt::ArrayPtr;
  static const seqseek::rt::Module& alignport = module("alignport");
  static const std::string path = scratchFile("input.sam");

  Bytes bytes(data, size);
  const int outputs = bytes.byte() & 3;
  const std::string_view file = bytes.rest();
  writeFile(path, file);
  ArrayPtr service(kvCreateString("saminfo"));
  ArrayPtr name(kvCreateString(path.c_str()));
  const seqseek::rt::CallResult r =
      call(alignport, outputs, {service.get(), name.get()}, {"input.sam"});
  expectOutcome(r, {"zymbra:alignport:CorruptedSAMFile"});
  const bool check = modelable(file);
  const Summary want = check ? model(file, outputs >= 2) : Summary{};
  if (r.error) {
    FUZZ_CHECK(!check || want.corrupted, "CorruptedSAMFile for a file the model reads");
    return 0;
  }
  FUZZ_CHECK(!check || !want.corrupted, "no CorruptedSAMFile for a short header-pass line");

  // Checked even when zero outputs are requested, so the call must still return the flag.
  FUZZ_CHECK(!r.outputs.empty() && kvGetClassID(r.outputs[0].get()) == kvLOGICAL_CLASS &&
                 kvGetNumberOfElements(r.outputs[0].get()) == 1,
             "output 0 is not a logical scalar");
  const bool sorted = *static_cast<const bool*>(kvGetData(r.outputs[0].get()));
  if (check) FUZZ_CHECK(sorted == want.sorted, "sorted %d, model %d", sorted, want.sorted);
  if (outputs < 2) return 0;
  const kvArray* counts = r.outputs[1].get();
  FUZZ_CHECK(kvGetClassID(counts) == kvDOUBLE_CLASS && kvGetN(counts) == 1,
             "output 1 is not a double column");
  const kvSize slots = kvGetNumberOfElements(counts);
  FUZZ_CHECK(slots >= 1 && slots <= 256, "%zu slots", static_cast<std::size_t>(slots));
  if (check) {
    // Must precede the loop, which indexes the model's counts by the module's slot number.
    FUZZ_CHECK(slots == want.counts.size(), "%zu slots, model %zu", static_cast<std::size_t>(slots),
               want.counts.size());
    for (kvSize k = 0; k < slots; ++k)
      FUZZ_CHECK(static_cast<const double*>(kvGetData(counts))[k] == want.counts[k],
                 "count of slot %zu differs", static_cast<std::size_t>(k));
  }
  if (outputs < 3) return 0;
  const kvArray* names = r.outputs[2].get();
  FUZZ_CHECK(kvGetClassID(names) == kvCELL_CLASS && kvGetNumberOfElements(names) == slots,
             "output 2 is not a cell of one name per slot");
  for (kvSize k = 0; k < slots; ++k) {
    const kvArray* cell = kvGetCell(names, k);
    FUZZ_CHECK(cell && kvGetClassID(cell) == kvCHAR_CLASS, "slot %zu has no name",
               static_cast<std::size_t>(k));
    if (k == 0) FUZZ_CHECK(textSeen(cell) == "*", "slot 0 is not \"*\"");
    if (check) {
      ArrayPtr expected(seqseek::rt::createText(want.names[k]));
      FUZZ_CHECK(textSeen(cell) == textSeen(expected.get()), "name of slot %zu differs",
                 static_cast<std::size_t>(k));
    }
  }
  return 0;
}
