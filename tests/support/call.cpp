/*
 * Builds argument arrays for a module, calls the module inside the test process and gathers what
 * came back: outputs, console text and any error. A call goes through `call`, which lends its
 * arrays to `callWith`; that loads the module once, records the console and compares the open
 * descriptors before and after. Loaded modules stay in a static map and are shared by later calls.
 * The remaining helpers read result arrays and set an environment variable for the length of a
 * scope.
 */
#include "tests/support/call.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>

namespace seqseek::test {

ArrayPtr str(std::string_view text) { return ArrayPtr(kvCreateString(std::string(text).c_str())); }
ArrayPtr num(double value) { return ArrayPtr(kvCreateDoubleScalar(value)); }
ArrayPtr logical(bool value) { return ArrayPtr(kvCreateLogicalScalar(value)); }
ArrayPtr empty() { return ArrayPtr(kvCreateDoubleMatrix(0, 0)); }

// Each element is released into the cell, so its ArrayPtr no longer frees it and the cell is its
// owner from then on.
ArrayPtr cell(std::vector<ArrayPtr> elements) {
  ArrayPtr c(kvCreateCellMatrix(1, elements.size()));
  for (std::size_t i = 0; i < elements.size(); ++i) kvSetCell(c.get(), i, elements[i].release());
  return c;
}

ArrayPtr cellOfStrings(const std::vector<std::string>& texts) {
  std::vector<ArrayPtr> elements;
  for (const auto& t : texts) elements.push_back(str(t));
  return cell(std::move(elements));
}

// Leaves out the descriptor that opendir itself uses, which is closed again before the return. The
// list is sorted because set_difference in callWith requires it.
std::vector<int> openDescriptors() {
  std::vector<int> fds;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return fds;
  int own = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    int fd = std::atoi(entry->d_name);
    if (fd != own) fds.push_back(fd);
  }
  closedir(dir);
  std::sort(fds.begin(), fds.end());
  return fds;
}

namespace {

// A name without a slash is looked up as NAME.so in the build's folder; one with a slash is taken
// as a path.
const rt::Module& loaded(const std::string& module) {
  static std::map<std::string, std::unique_ptr<rt::Module>> modules;
  auto& slot = modules[module];
  if (!slot) {
    std::string where = module.find('/') == std::string::npos
                            ? std::string(SEQSEEK_BIN_DIR) + "/" + module + ".so"
                            : module;
    slot = std::make_unique<rt::Module>(rt::Module::load(where));
  }
  return *slot;
}

std::string describe(const std::vector<int>& fds) {
  std::string out;
  for (int fd : fds) {
    char link[512];
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
    out.append(" ").append(std::to_string(fd)).append("->");
    out.append(n > 0 ? std::string_view(link, static_cast<std::size_t>(n)) : "?");
  }
  return out;
}

}  // namespace

Outcome callWith(const std::string& module, int outputCount,
                 const std::vector<const kvArray*>& inputs) {
  // Loaded before the first descriptor count, so descriptors opened by loading are not blamed on
  // the call.
  const rt::Module& m = loaded(module);
  Outcome outcome;
  rt::setConsoleSink([&outcome](std::string_view t) { outcome.console.append(t); });
  std::vector<int> before = openDescriptors();
  rt::CallResult result = m.call(outputCount, inputs);
  std::vector<int> after = openDescriptors();
  rt::setConsoleSink({});
  // A stop the module saw but did not acknowledge must not reach the next test's call.
  rt::clearInterrupt();
  // Only descriptors new since the call count: {0,1,2} before and {0,1,2,5} after leaves 5.
  std::vector<int> leaked;
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                      std::back_inserter(leaked));
  EXPECT_TRUE(leaked.empty()) << module << " left descriptors open:" << describe(leaked);
  if (result.error) {
    outcome.identifier = result.error->identifier;
    outcome.message = result.error->message;
  }
  outcome.outputs = std::move(result.outputs);
  return outcome;
}

// `inputs` keeps ownership until callWith has returned; `raw` only borrows.
Outcome call(const std::string& module, int outputCount, std::vector<ArrayPtr> inputs) {
  std::vector<const kvArray*> raw;
  for (const auto& a : inputs) raw.push_back(a.get());
  return callWith(module, outputCount, raw);
}

std::string text(const kvArray* array) {
  if (!array || kvGetClassID(array) != kvCHAR_CLASS) return "<not text>";
  // Room for three bytes per element and the closing zero, so 4 elements get 13 bytes; the resize
  // then cuts at the first zero.
  std::string buffer(kvGetNumberOfElements(array) * 3 + 1, '\0');
  if (kvGetString(array, buffer.data(), buffer.size()) != 0) return "<not text>";
  buffer.resize(std::strlen(buffer.c_str()));
  return buffer;
}

double scalar(const kvArray* array) { return kvGetScalar(array); }

std::vector<kvSize> dims(const kvArray* array) {
  const kvSize* d = kvGetDimensions(array);
  return std::vector<kvSize>(d, d + kvGetNumberOfDimensions(array));
}

// The old value is copied before setenv, which may invalidate the pointer from getenv. `had_`
// tells an unset variable from an empty one, so the destructor can restore either state.
ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  const char* old = std::getenv(name);
  had_ = old != nullptr;
  if (had_) old_ = old;
  setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (had_)
    setenv(name_.c_str(), old_.c_str(), 1);
  else
    unsetenv(name_.c_str());
}

}  // namespace seqseek::test
