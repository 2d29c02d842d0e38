// traitsweep's SAM features on arbitrary lines and offsets. The input is
//   byte 0: bits 0-2 the feature (Flag, Position, MappingQuality, MatePosition, MateIndex,
//           QueryLength, EndPosition, Reference), bit 3 wide offsets
//   byte 1: bits 0-3 the entry count N, bits 4-7 how many bytes the index file holds before
//   then those index bytes, N offsets of two bytes each (taken modulo the file size plus 2, or,
//   from 0xFFF0 on, one of a few positions far past the end), then the SAM file.
// Checks that the column has N values of the feature's width after the bytes that were there,
// or that the file is byte for byte as before after an invalid CIGAR; the four scanned numbers
// against sscanf with the feature's format; MateIndex links in pairs; Reference codes come in
// order of first appearance.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fuzz/fuzz_support.hpp"

namespace seqseek::fuzz {
namespace {

struct FeatureInfo {
  const char* name;
  std::size_t width;
  const char* format;  // the scan format of a number read by sscanf, or null
};

constexpr FeatureInfo kFeatures[] = {
    {"Flag", 2, "%*s %hu"},
    {"Position", 4, "%*s %*u %*s %lu"},
    {"MappingQuality", 1, "%*s %*u %*s %*u %hu"},
    {"MatePosition", 4, "%*s %*u %*s %*u %*u %*s %*s %lu"},
    {"MateIndex", 4, nullptr},
    {"QueryLength", 2, nullptr},
    {"EndPosition", 4, nullptr},
    {"Reference", 1, nullptr},
};

std::uint64_t offsetFrom(std::uint16_t raw, std::size_t fileSize, bool wide) {
  if (raw >= 0xFFF0) {
    const std::uint64_t far[] = {fileSize,     fileSize + 1,           0xFFFFFFFFu,
                                 0x100000000u, std::uint64_t{1} << 62, ~std::uint64_t{0}};
    std::uint64_t v = far[(raw - 0xFFF0) % 6];
    return wide ? v : v & 0xFFFFFFFFu;
  }
  return raw % (fileSize + 2);
}

// The line at pos as sscanf sees it, or nothing when sscanf could not read it as the module
// does: a zero byte inside, or a number too long for 32 bits (which the module keeps modulo
// 2^32 while sscanf saturates).
bool scanLine(const std::string& file, std::uint64_t pos, std::string& line) {
  line.clear();
  if (pos >= file.size()) return true;
  std::size_t end = file.find('\n', pos);
  line = file.substr(pos, (end == std::string::npos ? file.size() : end) - pos);
  if (line.find('\0') != std::string::npos) return false;
  std::size_t run = 0;
  for (char c : line) {
    run = (c >= '0' && c <= '9') ? run + 1 : 0;
    if (run > 9) return false;
  }
  return true;
}

// The CIGAR walks as the column documents them: "*" gives 0 (QueryLength) or POS (EndPosition);
// M, =, X count in both, I and S in the query, D and N on the reference; each length keeps 16
// (query) or 32 bits. Nothing for an invalid CIGAR.
std::optional<std::uint32_t> cigarValue(const std::string& cigar, bool query, std::uint32_t pos) {
  if (cigar.empty() || cigar[0] == '*') return query ? 0 : pos;
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < cigar.size();) {
    std::uint32_t length = 0;
    for (; i < cigar.size() && cigar[i] >= '0' && cigar[i] <= '9'; ++i) {
      length = length * 10 + static_cast<std::uint32_t>(cigar[i] - '0');
      if (query) length &= 0xFFFF;
    }
    if (i == cigar.size()) return std::nullopt;
    const char op = cigar[i++];
    const bool both = op == 'M' || op == '=' || op == 'X';
    const bool counted = both || (query ? op == 'I' || op == 'S' : op == 'D' || op == 'N');
    if (std::string_view("MIDNSHP=X").find(op) == std::string_view::npos) return std::nullopt;
    if (counted) sum += length;
  }
  return query ? sum & 0xFFFF : pos + sum - 1;
}

std::uint64_t valueAt(const std::string& column, std::size_t i, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t b = 0; b < width; ++b)
    v |= std::uint64_t{static_cast<unsigned char>(column[i * width + b])} << (8 * b);
  return v;
}

}  // namespace
}  // namespace seqseek::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace seqseek::fuzz;
  using seqseek::rt::ArrayPtr;
  static const seqseek::rt::Module& traitsweep = module("traitsweep");
  static const std::string inputPath = scratchFile("input.sam");
  static const std::string indexPath = scratchFile("input.idx");

  Bytes bytes(data, size);
  const std::uint8_t options = bytes.byte();
  const FeatureInfo& feature = kFeatures[options & 7];
  const bool wide = options & 8;
  const std::uint8_t counts = bytes.byte();
  const std::uint32_t n = counts & 15;
  const std::string before(bytes.take(counts >> 4));
  std::vector<std::uint16_t> raw(n);
  for (auto& r : raw) r = static_cast<std::uint16_t>(bytes.byte() | bytes.byte() << 8);
  const std::string file(bytes.rest());
  std::vector<std::uint64_t> offsets;
  for (auto r : raw) offsets.push_back(offsetFrom(r, file.size(), wide));
  writeFile(inputPath, file);
  writeFile(indexPath, before);
  // Plain gzip input gets its checkpoint index beside it; each run starts without one.
  removeFile(inputPath + ".gzx");

  std::vector<ArrayPtr> inputs =
      traitsweepInputs("sam", feature.name, "uint32", inputPath, indexPath, n, wide, offsets);
  std::vector<const kvArray*> in;
  for (const ArrayPtr& a : inputs) in.push_back(a.get());

  const seqseek::rt::CallResult r =
      call(traitsweep, 0, in, {"input.sam", "input.idx", "input.sam.gzx"});
  // A file that starts as gzip is read as compressed: refused, or read through its BGZF blocks
  // or its checkpoint index, which the checks below (on the bytes as text) do not model.
  if (file.size() >= 2 && file[0] == '\x1f' && file[1] == '\x8b') {
    expectOutcome(r, {"zymbra:traitsweep:CompressedNeedsWideOffsets",
                      "zymbra:traitsweep:CannotReadInFile", "zymbra:traitsweep:InvalidCIGAR"});
    const std::string packedAfter = readFile(indexPath);
    const std::size_t want = r.error ? before.size() : before.size() + n * feature.width;
    FUZZ_CHECK(packedAfter.size() == want && packedAfter.compare(0, before.size(), before) == 0,
               "index of %zu bytes after compressed input, want %zu", packedAfter.size(), want);
    return 0;
  }
  const std::string after = readFile(indexPath);

  // QueryLength and EndPosition: the values, or that some CIGAR is invalid, when sscanf reads
  // every entry's line as the module does.
  const bool query = std::strcmp(feature.name, "QueryLength") == 0;
  const bool cigarFeature = query || std::strcmp(feature.name, "EndPosition") == 0;
  std::vector<std::uint32_t> cigarWant;
  bool cigarKnown = cigarFeature, cigarInvalid = false;
  for (std::uint32_t i = 0; cigarKnown && i < n; ++i) {
    std::string line;
    if (!scanLine(file, offsets[i], line)) {
      cigarKnown = false;
      break;
    }
    std::string cigar(line.size() + 1, '\0');
    unsigned long pos = 0;
    const int got = query ? std::sscanf(line.c_str(), "%*s %*u %*s %*u %*u %s", cigar.data())
                          : std::sscanf(line.c_str(), "%*s %*u %*s %lu %*u %s", &pos, cigar.data());
    cigar.resize(std::strlen(cigar.c_str()));
    if (got < (query ? 1 : 2)) {
      cigarWant.push_back(0);
      continue;
    }
    const std::optional<std::uint32_t> v =
        cigarValue(cigar, query, static_cast<std::uint32_t>(pos));
    if (!v) cigarInvalid = true;
    cigarWant.push_back(v.value_or(0));
  }
  if (cigarKnown)
    FUZZ_CHECK(cigarInvalid == (r.error.has_value()), "invalid CIGAR %d, error %s", cigarInvalid,
               r.error ? r.error->identifier.c_str() : "none");

  if (r.error) {
    const bool cigar = std::strcmp(feature.name, "QueryLength") == 0 ||
                       std::strcmp(feature.name, "EndPosition") == 0;
    FUZZ_CHECK(cigar, "%s raised %s", feature.name, r.error->identifier.c_str());
    expectOutcome(r, {"zymbra:traitsweep:InvalidCIGAR"});
    FUZZ_CHECK(after == before, "index not restored after %s", r.error->identifier.c_str());
    return 0;
  }
  FUZZ_CHECK(after.size() == before.size() + n * feature.width, "index of %zu bytes, want %zu",
             after.size(), before.size() + n * feature.width);
  FUZZ_CHECK(after.compare(0, before.size(), before) == 0, "bytes before the column changed");
  const std::string column = after.substr(before.size());

  if (feature.format) {
    std::string line;
    for (std::uint32_t i = 0; i < n; ++i) {
      if (!scanLine(file, offsets[i], line)) continue;
      unsigned long wideValue = 0;
      unsigned short shortValue = 0;
      const bool isShort = std::strstr(feature.format, "%hu") != nullptr;
      if (isShort)
        (void)std::sscanf(line.c_str(), feature.format, &shortValue);
      else
        (void)std::sscanf(line.c_str(), feature.format, &wideValue);
      const std::uint64_t mask = feature.width == 8 ? ~0ull : (1ull << (8 * feature.width)) - 1;
      const std::uint64_t want = (isShort ? shortValue : wideValue) & mask;
      FUZZ_CHECK(valueAt(column, i, feature.width) == want, "%s of entry %u is %llu, sscanf %llu",
                 feature.name, i,
                 static_cast<unsigned long long>(valueAt(column, i, feature.width)),
                 static_cast<unsigned long long>(want));
    }
  } else if (cigarKnown) {
    for (std::uint32_t i = 0; i < n; ++i)
      FUZZ_CHECK(valueAt(column, i, feature.width) == cigarWant[i],
                 "%s of entry %u is %llu, want %u", feature.name, i,
                 static_cast<unsigned long long>(valueAt(column, i, feature.width)), cigarWant[i]);
  } else if (std::strcmp(feature.name, "MateIndex") == 0) {
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint64_t mate = valueAt(column, i, 4);
      if (mate == 0) continue;
      FUZZ_CHECK(mate <= n && mate != i + 1, "entry %u has mate %llu", i,
                 static_cast<unsigned long long>(mate));
      FUZZ_CHECK(valueAt(column, mate - 1, 4) == i + 1, "mate of entry %u does not point back", i);
    }
  } else if (std::strcmp(feature.name, "Reference") == 0) {
    unsigned highest = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
      const unsigned code = static_cast<unsigned>(valueAt(column, i, 1));
      FUZZ_CHECK(code <= highest + 1 || code == 255, "code %u after codes up to %u", code, highest);
      if (code > highest) highest = code;
    }
  }
  return 0;
}
