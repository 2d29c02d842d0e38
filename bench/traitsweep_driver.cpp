// Calls the traitsweep module once, in process, with offsets read from a text file (one per
// line), and prints the call's wall time in seconds. The offsets are read before the clock
// starts; a JSON argument of millions of offsets would not fit a command line.
//   traitsweep_driver MODULE.so INDEXER FEATURE INPUT INDEX OFFSETS.txt
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "runtime/zulrt.hpp"

using seqseek::rt::ArrayPtr;

namespace {

ArrayPtr text(const std::string& s) { return ArrayPtr(kvCreateString(s.c_str())); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s MODULE INDEXER FEATURE INPUT INDEX OFFSETS\n", argv[0]);
    return 2;
  }
  std::vector<std::uint64_t> offsets;
  {
    std::ifstream in(argv[6]);
    std::uint64_t v;
    while (in >> v) offsets.push_back(v);
  }
  const bool fasta = std::strcmp(argv[2], "fasta") == 0;
  const auto n = static_cast<std::uint32_t>(fasta ? offsets.size() - 1 : offsets.size());
  ArrayPtr count(kvCreateNumericMatrix(1, 1, kvUINT32_CLASS));
  *static_cast<std::uint32_t*>(kvGetData(count.get())) = n;
  ArrayPtr offs(kvCreateNumericMatrix(offsets.size(), 1, kvUINT64_CLASS));
  std::memcpy(kvGetData(offs.get()), offsets.data(), offsets.size() * sizeof(std::uint64_t));
  ArrayPtr type = text(argv[2]), feature = text(argv[3]), ftype = text("uint32"),
           input = text(argv[4]), index = text(argv[5]);
  ArrayPtr unused(kvCreateDoubleScalar(0)), wide(kvCreateDoubleScalar(1));
  const std::vector<const kvArray*> args{type.get(),  feature.get(), ftype.get(),
                                         input.get(), index.get(),   unused.get(),
                                         count.get(), wide.get(),    offs.get()};
  auto module = seqseek::rt::Module::load(argv[1]);
  const auto start = std::chrono::steady_clock::now();
  auto result = module.call(0, args);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (result.error) {
    std::cerr << result.error->identifier << ": " << result.error->message << "\n";
    return 1;
  }
  std::printf("%.3f\n", took.count());
  return 0;
}
