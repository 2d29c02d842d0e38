// Printing many NAMEs in the order their entries lie in the file, while their outputs still
// come out in the order given: a compressed source is then read forward, and each stretch of a
// plain gzip text between two checkpoints is decompressed once for a whole batch instead of once
// per NAME. Outputs wait in memory, a bounded amount of it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace seqseek::cli {

// Where the output of one NAME goes: a stream, or a buffer that refuses to grow past its cap
// (it then throws Output::Full, which the batch takes back).
class Output {
 public:
  struct Full {};
  explicit Output(std::FILE* file) : file_(file) {}
  explicit Output(std::size_t cap) : cap_(cap) {}

  void write(std::string_view bytes) {
    if (file_) {
      std::fwrite(bytes.data(), 1, bytes.size(), file_);
      return;
    }
    if (text_.size() + bytes.size() > cap_) throw Full{};
    text_.append(bytes);
  }
  std::string take() noexcept { return std::move(text_); }

 private:
  std::FILE* file_ = nullptr;
  std::size_t cap_ = 0;
  std::string text_;
};

// Where a NAME reads in the file, for the order: its entry's offset, then its place inside it.
using Place = std::pair<std::uint64_t, std::uint64_t>;

// What printing one NAME leaves to say: lines for stderr after its output (warnings, or why it
// failed), and whether it failed.
struct Printed {
  std::string message;
  bool failed = false;
};

// How to print the things asked for, each known by its number in the order asked.
struct OrderedPrint {
  std::function<void(std::size_t from, std::size_t to)> prepare;  // before each batch [from, to)
  std::function<Place(std::size_t k)> place;
  std::function<Printed(std::size_t k, Output& out)> print;
};

// Prints the `count` things through `how`, in batches read in file order; each one's output goes
// to stdout and then its message to stderr, in the order asked. One whose output outgrows what a
// batch holds is printed again on its own, straight to stdout. Returns whether every one printed
// without failing.
bool printInFileOrder(std::size_t count, const OrderedPrint& how);

}  // namespace seqseek::cli
