#include "tools/seqseek/file_order.hpp"

#include <algorithm>
#include <numeric>

namespace seqseek::cli {
namespace {

// A batch holds at most this many names, and this much output in all and per name: enough for
// thousands of reads or regions, far below what a user's machine can spare.
constexpr std::size_t kBatchNames = 65536;
constexpr std::size_t kBatchBytes = std::size_t{16} << 20;
constexpr std::size_t kNameBytes = std::size_t{4} << 20;

struct Result {
  std::string out;
  Printed printed;
  bool direct = false;  // not held: printed in its turn, straight to stdout
};

// The message after a name's output; whether the name printed without failing.
bool tell(const Printed& p) {
  if (!p.message.empty()) {
    std::fflush(stdout);
    std::fputs(p.message.c_str(), stderr);
  }
  return !p.failed;
}

// Prints one name straight to stdout, then its message.
bool printDirect(const std::string& name, const OrderedPrint& how) {
  Output out(stdout);
  return tell(how.print(name, out));
}

bool printBatch(const std::vector<std::string>& names, std::size_t from, std::size_t to,
                const OrderedPrint& how) {
  const std::size_t n = to - from;
  if (n == 1) return printDirect(names[from], how);
  std::vector<Place> places(n);
  for (std::size_t k = 0; k < n; ++k) places[k] = how.place(names[from + k]);
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return places[a] < places[b]; });

  std::vector<Result> results(n);
  std::size_t held = 0;
  for (std::size_t k : order) {
    if (held >= kBatchBytes) {
      results[k].direct = true;
      continue;
    }
    Output out(std::min(kNameBytes, kBatchBytes - held));
    try {
      results[k].printed = how.print(names[from + k], out);
      results[k].out = out.take();
      held += results[k].out.size();
    } catch (const Output::Full&) {
      results[k].direct = true;
    }
  }

  bool clean = true;
  for (std::size_t k = 0; k < n; ++k) {
    if (results[k].direct) {
      clean = printDirect(names[from + k], how) && clean;
      continue;
    }
    std::fwrite(results[k].out.data(), 1, results[k].out.size(), stdout);
    std::string().swap(results[k].out);
    clean = tell(results[k].printed) && clean;
  }
  return clean;
}

}  // namespace

bool printInFileOrder(const std::vector<std::string>& names, const OrderedPrint& how) {
  bool clean = true;
  for (std::size_t from = 0; from < names.size(); from += kBatchNames)
    clean = printBatch(names, from, std::min(names.size(), from + kBatchNames), how) && clean;
  return clean;
}

}  // namespace seqseek::cli
