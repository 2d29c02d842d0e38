/*
 * Gives fuzz targets a way to run a module function and turn bad side effects into aborts. A
 * target gets a module, writes its input into the scratch folder, builds the argument arrays and
 * passes them to call, which compares the process's descriptors before and after and then lists
 * the folder. Any mismatch ends in fail, so control comes back only with a result that passed both
 * checks. The folder path and the loaded modules are function-local statics, built on first use
 * and shared by later inputs.
 */
#include "tests/fuzz/fuzz_support.hpp"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace seqseek::fuzz {
namespace {

// Sorted, because call compares two of these lists as whole vectors and runs binary_search on the
// earlier one. The descriptor that opendir itself holds shows up in the listing, so it is left
// out.
std::vector<int> openDescriptors() {
  std::vector<int> fds;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return fds;
  const int own = dirfd(dir);
  while (dirent* e = readdir(dir)) {
    // Without this skip, atoi would turn "." and ".." into 0 and report descriptor 0 twice more.
    if (e->d_name[0] == '.') continue;
    const int fd = std::atoi(e->d_name);
    if (fd != own) fds.push_back(fd);
  }
  closedir(dir);
  std::sort(fds.begin(), fds.end());
  return fds;
}

std::vector<std::string> scratchListing() {
  std::vector<std::string> names;
  DIR* dir = opendir(scratch().c_str());
  if (!dir) fail("cannot list %s", scratch().c_str());
  while (dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      names.emplace_back(e->d_name);
  }
  closedir(dir);
  return names;
}

// Runs as an exit handler, where an escaping exception would terminate the process, so filesystem
// errors go into an error code and are dropped.
void removeScratch() {
  std::error_code ignored;
  std::filesystem::remove_all(scratch(), ignored);
}

}  // namespace

// abort does not run exit handlers, so the scratch folder and the files of the failing input stay
// on disk after a finding.
void fail(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::fputs("fuzz finding: ", stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
  std::fflush(stderr);
  std::abort();
}

void failCheck(const char* file, int line, const char* condition, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::fprintf(stderr, "fuzz finding: %s:%d: %s: ", file, line, condition);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
  std::fflush(stderr);
  std::abort();
}

// The order of the two statics matters. Exit handlers and static destructors run in reverse order
// of registration, so registering removeScratch after path is built makes it run while path is
// still alive.
const std::string& scratch() {
  static const std::string path = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/seqseek-fuzz.XXXXXX";
    // mkdtemp replaces the X characters in place, so pattern holds the real folder name
    // afterwards.
    if (!mkdtemp(pattern.data())) fail("mkdtemp %s failed", pattern.c_str());
    return pattern;
  }();
  static const bool registered = [] { return std::atexit(removeScratch) == 0; }();
  (void)registered;
  return path;
}

std::string scratchFile(std::string_view name) { return scratch() + "/" + std::string(name); }

void writeFile(const std::string& path, std::string_view bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) fail("cannot create %s", path.c_str());
  // Buffered bytes may reach the disk only at fclose, so its result counts as part of the write.
  // Empty bytes pass as 0 == 0 and leave an empty file.
  if (std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0)
    fail("cannot write %s", path.c_str());
}

// A file that cannot be opened reads as an empty string, the same as an empty file; exists tells
// them apart.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

void removeFile(const std::string& path) { ::unlink(path.c_str()); }

const rt::Module& module(const char* name) {
  static std::map<std::string, std::unique_ptr<rt::Module>> loaded;
  auto& slot = loaded[name];
  if (!slot) {
    // One thread per call keeps runs reproducible; a stop scheduled by the environment would
    // make every input look interrupted.
    ::setenv("ZUL_THREADS", "1", 1);
    ::unsetenv("ZUL_INTERRUPT_AFTER");
    rt::setConsoleSink([](std::string_view) {});
    // The map owns each module through a pointer and never erases it, so returned references stay
    // valid while other modules are added.
    slot = std::make_unique<rt::Module>(
        rt::Module::load(std::string(SEQSEEK_BIN_DIR) + "/" + name + ".so"));
    (void)scratch();
  }
  return *slot;
}

rt::CallResult call(const rt::Module& m, int outputCount, const std::vector<const kvArray*>& inputs,
                    const std::vector<std::string>& keep) {
  const std::vector<int> before = openDescriptors();
  rt::CallResult result = m.call(outputCount, inputs);
  rt::clearInterrupt();
  const std::vector<int> after = openDescriptors();
  // With {0,1,2} before and {0,1,2,5} after, the message lists 5. A descriptor the call closed
  // also makes the lists differ, though only new numbers are printed.
  if (after != before) {
    std::string list;
    for (int fd : after)
      if (!std::binary_search(before.begin(), before.end(), fd)) list += " " + std::to_string(fd);
    fail("%s left descriptors open:%s (error %s)", m.name().c_str(), list.c_str(),
         result.error ? result.error->identifier.c_str() : "none");
  }
  // SEQSEEK_FUZZ_VERBOSE=1 shows what each input led to, for checking that seeds reach their
  // paths.
  static const bool verbose = std::getenv("SEQSEEK_FUZZ_VERBOSE") != nullptr;
  if (verbose)
    std::fprintf(stderr, "  %s: %s\n", m.name().c_str(),
                 result.error ? result.error->identifier.c_str() : "success");
  // The listing covers the whole folder, so keep must also name files the target wrote itself. A
  // kept name that is absent is accepted.
  for (const std::string& name : scratchListing()) {
    if (std::find(keep.begin(), keep.end(), name) == keep.end())
      fail("%s left the file %s behind", m.name().c_str(), name.c_str());
  }
  return result;
}

std::string textSeen(const kvArray* array) {
  // Four bytes per element plus a terminator: 3 elements get 13 bytes.
  std::string buf(kvGetNumberOfElements(array) * 4 + 1, '\0');
  if (kvGetString(array, buf.data(), buf.size()) != 0) return {};
  return std::string(buf.c_str());
}

// An empty allowed list means that any error is a finding.
void expectOutcome(const rt::CallResult& r, const std::vector<std::string_view>& allowed) {
  if (!r.error) return;
  for (std::string_view id : allowed)
    if (r.error->identifier == id) return;
  fail("unexpected error %s: %s", r.error->identifier.c_str(), r.error->message.c_str());
}

// The position of each array is its argument number, so the order must stay. The returned pointers
// own the arrays and must outlive the call that uses their raw pointers.
std::vector<rt::ArrayPtr> traitsweepInputs(const char* kind, const char* feature, const char* type,
                                           const std::string& input, const std::string& index,
                                           std::uint32_t entries, bool wide,
                                           const std::vector<std::uint64_t>& offsets) {
  std::vector<rt::ArrayPtr> inputs;
  inputs.emplace_back(kvCreateString(kind));
  inputs.emplace_back(kvCreateString(feature));
  inputs.emplace_back(kvCreateString(type));
  inputs.emplace_back(kvCreateString(input.c_str()));
  inputs.emplace_back(kvCreateString(index.c_str()));
  inputs.emplace_back(kvCreateDoubleScalar(0));
  rt::ArrayPtr count(kvCreateNumericMatrix(1, 1, kvUINT32_CLASS));
  *static_cast<std::uint32_t*>(kvGetData(count.get())) = entries;
  inputs.push_back(std::move(count));
  inputs.emplace_back(kvCreateDoubleScalar(wide ? 1 : 0));
  // The row count comes from offsets, not entries: the FASTA target passes one more offset than
  // entries, so 3 entries come with 4 rows.
  rt::ArrayPtr list(
      kvCreateNumericMatrix(offsets.size(), 1, wide ? kvUINT64_CLASS : kvUINT32_CLASS));
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    if (wide)
      static_cast<std::uint64_t*>(kvGetData(list.get()))[i] = offsets[i];
    else
      static_cast<std::uint32_t*>(kvGetData(list.get()))[i] =
          static_cast<std::uint32_t>(offsets[i]);
  }
  inputs.push_back(std::move(list));
  return inputs;
}

}  // namespace seqseek::fuzz
