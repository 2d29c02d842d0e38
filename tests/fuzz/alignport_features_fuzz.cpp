// alignport "getfeaturesinrefbyindex" on a fixed sorted BAM, with arbitrary wanted ordinals W and
// start lists S. The input is
//   byte 0: bits 0-1 the reference (0, 1, 2: none such, -1), bits 2-3 the class of W (uint32,
//           int32, uint32, double), bits 4-5 S (0: the reference's true starts, 1: arbitrary
//           int32 values, 2: true starts with some replaced, 3: arbitrary uint32 values)
//   bytes 1-2: the features asked for (a bit per feature code, in an order rotated by the
//           high 5 bits of byte 2)
//   byte 3: the length of W (low 5 bits)
//   then one byte per element of W (modulo the length of S plus 2, or from 0xF8 on a value
//   near the 32-bit limits), then what S needs: a count byte and two bytes per value.
// The fixture's records are known, so every row of the numeric features is checked against a
// plain run of the ordinal rules over them.
#include <htslib/hts.h>
#include <htslib/sam.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_support.hpp"

namespace seqseek::fuzz {
namespace {

const char* const kFeatureNames[] = {"Flag",      "Position",    "MappingQuality", "MatePosition",
                                     "MateIndex", "QueryLength", "EndPosition",    "Signature",
                                     "Sequence",  "Header",      "Quality"};
constexpr int kFeatureCount = 11;

struct Record {
  std::int64_t pos;
  std::int64_t end;  // past the last base covered, as the index's overlap test counts it
  std::uint16_t flag;
  std::uint8_t mapq;
};

struct Fixture {
  std::string bam, bai;
  std::vector<Record> refs[2];  // records of each reference in file order
};

std::string fixtureSam() {
  std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:2000\n@SQ\tSN:chr2\tLN:600\n";
  auto line = [&sam](const std::string& name, int flag, const char* ref, int pos, int mapq,
                     const char* cigar, int length) {
    sam += name + "\t" + std::to_string(flag) + "\t" + ref + "\t" + std::to_string(pos) + "\t" +
           std::to_string(mapq) + "\t" + cigar + "\t*\t0\t0\t" + std::string(length, 'A') + "\t" +
           std::string(length, 'I') + "\n";
  };
  // Triples of records share a start; some reach far past later starts, some are unmapped.
  for (int i = 0; i < 40; ++i) {
    static const char* const kCigars[] = {"50M", "5S10M", "10M", "*"};
    static const int kLengths[] = {50, 15, 10, 10};
    const int kind = i % 4;
    const int flag = kind == 3 ? 4 : (i % 2 ? 16 : 0) | (i % 3 ? 0 : 0x400);
    line("a" + std::to_string(i), flag, "chr1", 1 + 10 * (i / 3), i % 61, kCigars[kind],
         kLengths[kind]);
  }
  for (int i = 0; i < 12; ++i)
    line("b" + std::to_string(i), 0, "chr2", 1 + 5 * (i / 2), 30, "8M", 8);
  for (int i = 0; i < 3; ++i) line("u" + std::to_string(i), 4, "*", 0, 0, "*", 6);
  return sam;
}

const Fixture& fixture() {
  static const Fixture f = [] {
    Fixture x;
    const std::string sam = scratchFile("fixture.sam");
    x.bam = scratchFile("fixture.bam");
    x.bai = scratchFile("fixture.bam.bai");
    writeFile(sam, fixtureSam());
    htsFile* in = hts_open(sam.c_str(), "r");
    htsFile* out = hts_open(x.bam.c_str(), "wb");
    sam_hdr_t* header = in ? sam_hdr_read(in) : nullptr;
    if (!header || !out || sam_hdr_write(out, header) < 0) fail("cannot write the fixture");
    bam1_t* b = bam_init1();
    while (sam_read1(in, header, b) >= 0) {
      if (sam_write1(out, header, b) < 0) fail("cannot write the fixture");
      if (b->core.tid >= 0)
        x.refs[b->core.tid].push_back({b->core.pos, bam_endpos(b), b->core.flag, b->core.qual});
    }
    bam_destroy1(b);
    sam_hdr_destroy(header);
    hts_close(in);
    if (hts_close(out) != 0 || sam_index_build2(x.bam.c_str(), x.bai.c_str(), 0) != 0)
      fail("cannot write the fixture");
    removeFile(sam);
    return x;
  }();
  return f;
}

// Rows the service must fill: for each row, the record (index into refs) or -1 when none.
std::vector<long> expectedRows(const std::vector<Record>& records,
                               const std::vector<std::uint32_t>& w,
                               const std::vector<std::int32_t>& s) {
  std::vector<long> rows(w.size(), -1);
  const std::int32_t firstStart = s[w[0] - 1];
  std::int32_t skip = 0;
  for (std::uint32_t place = w[0] - 1; place > 0 && s[place - 1] == firstStart; --place) ++skip;
  const std::int64_t regionEnd =
      std::min<std::int64_t>(std::int64_t{s[w.back() - 1]} + 1, INT32_MAX);
  const std::int64_t begin = std::max<std::int32_t>(firstStart, 0);
  std::uint32_t next = w[0];
  std::size_t cursor = 0, filled = 0;
  // An empty or reversed region delivers nothing.
  if (regionEnd <= begin) return rows;
  for (std::size_t k = 0; k < records.size(); ++k) {
    const Record& r = records[k];
    if (!(r.pos < regionEnd && r.end > begin)) continue;  // not delivered by the region fetch
    if (r.pos < firstStart) continue;
    if (skip > 0) {
      --skip;
      continue;
    }
    if (next > w.back()) continue;
    if (cursor == w.size() || w[cursor] != next) {
      ++next;
      continue;
    }
    rows[filled++] = static_cast<long>(k);
    ++next;
    ++cursor;
  }
  return rows;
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
  static const double kReferences[] = {0, 1, 2, -1};
  const double reference = kReferences[options & 3];
  const int wClass = (options >> 2) & 3;
  const int sMode = (options >> 4) & 3;
  const unsigned mask = bytes.byte() | (bytes.byte() << 8);
  std::vector<int> features;
  for (int code = 0; code < kFeatureCount; ++code)
    if (mask & (1u << code)) features.push_back(code);
  if (!features.empty()) {
    const std::size_t turn = (mask >> 11) % features.size();
    std::rotate(features.begin(), features.begin() + turn, features.end());
  }
  const std::vector<Record>& truth = f.refs[reference == 1 ? 1 : 0];

  const std::size_t nW = bytes.byte() & 31;
  std::vector<std::uint8_t> wBytes;
  for (std::size_t i = 0; i < nW; ++i) wBytes.push_back(bytes.byte());
  std::vector<std::int32_t> s;
  if (sMode == 0 || sMode == 2) {
    for (const Record& r : truth) s.push_back(static_cast<std::int32_t>(r.pos));
    if (sMode == 2) {
      for (int k = bytes.byte() & 7; k > 0; --k) {
        const std::size_t at = bytes.byte() % s.size();
        s[at] = static_cast<std::int16_t>(bytes.byte() | bytes.byte() << 8);
      }
    }
  } else {
    for (int k = bytes.byte() & 63; k > 0; --k)
      s.push_back(static_cast<std::int16_t>(bytes.byte() | bytes.byte() << 8));
  }
  std::vector<std::int64_t> w;
  for (std::uint8_t b : wBytes) {
    static const std::int64_t kFar[] = {-1, 0, INT32_MAX, INT32_MIN, 0xFFFFFFFFll, 0x80000000ll};
    w.push_back(b >= 0xF8 ? (b - 0xF8 < 2 ? static_cast<std::int64_t>(s.size()) + (b - 0xF8)
                                          : kFar[(b - 0xFA) % 6])
                          : b % (static_cast<std::int64_t>(s.size()) + 2));
  }

  std::vector<ArrayPtr> inputs;
  inputs.emplace_back(kvCreateString("getfeaturesinrefbyindex"));
  inputs.emplace_back(kvCreateString(f.bam.c_str()));
  inputs.emplace_back(kvCreateString(f.bai.c_str()));
  ArrayPtr names(kvCreateCellMatrix(1, features.size()));
  for (std::size_t i = 0; i < features.size(); ++i)
    kvSetCell(names.get(), i, kvCreateString(kFeatureNames[features[i]]));
  inputs.push_back(std::move(names));
  inputs.emplace_back(kvCreateDoubleScalar(reference));
  static const kvClassID kWClasses[] = {kvUINT32_CLASS, kvINT32_CLASS, kvUINT32_CLASS,
                                        kvDOUBLE_CLASS};
  ArrayPtr wArray(kvCreateNumericMatrix(w.size(), 1, kWClasses[wClass]));
  for (std::size_t i = 0; i < w.size(); ++i) {
    void* d = kvGetData(wArray.get());
    if (kWClasses[wClass] == kvDOUBLE_CLASS)
      static_cast<double*>(d)[i] = static_cast<double>(w[i]);
    else
      static_cast<std::uint32_t*>(d)[i] = static_cast<std::uint32_t>(w[i]);
  }
  inputs.push_back(std::move(wArray));
  ArrayPtr sArray(kvCreateNumericMatrix(s.size(), 1, sMode == 3 ? kvUINT32_CLASS : kvINT32_CLASS));
  if (!s.empty()) std::memcpy(kvGetData(sArray.get()), s.data(), s.size() * 4);
  inputs.push_back(std::move(sArray));
  std::vector<const kvArray*> in;
  for (const ArrayPtr& a : inputs) in.push_back(a.get());

  const seqseek::rt::CallResult r =
      call(alignport, static_cast<int>(features.size()), in, {"fixture.bam", "fixture.bam.bai"});
  // Which refusal the inputs call for, in the order the service checks them.
  std::string want;
  const std::string prefix = "zymbra:alignport:getfeaturesinrefbyindex:";
  bool wValid = true;
  for (std::int64_t v : w) {
    const std::int64_t seen =
        wClass == 1 ? static_cast<std::int32_t>(v) : static_cast<std::uint32_t>(v);
    if (seen < 1 || seen > static_cast<std::int64_t>(s.size())) wValid = false;
  }
  if (reference < 0 || reference > 1)
    want = prefix + "InvalidReference";
  else if (w.empty())
    want = prefix + "InvalidIndexing";
  else if (wClass == 3 || !wValid)
    want = prefix + "InvalidIndexing";
  if (!want.empty()) {
    FUZZ_CHECK(r.error && r.error->identifier == want, "%s expected, got %s", want.c_str(),
               r.error ? r.error->identifier.c_str() : "success");
    return 0;
  }
  expectOutcome(r, {});

  std::vector<std::uint32_t> ordinals;
  for (std::int64_t v : w) ordinals.push_back(static_cast<std::uint32_t>(v));
  const std::vector<long> rows = expectedRows(truth, ordinals, s);
  FUZZ_CHECK(r.outputs.size() == features.size(), "%zu outputs for %zu features", r.outputs.size(),
             features.size());
  for (std::size_t i = 0; i < features.size(); ++i) {
    const kvArray* out = r.outputs[i].get();
    FUZZ_CHECK(kvGetNumberOfElements(out) == w.size() && kvGetN(out) == 1,
               "output %zu is not a column of %zu rows", i, w.size());
    for (std::size_t row = 0; row < w.size(); ++row) {
      const Record* rec = rows[row] < 0 ? nullptr : &truth[static_cast<std::size_t>(rows[row])];
      const void* d = kvGetData(out);
      switch (features[i]) {
        case 0:
          FUZZ_CHECK(static_cast<const std::uint16_t*>(d)[row] == (rec ? rec->flag : 0),
                     "Flag of row %zu", row);
          break;
        case 1:
          FUZZ_CHECK(static_cast<const std::uint32_t*>(d)[row] == (rec ? rec->pos + 1 : 0),
                     "Position of row %zu", row);
          break;
        case 2:
          FUZZ_CHECK(static_cast<const std::uint8_t*>(d)[row] == (rec ? rec->mapq : 0),
                     "MappingQuality of row %zu", row);
          break;
        default:
          if (features[i] >= 7) {
            const kvArray* cell = kvGetCell(out, row);
            FUZZ_CHECK((cell != nullptr) == (rec != nullptr), "text cell of row %zu", row);
          }
          break;
      }
    }
  }
  return 0;
}
