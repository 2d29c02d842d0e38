// traitsweep's Length on arbitrary FASTA and FASTQ files and offsets. The input is
//   byte 0: bit 0 FASTQ (else FASTA), bit 1 wide offsets
//   byte 1: bits 0-3 the entry count N, bits 4-7 how many bytes the index file holds before
//   then those index bytes, the offsets (N + 1 for FASTA) of two bytes each (taken modulo the
//   file size plus 2, or, from 0xFFF0 on, one of a few positions far past the end), then the
//   file.
// Checks every value against a plain count over the file's lines, and that the column follows
// the bytes that were there.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_support.hpp"

namespace seqseek::fuzz {
namespace {

std::uint64_t offsetFrom(std::uint16_t raw, std::size_t fileSize, bool wide) {
  if (raw >= 0xFFF0) {
    const std::uint64_t far[] = {fileSize,     fileSize + 1,           0xFFFFFFFFu,
                                 0x100000000u, std::uint64_t{1} << 62, ~std::uint64_t{0}};
    std::uint64_t v = far[(raw - 0xFFF0) % 6];
    return wide ? v : v & 0xFFFFFFFFu;
  }
  return raw % (fileSize + 2);
}

bool isBlank(char c) { return c == '\n' || c == '\r' || c == ' ' || c == '\t'; }

// End of the line that starts at pos (past its newline, or the file's end).
std::size_t lineEnd(const std::string& file, std::size_t pos) {
  std::size_t nl = file.find('\n', pos);
  return nl == std::string::npos ? file.size() : nl + 1;
}

std::uint64_t nonBlank(const std::string& file, std::size_t from, std::size_t to) {
  return static_cast<std::uint64_t>(
      std::count_if(file.begin() + from, file.begin() + to, [](char c) { return !isBlank(c); }));
}

std::uint64_t fastqLength(const std::string& file, std::uint64_t at) {
  if (at >= file.size()) return 0;
  const std::size_t sequence = lineEnd(file, at);
  if (sequence >= file.size()) return 0;
  return std::min<std::uint64_t>(nonBlank(file, sequence, lineEnd(file, sequence)), 65535);
}

// The lines after the header that start before bound, whole.
std::uint64_t fastaLength(const std::string& file, std::uint64_t at, std::uint64_t bound) {
  if (at >= file.size()) return 0;
  std::uint64_t count = 0;
  for (std::size_t line = lineEnd(file, at); line < file.size() && line < bound;
       line = lineEnd(file, line))
    count += nonBlank(file, line, lineEnd(file, line));
  return count;
}

}  // namespace
}  // namespace seqseek::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace seqseek::fuzz;
  using seqseek::rt::ArrayPtr;
  static const seqseek::rt::Module& traitsweep = module("traitsweep");
  static const std::string inputPath = scratchFile("input.txt");
  static const std::string indexPath = scratchFile("input.idx");

  Bytes bytes(data, size);
  const std::uint8_t options = bytes.byte();
  const bool fastq = options & 1;
  const bool wide = options & 2;
  const std::uint8_t counts = bytes.byte();
  const std::uint32_t n = counts & 15;
  const std::string before(bytes.take(counts >> 4));
  const std::uint32_t listed = fastq ? n : n + 1;
  std::vector<std::uint16_t> raw(listed);
  for (auto& r : raw) r = static_cast<std::uint16_t>(bytes.byte() | bytes.byte() << 8);
  const std::string file(bytes.rest());
  std::vector<std::uint64_t> offsets;
  for (auto r : raw) offsets.push_back(offsetFrom(r, file.size(), wide));
  writeFile(inputPath, file);
  writeFile(indexPath, before);
  // Plain gzip input gets its checkpoint index beside it; each run starts without one.
  removeFile(inputPath + ".gzx");

  std::vector<ArrayPtr> inputs = traitsweepInputs(fastq ? "fastq" : "fasta", "Length", "uint16",
                                                  inputPath, indexPath, n, wide, offsets);
  std::vector<const kvArray*> in;
  for (const ArrayPtr& a : inputs) in.push_back(a.get());

  const seqseek::rt::CallResult r =
      call(traitsweep, 0, in, {"input.txt", "input.idx", "input.txt.gzx"});
  // A file that starts as gzip is read as compressed: refused, or read through its BGZF blocks
  // or its checkpoint index, which the checks below (on the bytes as text) do not model.
  if (file.size() >= 2 && file[0] == '\x1f' && file[1] == '\x8b') {
    expectOutcome(r, {"zymbra:traitsweep:CompressedNeedsWideOffsets",
                      "zymbra:traitsweep:CannotReadInFile", "zymbra:traitsweep:InvalidCIGAR"});
    const std::string packedAfter = readFile(indexPath);
    const std::size_t want = r.error ? before.size() : before.size() + n * (fastq ? 2 : 4);
    FUZZ_CHECK(packedAfter.size() == want && packedAfter.compare(0, before.size(), before) == 0,
               "index of %zu bytes after compressed input, want %zu", packedAfter.size(), want);
    return 0;
  }
  expectOutcome(r, {});
  const std::string after = readFile(indexPath);
  const std::size_t width = fastq ? 2 : 4;
  FUZZ_CHECK(after.size() == before.size() + n * width, "index of %zu bytes, want %zu",
             after.size(), before.size() + n * width);
  FUZZ_CHECK(after.compare(0, before.size(), before) == 0, "bytes before the column changed");
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint64_t got = 0;
    for (std::size_t b = 0; b < width; ++b)
      got |= std::uint64_t{static_cast<unsigned char>(after[before.size() + i * width + b])}
             << (8 * b);
    const std::uint64_t want =
        fastq ? fastqLength(file, offsets[i]) : fastaLength(file, offsets[i], offsets[i + 1]);
    FUZZ_CHECK(got == want, "Length of entry %u is %llu, want %llu", i,
               static_cast<unsigned long long>(got), static_cast<unsigned long long>(want));
  }
  return 0;
}
