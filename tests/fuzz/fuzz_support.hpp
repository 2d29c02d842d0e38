// What the fuzz targets share: the modules loaded once, one scratch folder for the whole run, a
// call that checks for left-open descriptors and stray files, and a reader for the option bytes
// at the front of an input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/zul.h"
#include "runtime/zulrt.hpp"

namespace seqseek::fuzz {

// Prints the finding and aborts, which libFuzzer reports as a crash (and a replay as a failure).
[[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

[[noreturn]] void failCheck(const char* file, int line, const char* condition, const char* format,
                            ...) __attribute__((format(printf, 4, 5)));

// Fails with the message (a printf format and its values) unless condition holds.
#define FUZZ_CHECK(condition, ...)                                                             \
  do {                                                                                         \
    if (!(condition)) ::seqseek::fuzz::failCheck(__FILE__, __LINE__, #condition, __VA_ARGS__); \
  } while (0)

// Option bytes, read from the front; 0 once the input is used up.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : p_(data), n_(size) {}
  std::uint8_t byte() {
    if (n_ == 0) return 0;
    --n_;
    return *p_++;
  }
  // Up to k bytes.
  std::string_view take(std::size_t k) {
    k = k < n_ ? k : n_;
    std::string_view s(reinterpret_cast<const char*>(p_), k);
    p_ += k;
    n_ -= k;
    return s;
  }
  std::string_view rest() { return take(n_); }
  std::size_t left() const { return n_; }

 private:
  const std::uint8_t* p_;
  std::size_t n_;
};

// Sets the process up for fuzzing (one worker thread, no scheduled stop, console discarded)
// and loads the module from the build folder, once.
const rt::Module& module(const char* name);

// The scratch folder, made on first use and removed with its files when the process exits.
const std::string& scratch();
std::string scratchFile(std::string_view name);
void writeFile(const std::string& path, std::string_view bytes);
std::string readFile(const std::string& path);
bool exists(const std::string& path);
void removeFile(const std::string& path);

// Calls the module. Fails when the call leaves a descriptor open or leaves in the scratch folder
// any file other than those named in keep (the call's input and output files).
rt::CallResult call(const rt::Module& m, int outputCount, const std::vector<const kvArray*>& inputs,
                    const std::vector<std::string>& keep);

// The text a module reads back from a character array (kvGetString), up to its first zero byte.
std::string textSeen(const kvArray* array);

// The nine inputs of a traitsweep call: kind, feature and width, the input and index paths,
// header size 0, the entry count, the offset width and the offsets (uint64 when wide, else
// uint32, as a column).
std::vector<rt::ArrayPtr> traitsweepInputs(const char* kind, const char* feature, const char* type,
                                           const std::string& input, const std::string& index,
                                           std::uint32_t entries, bool wide,
                                           const std::vector<std::uint64_t>& offsets);

// Fails unless the call succeeded or raised one of the identifiers allowed.
void expectOutcome(const rt::CallResult& r, const std::vector<std::string_view>& allowed);

}  // namespace seqseek::fuzz
