// The embedding side of the stand-alone host: what zulrun and the tests use to make arrays,
// load a module, call it and read its answer. Modules never include this header.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/zul.h"

namespace seqseek::rt {

// Frees an array made outside a call, or an output handed back by Module::call.
void destroyArray(kvArray* array) noexcept;
struct ArrayDeleter {
  void operator()(kvArray* array) const noexcept { destroyArray(array); }
};
using ArrayPtr = std::unique_ptr<kvArray, ArrayDeleter>;

// A complex double scalar, which callers may pass; the host never makes one for a module.
kvArray* createComplexScalar(double real, double imaginary);
// The imaginary part of a complex array, or null.
const double* imaginaryData(const kvArray* array);
// An array of any class and shape, zero-filled (a cell of empty elements). Throws std::bad_alloc
// when the size does not fit in memory.
kvArray* createArray(kvClassID classID, const std::vector<kvSize>& dimensions);
// A 1-by-N character row from UTF-8 text that may hold zero bytes, as kvCreateString makes it: a
// byte 0x80..0xFF that is not part of valid UTF-8 becomes the unit U+DC00 + byte, which toUtf8
// and kvGetString turn back into that byte, so any byte string survives the round trip.
kvArray* createText(std::string_view utf8);
// Arrays made and not yet freed, in the whole process (for the tests of ownership).
std::size_t liveArrayCount() noexcept;
// Appends code point cp encoded as UTF-8 (lone surrogates as their three bytes).
void appendUtf8(std::string& out, std::uint32_t cp);
// The code point of the code units at units[i], advancing i past them: a surrogate pair as one
// code point, any other unit (a lone surrogate included) as itself.
std::uint32_t nextCodePoint(const std::uint16_t* units, std::size_t count, std::size_t& i);

// Bytes 0x80..0xFF that are not part of valid UTF-8 travel as the lone low surrogates
// U+DC80..U+DCFF (kByteEscape + byte), which valid text never holds alone.
inline constexpr std::uint32_t kByteEscape = 0xDC00;
constexpr bool isByteEscape(std::uint32_t cp) {
  return cp >= kByteEscape + 0x80 && cp <= kByteEscape + 0xFF;
}
// The UTF-8 text of code units, as kvGetString gives it to a module: a unit U+DC80..U+DCFF is
// the byte it stands for, any other lone surrogate its three-byte form.
std::string toUtf8(const std::uint16_t* units, std::size_t count);

// The name of a class as zulrun writes and reads it ("double", "uint32", "cell", ...), or
// "unknown"; and the class of a name, or kvUNKNOWN_CLASS.
const char* className(kvClassID id);
kvClassID classNamed(std::string_view name);

// What one call shares with the code that runs it: where its console text goes and its stop
// request. Module::call without a context uses the process's default one, which
// setConsoleSink and requestInterrupt set; a program calling modules from several threads at
// once gives each call its own.
class CallContext {
 public:
  CallContext() = default;
  CallContext(const CallContext&) = delete;
  CallContext& operator=(const CallContext&) = delete;

  // zulPrintf text of the call; empty: standard output.
  std::function<void(std::string_view)> console;

  // Makes a stop pending: the module sees it at its next poll. Safe from a signal handler and
  // from any thread. A stop requested before the call stays pending into it.
  void requestStop() noexcept { stop_.store(true, std::memory_order_relaxed); }
  void clearStop() noexcept { stop_.store(false, std::memory_order_relaxed); }
  bool stopRequested() const noexcept { return stop_.load(std::memory_order_relaxed); }
  // Reads and clears the request (the module's acknowledgement). Modules poll once per entry, so
  // the common answer, no request, is a plain load: an exchange would lock the bus every time.
  bool takeStop() noexcept {
    return stop_.load(std::memory_order_relaxed) &&
           stop_.exchange(false, std::memory_order_relaxed);
  }

 private:
  std::atomic<bool> stop_{false};
};

struct CallError {
  std::string identifier;
  std::string message;
};

struct CallResult {
  std::vector<ArrayPtr> outputs;  // slots 0 .. max(outputCount, 1) - 1, trailing empties dropped
  std::optional<CallError> error;
};

struct LoadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Module {
 public:
  // A name without a slash is looked up in moduleSearchPath() as NAME.so; otherwise a path.
  // Throws LoadError naming the folders searched.
  static Module load(const std::string& nameOrPath);
  Module(Module&& other) noexcept;
  Module& operator=(Module&&) = delete;
  ~Module();

  // Calls zulFunction. Arrays the module made and did not store are freed when it returns; a
  // host error, or any exception, comes back in CallResult::error with no outputs.
  // Each call has its own arrays, ownership and poll count, so calls on several threads at
  // once are safe; the first form runs in the default context.
  CallResult call(int outputCount, const std::vector<const kvArray*>& inputs) const;
  CallResult call(int outputCount, const std::vector<const kvArray*>& inputs,
                  CallContext& context) const;
  const std::string& name() const { return name_; }
  const std::string& path() const { return path_; }

 private:
  using Entry = void (*)(int, kvArray*[], int, const kvArray*[]);
  Module(void* handle, Entry entry, std::string name, std::string path);
  void* handle_;
  Entry entry_;
  std::string name_;
  std::string path_;
};

// Folders searched for a module name: beside the program, its lib folder, the install folder,
// then ZUL_MODULE_PATH.
std::vector<std::string> moduleSearchPath();

// The context of calls made without one.
CallContext& defaultContext() noexcept;
// Where zulPrintf text of the default context goes; an empty function restores stdout. Not to
// be changed while a call runs in that context.
void setConsoleSink(std::function<void(std::string_view)> sink);

// Makes a stop pending in the default context (Ctrl-C in zulrun); safe from a signal handler.
void requestInterrupt() noexcept;
void clearInterrupt() noexcept;

}  // namespace seqseek::rt
