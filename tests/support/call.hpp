// Calling a module from a test: input builders, the call with its descriptor check, and readers
// for the outputs.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "host/zul.h"
#include "runtime/zulrt.hpp"

namespace seqseek::test {

using rt::ArrayPtr;

ArrayPtr str(std::string_view text);
ArrayPtr num(double value);
ArrayPtr logical(bool value);
ArrayPtr empty();                               // 0x0 double
ArrayPtr cell(std::vector<ArrayPtr> elements);  // 1xN row
ArrayPtr cellOfStrings(const std::vector<std::string>& texts);

template <class T>
constexpr kvClassID classOf() {
  if constexpr (std::is_same_v<T, double>)
    return kvDOUBLE_CLASS;
  else if constexpr (std::is_same_v<T, std::uint8_t>)
    return kvUINT8_CLASS;
  else if constexpr (std::is_same_v<T, std::uint16_t>)
    return kvUINT16_CLASS;
  else if constexpr (std::is_same_v<T, std::uint32_t>)
    return kvUINT32_CLASS;
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    return kvUINT64_CLASS;
  else if constexpr (std::is_same_v<T, std::int32_t>)
    return kvINT32_CLASS;
  else
    static_assert(sizeof(T) == 0, "no host class for this type");
}

// A numeric column (N x 1) of class T; rows/columns give another shape.
template <class T>
ArrayPtr array(const std::vector<T>& values, kvSize rows, kvSize columns) {
  ArrayPtr a(rt::createArray(classOf<T>(), {rows, columns}));
  if (!values.empty()) std::memcpy(kvGetData(a.get()), values.data(), values.size() * sizeof(T));
  return a;
}
template <class T>
ArrayPtr column(const std::vector<T>& values) {
  return array<T>(values, values.size(), 1);
}
template <class T>
ArrayPtr row(const std::vector<T>& values) {
  return array<T>(values, 1, values.size());
}

struct Outcome {
  std::vector<ArrayPtr> outputs;
  std::string identifier;  // empty on success
  std::string message;
  std::string console;
  bool ok() const { return identifier.empty(); }
  const kvArray* out(std::size_t i) const {
    return i < outputs.size() ? outputs[i].get() : nullptr;
  }
};

// Calls MODULE (loaded once per process from the build folder; a name with a slash is a path).
// Captures the console text, fails the test when the call leaves a file descriptor open, and
// clears any stop still pending afterwards (a stop requested before the call does reach it).
Outcome call(const std::string& module, int outputCount, std::vector<ArrayPtr> inputs);
// The same with inputs the caller keeps.
Outcome callWith(const std::string& module, int outputCount,
                 const std::vector<const kvArray*>& inputs);

// Output readers.
std::string text(const kvArray* array);  // character array as UTF-8
double scalar(const kvArray* array);
template <class T>
std::vector<T> values(const kvArray* array) {
  std::vector<T> v(kvGetNumberOfElements(array));
  if (!v.empty()) std::memcpy(v.data(), kvGetData(array), v.size() * sizeof(T));
  return v;
}
std::vector<kvSize> dims(const kvArray* array);

// Sets an environment variable for the scope (ZUL_INTERRUPT_AFTER, ZUL_THREADS, ...).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool had_;
};

// The process's open descriptors, as numbers.
std::vector<int> openDescriptors();

}  // namespace seqseek::test
