// Module loading and the call boundary, where host errors and stray exceptions are caught.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <new>
#include <sstream>

#include "runtime/array.hpp"
#include "runtime/call_state.hpp"
#include "runtime/zulrt.hpp"

#ifndef SEQSEEK_INSTALL_LIBDIR
// Finds a shared library by name or path, loads it and runs its zulFunction. Module::load tries
// the candidate files in order and returns a Module that owns the library handle. Module::call
// sets up the state that host services reach through the thread, runs the entry point, turns what
// it throws into an error in the result, and separates the outputs from the arrays to free. A
// failed load throws LoadError, while an exception from the module comes back as a result.
#define SEQSEEK_INSTALL_LIBDIR "/usr/local/lib/seqseek"
#endif
#ifndef SEQSEEK_RELATIVE_LIBDIR
#define SEQSEEK_RELATIVE_LIBDIR "../lib/seqseek"
#endif

namespace seqseek::rt {
namespace {

std::string programFolder() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string p(path, static_cast<std::size_t>(n));
  auto slash = p.rfind('/');
  return slash == std::string::npos ? "." : p.substr(0, slash ? slash : 1);
}

// /x/libfoo.so gives foo, while lib.so gives lib, as a bare prefix is kept. The result appears in
// error identifiers, as in zymbra:foo:OutOfMemory.
std::string stem(const std::string& path) {
  auto slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.size() > 3 && base.compare(base.size() - 3, 3, ".so") == 0) base.resize(base.size() - 3);
  if (base.rfind("lib", 0) == 0 && base.size() > 3) base.erase(0, 3);
  return base;
}

}  // namespace

std::vector<std::string> moduleSearchPath() {
  std::string here = programFolder();
  // The install folder both as configured and relative to an installed zulrun, so that a tree
  // installed under another prefix still finds its modules.
  std::vector<std::string> folders{here, here + "/lib", here + "/" SEQSEEK_RELATIVE_LIBDIR,
                                   SEQSEEK_INSTALL_LIBDIR};
  // These folders come last and the first file that loads wins, so the variable adds places to
  // look but does not override the ones above.
  if (const char* extra = std::getenv("ZUL_MODULE_PATH")) {
    std::stringstream list(extra);
    std::string folder;
    while (std::getline(list, folder, ':'))
      if (!folder.empty()) folders.push_back(folder);
  }
  return folders;
}

Module::Module(void* handle, Entry entry, std::string name, std::string path)
    : handle_(handle), entry_(entry), name_(std::move(name)), path_(std::move(path)) {}

Module::Module(Module&& other) noexcept
    : handle_(other.handle_),
      entry_(other.entry_),
      name_(std::move(other.name_)),
      path_(std::move(other.path_)) {
  // Only one object may close the handle; the moved-from one now has nothing for its destructor to
  // close.
  other.handle_ = nullptr;
}

Module::~Module() {
  if (handle_) dlclose(handle_);
}

Module Module::load(const std::string& nameOrPath) {
  std::vector<std::string> candidates;
  std::vector<std::string> folders;
  if (nameOrPath.find('/') != std::string::npos) {
    candidates.push_back(nameOrPath);
  } else {
    folders = moduleSearchPath();
    for (const auto& folder : folders) candidates.push_back(folder + "/" + nameOrPath + ".so");
  }
  std::string lastError;
  for (const auto& path : candidates) {
    // Absent files are passed over quietly, so lastError keeps the reason from a file that exists
    // but does not load. The search goes on after such a failure.
    if (access(path.c_str(), F_OK) != 0) continue;
    // Modules stay mapped until the process exits: they keep no state, and the leak checker
    // can then still name the code of an allocation made inside one.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle) {
      const char* why = dlerror();
      lastError = why ? why : "cannot load";
      continue;
    }
    auto entry = reinterpret_cast<Entry>(dlsym(handle, "zulFunction"));
    if (!entry) {
      dlclose(handle);
      lastError = path + ": no zulFunction";
      continue;
    }
    return Module(handle, entry, stem(path), path);
  }
  std::string message = "cannot load module '" + nameOrPath + "'";
  if (!lastError.empty()) message += " (" + lastError + ")";
  if (!folders.empty()) {
    message += "; searched:";
    for (const auto& folder : folders) message += " " + folder;
  }
  throw LoadError(message);
}

CallResult Module::call(int outputCount, const std::vector<const kvArray*>& inputs) const {
  return call(outputCount, inputs, defaultContext());
}

CallResult Module::call(int outputCount, const std::vector<const kvArray*>& inputs,
                        CallContext& context) const {
  CallResult result;
  // One slot is there even when no output is asked for, so a module can store a first result in
  // any case.
  std::vector<kvArray*> slots(static_cast<std::size_t>(outputCount > 0 ? outputCount : 1), nullptr);
  std::vector<const kvArray*> in(inputs);
  CallState state(context);
  // Declared after state, so it is destroyed first and the thread is never left pointing at a dead
  // CallState.
  CallScope scope(state);
  try {
    entry_(outputCount, slots.data(), static_cast<int>(in.size()),
           in.empty() ? nullptr : in.data());
  } catch (const RaisedError& e) {
    result.error = CallError{e.identifier, e.message};
  } catch (const std::bad_alloc&) {
    result.error = CallError{"zymbra:" + name_ + ":OutOfMemory", "Out of memory."};
  } catch (const std::exception& e) {
    result.error = CallError{"zymbra:" + name_ + ":InternalError", e.what()};
  } catch (...) {
    result.error = CallError{"zymbra:" + name_ + ":InternalError", "Unexpected failure."};
  }
  if (result.error) {
    // With nothing kept, slots filled before the error are freed too, and outputs stays empty.
    freeUnkept(state, nullptr, 0);
    return result;
  }
  freeUnkept(state, slots.data(), slots.size());
  while (!slots.empty() && !slots.back()) slots.pop_back();
  // Trailing empty slots are gone by now, but a gap stays as a null output: {A, null, B, null}
  // gives {A, null, B}.
  for (kvArray* slot : slots) result.outputs.emplace_back(slot);
  return result;
}

}  // namespace seqseek::rt
