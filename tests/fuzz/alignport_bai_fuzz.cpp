// alignport's services that load a BAI, on a fixed sorted BAM with an arbitrary BAI. The input is
//   byte 0: bits 0-1 the service (0 getstartsinref, 1 writesambyregion of the whole reference,
//           2 dumpinfobyregion of a part of it, 3 getfeaturesinrefbyindex of some ordinals),
//           bit 2 the reference (chr1 or chr2), bits 3-5 the BAI's base: 0 the rest of the
//           input is the BAI itself; 1 the fixture's own BAI; 2 that of a file whose references
//           hold the first half of the fixture's records; 3 that of a file with chr1 only; 4 with
//           a third reference; 5 with no record on chr2; 6 and 7 as 1
//   then, for a base other than 0, edits of 4 bytes each, applied in order: a position (2
//   bytes, little-endian, modulo the BAI's length + 1), an operation (low 2 bits: 0 xor the byte
//   there with the value, 1 add the value less 128 to the 32-bit number there, 2 cut the BAI
//   there, 3 set the 64-bit number there to a virtual offset of the BAM's last blocks, the
//   value less 128 blocks from its end) and a value.
// Whatever the BAI, the call must not crash, leak or leave a file, and may only succeed or
// raise CorruptedBAMFile or BAMIndexMissing; with the fixture's own BAI unchanged, it must
// succeed, and getstartsinref must give the starts of every record of the reference.
#include <htslib/hts.h>
#include <htslib/sam.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_support.hpp"

namespace seqseek::fuzz {
namespace {

constexpr int kOnChr1 = 800;
constexpr int kOnChr2 = 400;

struct Fixture {
  std::string bam;
  std::uint64_t bamSize = 0;
  std::vector<std::string> bais;         // the bases 1 to 5
  std::vector<std::uint32_t> starts[2];  // 1-based, of each reference's records in file order
};

// Sorted SAM text: `counts[k]` records on reference k of `references`, each record alike in
// every file, then some without a reference when `unplaced`.
std::string fixtureSam(int references, const std::vector<int>& counts, bool unplaced) {
  std::string sam = "@HD\tVN:1.6\tSO:coordinate\n";
  for (int r = 1; r <= references; ++r) sam += "@SQ\tSN:chr" + std::to_string(r) + "\tLN:400000\n";
  std::uint32_t seed = 11;
  for (std::size_t r = 0; r < counts.size(); ++r) {
    for (int i = 0; i < counts[r]; ++i) {
      std::string bases;
      for (int k = 0; k < 60; ++k) {
        seed = seed * 1103515245u + 12345u;
        bases += "ACGT"[(seed >> 16) & 3];
      }
      sam += "q" + std::to_string(r) + "_" + std::to_string(i) + "\t" + (i % 7 ? "0" : "4") +
             "\tchr" + std::to_string(r + 1) + "\t" + std::to_string(1 + 397 * i) + "\t30\t" +
             (i % 7 ? "60M" : "*") + "\t*\t0\t0\t" + bases + "\t*\n";
    }
  }
  if (unplaced)
    for (int i = 0; i < 20; ++i)
      sam += "u" + std::to_string(i) + "\t4\t*\t0\t0\t*\t*\t0\t0\tAC\t*\n";
  return sam;
}

// Writes the BAM of the SAM text and its BAI with htslib; returns the BAM path. Fills `starts`
// when given.
std::string writeBam(const std::string& name, const std::string& samText,
                     std::vector<std::uint32_t>* starts = nullptr) {
  const std::string sam = scratchFile(name + ".sam");
  const std::string bam = scratchFile(name + ".bam");
  writeFile(sam, samText);
  htsFile* in = hts_open(sam.c_str(), "r");
  htsFile* out = hts_open(bam.c_str(), "wb");
  sam_hdr_t* header = in ? sam_hdr_read(in) : nullptr;
  if (!header || !out || sam_hdr_write(out, header) < 0) fail("cannot write %s", bam.c_str());
  bam1_t* b = bam_init1();
  while (sam_read1(in, header, b) >= 0) {
    if (sam_write1(out, header, b) < 0) fail("cannot write %s", bam.c_str());
    if (starts && b->core.tid >= 0)
      starts[b->core.tid].push_back(static_cast<std::uint32_t>(b->core.pos + 1));
  }
  bam_destroy1(b);
  sam_hdr_destroy(header);
  hts_close(in);
  if (hts_close(out) != 0 || sam_index_build2(bam.c_str(), (bam + ".bai").c_str(), 0) != 0)
    fail("cannot index %s", bam.c_str());
  removeFile(sam);
  return bam;
}

const Fixture& fixture() {
  static const Fixture f = [] {
    Fixture x;
    x.bam = writeBam("fixture", fixtureSam(2, {kOnChr1, kOnChr2}, true), x.starts);
    x.bamSize = readFile(x.bam).size();
    const std::string others[] = {
        writeBam("half", fixtureSam(2, {kOnChr1 / 2, kOnChr2 / 2}, true)),
        writeBam("one", fixtureSam(1, {kOnChr1}, false)),
        writeBam("three", fixtureSam(3, {kOnChr1, kOnChr2, 50}, true)),
        writeBam("no_chr2", fixtureSam(2, {kOnChr1}, true)),
    };
    x.bais.push_back(readFile(x.bam + ".bai"));
    for (const std::string& other : others) {
      x.bais.push_back(readFile(other + ".bai"));
      removeFile(other);
      removeFile(other + ".bai");
    }
    return x;
  }();
  return f;
}

void edit(std::string& bai, Bytes& bytes, std::uint64_t bamSize) {
  while (bytes.left() >= 4) {
    const std::size_t position = (bytes.byte() | bytes.byte() << 8) % (bai.size() + 1);
    const int operation = bytes.byte() & 3;
    const int value = bytes.byte();
    switch (operation) {
      case 0:
        if (position < bai.size()) bai[position] = static_cast<char>(bai[position] ^ value);
        break;
      case 1:
        if (position + 4 <= bai.size()) {
          std::uint32_t v;
          std::memcpy(&v, bai.data() + position, 4);
          v += static_cast<std::uint32_t>(value - 128);
          std::memcpy(bai.data() + position, &v, 4);
        }
        break;
      case 2:
        bai.resize(position);
        break;
      default:
        if (position + 8 <= bai.size()) {
          const std::uint64_t block = bamSize + static_cast<std::uint64_t>(value) - 128;
          const std::uint64_t v = block << 16 | (value & 0x3F);
          std::memcpy(bai.data() + position, &v, 8);
        }
        break;
    }
  }
}

}  // namespace
}  // namespace seqseek::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace seqseek::fuzz;
  using seqseek::rt::ArrayPtr;
  static const seqseek::rt::Module& alignport = module("alignport");
  static const bool quiet = (hts_set_log_level(HTS_LOG_OFF), true);
  (void)quiet;
  const Fixture& f = fixture();

  Bytes bytes(data, size);
  const std::uint8_t options = bytes.byte();
  const int service = options & 3;
  const int reference = (options >> 2) & 1;
  const int base = (options >> 3) & 7;
  std::string bai;
  if (base == 0) {
    bai = std::string(bytes.rest());
  } else {
    bai = f.bais[base <= 5 ? base - 1 : 0];
    edit(bai, bytes, f.bamSize);
  }
  const bool own = bai == f.bais[0];
  const std::string baiPath = scratchFile("fuzz.bai");
  writeFile(baiPath, bai);

  const std::string name = "chr" + std::to_string(reference + 1);
  const std::string out = scratchFile("out.sam");
  std::vector<ArrayPtr> inputs;
  static const char* const kServices[] = {"getstartsinref", "writesambyregion", "dumpinfobyregion",
                                          "getfeaturesinrefbyindex"};
  inputs.emplace_back(kvCreateString(kServices[service]));
  inputs.emplace_back(kvCreateString(f.bam.c_str()));
  inputs.emplace_back(kvCreateString(baiPath.c_str()));
  int outputs = 0;
  const std::vector<std::uint32_t>& truth = f.starts[reference];
  switch (service) {
    case 0:
      inputs.emplace_back(kvCreateDoubleScalar(reference));
      outputs = 3;
      break;
    case 1:
      inputs.emplace_back(kvCreateString(out.c_str()));
      inputs.emplace_back(kvCreateString(name.c_str()));
      inputs.emplace_back(kvCreateDoubleScalar(0));
      inputs.emplace_back(kvCreateDoubleScalar(0));
      break;
    case 2:
      inputs.emplace_back(kvCreateString((name + ":20000-90000").c_str()));
      break;
    default: {
      ArrayPtr names(kvCreateCellMatrix(1, 1));
      kvSetCell(names.get(), 0, kvCreateString("Position"));
      inputs.push_back(std::move(names));
      inputs.emplace_back(kvCreateDoubleScalar(reference));
      const std::uint32_t wanted[] = {2, 40, 41, 150};
      ArrayPtr w(kvCreateNumericMatrix(4, 1, kvUINT32_CLASS));
      std::memcpy(kvGetData(w.get()), wanted, sizeof wanted);
      inputs.push_back(std::move(w));
      ArrayPtr s(kvCreateNumericMatrix(truth.size(), 1, kvINT32_CLASS));
      for (std::size_t i = 0; i < truth.size(); ++i)
        static_cast<std::int32_t*>(kvGetData(s.get()))[i] = static_cast<std::int32_t>(truth[i] - 1);
      inputs.push_back(std::move(s));
      outputs = 1;
      break;
    }
  }
  std::vector<const kvArray*> in;
  for (const ArrayPtr& a : inputs) in.push_back(a.get());
  const seqseek::rt::CallResult r =
      call(alignport, outputs, in, {"fixture.bam", "fixture.bam.bai", "fuzz.bai", "out.sam"});
  removeFile(out);
  removeFile(baiPath);

  if (own) {
    FUZZ_CHECK(!r.error, "the fixture's own BAI was refused: %s",
               r.error ? r.error->message.c_str() : "");
  }
  expectOutcome(r, {"zymbra:alignport:CorruptedBAMFile", "zymbra:alignport:BAMIndexMissing"});
  if (own && service == 0) {
    const kvArray* starts = r.outputs[0].get();
    FUZZ_CHECK(kvGetNumberOfElements(starts) == truth.size(), "%zu starts of %zu",
               static_cast<std::size_t>(kvGetNumberOfElements(starts)), truth.size());
    FUZZ_CHECK(std::memcmp(kvGetData(starts), truth.data(), truth.size() * 4) == 0,
               "the starts differ");
  }
  return 0;
}
