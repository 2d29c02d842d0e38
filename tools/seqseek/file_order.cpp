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

// Prints one straight to stdout, then its message.
bool printDirect(std::size_t k, const OrderedPrint& how) {
  Output out(stdout);
  return tell(how.print(k, out));
}

bool printBatch(std::size_t from, std::size_t to, const OrderedPrint& how) {
  const std::size_t n = to - from;
  if (how.prepare) how.prepare(from, to);
  if (n == 1) return printDirect(from, how);
  std::vector<Place> places(n);
  for (std::size_t k = 0; k < n; ++k) places[k] = how.place(from + k);
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return places[a] < places[b]; });

  std::vector<Result> results(n);
  std::size_t held = 0;
  bool full = false;  // the batch holds what it can: the rest print in their turn, untried
  for (std::size_t k : order) {
    if (full || held >= kBatchBytes) {
      results[k].direct = true;
      continue;
    }
    Output out(std::min(kNameBytes, kBatchBytes - held));
    try {
      results[k].printed = how.print(from + k, out);
      results[k].out = out.take();
      held += results[k].out.size();
    } catch (const Output::Full&) {
      results[k].direct = true;
      full = kBatchBytes - held < kNameBytes;
    }
  }

  bool clean = true;
  for (std::size_t k = 0; k < n; ++k) {
    if (results[k].direct) {
      clean = printDirect(from + k, how) && clean;
      continue;
    }
    std::fwrite(results[k].out.data(), 1, results[k].out.size(), stdout);
    std::string().swap(results[k].out);
    clean = tell(results[k].printed) && clean;
  }
  return clean;
}

}  // namespace

bool printInFileOrder(std::size_t count, const OrderedPrint& how) {
  bool clean = true;
  for (std::size_t from = 0; from < count; from += kBatchNames)
    clean = printBatch(from, std::min(count, from + kBatchNames), how) && clean;
  return clean;
}

}  // namespace seqseek::cli
