// Calls alignport's query services in process and prints the wall time of one call in seconds
// (module load and input building excluded). A start list of a whole reference would not fit
// on a command line, so it is taken from getstartsinref here, before the clock starts.
//   alignport_features_driver MODULE.so BAM BAI REF starts
//       getstartsinref with 3 outputs; prints "SECONDS ROWS"
//   alignport_features_driver MODULE.so BAM BAI REF random|consecutive N SEED
//       getfeaturesinrefbyindex of Position, Signature, Sequence and Quality for N ordinals,
//       spread at random over the reference or in one consecutive run; prints
//       "SECONDS FILLED BEGIN END": rows filled and the 0-based half-open region fetched
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "runtime/zulrt.hpp"

namespace rt = seqseek::rt;
using rt::ArrayPtr;

namespace {

ArrayPtr text(const char* s) { return ArrayPtr(kvCreateString(s)); }

template <class T>
ArrayPtr int32Column(const std::vector<T>& v) {
  ArrayPtr a(kvCreateNumericMatrix(v.size(), 1, kvINT32_CLASS));
  if (!v.empty()) std::memcpy(kvGetData(a.get()), v.data(), v.size() * sizeof(std::int32_t));
  return a;
}

int fail(const rt::CallResult& r) {
  std::fprintf(stderr, "%s: %s\n", r.error->identifier.c_str(), r.error->message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s MODULE BAM BAI REF starts|random|consecutive [N SEED]\n",
                 argv[0]);
    return 2;
  }
  const std::string mode = argv[5];
  auto module = rt::Module::load(argv[1]);
  ArrayPtr bam = text(argv[2]), bai = text(argv[3]);
  ArrayPtr ref(kvCreateDoubleScalar(std::atof(argv[4])));
  ArrayPtr startsName = text("getstartsinref");
  using Clock = std::chrono::steady_clock;

  if (mode == "starts") {
    const auto start = Clock::now();
    auto r = module.call(3, {startsName.get(), bam.get(), bai.get(), ref.get()});
    const std::chrono::duration<double> took = Clock::now() - start;
    if (r.error) return fail(r);
    std::printf("%.3f %zu\n", took.count(), kvGetNumberOfElements(r.outputs[0].get()));
    return 0;
  }
  if (argc != 8 || (mode != "random" && mode != "consecutive")) {
    std::fprintf(stderr, "unknown mode or missing N SEED\n");
    return 2;
  }
  const std::size_t n = std::strtoul(argv[6], nullptr, 10);
  std::mt19937_64 random(std::strtoull(argv[7], nullptr, 10));

  auto r = module.call(1, {startsName.get(), bam.get(), bai.get(), ref.get()});
  if (r.error) return fail(r);
  const auto* oneBased = static_cast<const std::uint32_t*>(kvGetData(r.outputs[0].get()));
  const std::size_t count = kvGetNumberOfElements(r.outputs[0].get());
  if (count < n || n == 0) {
    std::fprintf(stderr, "reference has %zu records, fewer than %zu\n", count, n);
    return 1;
  }
  std::vector<std::int32_t> s(count);
  for (std::size_t i = 0; i < count; ++i) s[i] = static_cast<std::int32_t>(oneBased[i]) - 1;

  std::vector<std::int32_t> w;
  if (mode == "consecutive") {
    const std::size_t first = 1 + random() % (count - n + 1);
    for (std::size_t k = 0; k < n; ++k) w.push_back(static_cast<std::int32_t>(first + k));
  } else {
    std::vector<std::int32_t> all(count);
    for (std::size_t i = 0; i < count; ++i) all[i] = static_cast<std::int32_t>(i + 1);
    std::shuffle(all.begin(), all.end(), random);
    w.assign(all.begin(), all.begin() + n);
    std::sort(w.begin(), w.end());
  }

  ArrayPtr service = text("getfeaturesinrefbyindex");
  ArrayPtr names(kvCreateCellMatrix(1, 4));
  const char* features[] = {"Position", "Signature", "Sequence", "Quality"};
  for (kvSize i = 0; i < 4; ++i) kvSetCell(names.get(), i, kvCreateString(features[i]));
  ArrayPtr wanted = int32Column(w), startList = int32Column(s);
  const auto start = Clock::now();
  auto f = module.call(4, {service.get(), bam.get(), bai.get(), names.get(), ref.get(),
                           wanted.get(), startList.get()});
  const std::chrono::duration<double> took = Clock::now() - start;
  if (f.error) return fail(f);
  const auto* positions = static_cast<const std::uint32_t*>(kvGetData(f.outputs[0].get()));
  std::size_t filled = 0;
  for (std::size_t i = 0; i < n; ++i) filled += positions[i] == oneBased[w[i] - 1];
  std::printf("%.3f %zu %d %d\n", took.count(), filled, s[w.front() - 1], s[w.back() - 1] + 1);
  return 0;
}
