#include "tools/zulrun/arg_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "common/fd_io.hpp"
#include "common/unique_fd.hpp"
#include "tools/zulrun/arg_json.hpp"

namespace seqseek::zulrun {
namespace {

// A read-only mapping of a whole file, unmapped on destruction.
class Mapping {
 public:
  Mapping(int fd, std::size_t size) : size_(size) {
    if (size_ == 0) return;
    void* p = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    data_ = p == MAP_FAILED ? nullptr : static_cast<const char*>(p);
  }
  ~Mapping() {
    if (data_) munmap(const_cast<char*>(data_), size_);
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  bool ok() const { return size_ == 0 || data_; }
  std::string_view text() const { return {data_ ? data_ : "", data_ ? size_ : 0}; }

 private:
  const char* data_ = nullptr;
  std::size_t size_;
};

std::string cannotRead(const std::string& name, int error) {
  return "cannot read " + name + ": " + std::strerror(error);
}

// The JSON value on fd. A regular file is mapped and read in place; standard input that is not
// one (a pipe, a terminal) is read to its end first, so that both take the same way. A named file
// must be a regular file: a device such as /dev/zero has no end to read to.
rt::ArrayPtr readJson(int fd, const std::string& name, bool named) {
  struct stat st {};
  if (fstat(fd, &st) != 0) throw UsageError(cannotRead(name, errno));
  if (S_ISDIR(st.st_mode)) throw UsageError(cannotRead(name, EISDIR));
  if (named && !S_ISREG(st.st_mode))
    throw UsageError("cannot read " + name + ": not a regular file");
  if (S_ISREG(st.st_mode)) {
    Mapping map(fd, static_cast<std::size_t>(st.st_size));
    if (!map.ok()) throw UsageError(cannotRead(name, errno));
    return jsonToArray(map.text(), name);
  }
  constexpr std::size_t kChunk = 1 << 20;
  std::string text;
  for (;;) {
    std::size_t had = text.size();
    text.resize(had + kChunk);
    ssize_t n = readFull(fd, text.data() + had, kChunk);
    if (n < 0) throw UsageError(cannotRead(name, errno));
    text.resize(had + static_cast<std::size_t>(n));
    if (static_cast<std::size_t>(n) < kChunk) break;
  }
  return jsonToArray(text, name);
}

}  // namespace

std::vector<rt::ArrayPtr> argsToArrays(const std::vector<std::string>& args) {
  std::vector<rt::ArrayPtr> arrays;
  std::size_t stdinArg = 0;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string& arg = args[k];
    std::string where = "ARG " + std::to_string(k + 1) + ": ";
    try {
      if (arg.rfind("@@", 0) == 0) {
        arrays.emplace_back(rt::createText(std::string_view(arg).substr(1)));
      } else if (arg == "@-") {
        if (stdinArg)
          throw UsageError("standard input is already read by ARG " + std::to_string(stdinArg) +
                           " (one @- at most)");
        stdinArg = k + 1;
        arrays.push_back(readJson(STDIN_FILENO, "standard input", false));
      } else if (arg.rfind('@', 0) == 0) {
        std::string path = arg.substr(1);
        if (path.empty()) throw UsageError("@ needs a PATH (@@ for a text that starts with @)");
        // Non-blocking, so that a FIFO cannot hold the open; it is refused next.
        UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (!fd) throw UsageError(cannotRead("'" + path + "'", errno));
        arrays.push_back(readJson(fd.get(), "'" + path + "'", true));
      } else {
        arrays.push_back(argToArray(arg));
      }
    } catch (const UsageError& e) {
      throw UsageError(where + e.what());
    }
  }
  return arrays;
}

}  // namespace seqseek::zulrun
