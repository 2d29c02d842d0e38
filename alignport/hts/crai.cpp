// Loading a CRAI: its lines are checked against the CRAM file's header and size before htslib
// reads them, since htslib takes any number it finds there (a slice past the end of the file, or
// of a reference the header lacks, makes queries answer nothing instead of failing).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "alignport/hts/bai.hpp"
#include "alignport/hts/quiet.hpp"

namespace seqseek::hts {
namespace {

// The fields of a CRAI line: reference, alignment start, alignment span, container offset,
// slice offset in the container, slice size.
constexpr int kFields = 6;

// Reads the decimal numbers of one line, separated by tabs; false when it holds anything else.
bool parseLine(std::string_view line, std::int64_t (&field)[kFields]) {
  std::size_t at = 0;
  for (int k = 0; k < kFields; ++k) {
    if (k > 0) {
      if (at >= line.size() || line[at] != '\t') return false;
      ++at;
    }
    const bool negative = at < line.size() && line[at] == '-';
    if (negative) ++at;
    const std::size_t digits = at;
    std::int64_t v = 0;
    for (; at < line.size() && line[at] >= '0' && line[at] <= '9'; ++at) {
      if (v > (INT64_MAX - 9) / 10) return false;
      v = v * 10 + (line[at] - '0');
    }
    if (at == digits) return false;
    field[k] = negative ? -v : v;
  }
  return at == line.size() || (line[at] == '\r' && at + 1 == line.size());
}

IndexFault checkLine(std::string_view line, std::int32_t references, std::uint64_t cramSize) {
  std::int64_t f[kFields];
  if (!parseLine(line, f)) return IndexFault::kMalformed;
  const std::int64_t tid = f[0], start = f[1], span = f[2], container = f[3], slice = f[4],
                     size = f[5];
  if (tid < -1 || start < 0 || span < 0 || container < 0 || slice < 0 || size < 0)
    return IndexFault::kMalformed;
  if (tid >= references) return IndexFault::kOtherReferences;
  const auto end = static_cast<std::uint64_t>(container) + static_cast<std::uint64_t>(slice) +
                   static_cast<std::uint64_t>(size);
  if (cramSize != kUnknownSize && end > cramSize) return IndexFault::kPastEnd;
  return IndexFault::kNone;
}

IndexFault checkCrai(const std::vector<unsigned char>& bytes, std::int32_t references,
                     std::uint64_t cramSize) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  for (std::size_t at = 0; at < text.size();) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) nl = text.size();
    if (const IndexFault f = checkLine(text.substr(at, nl - at), references, cramSize);
        f != IndexFault::kNone)
      return f;
    at = nl + 1;
  }
  return IndexFault::kNone;
}

}  // namespace

bam_index_t* loadCrai(int fd, const samfile_t* file, std::uint64_t cramSize, IndexFault& fault) {
  fault = IndexFault::kUnreadable;
  std::vector<unsigned char> bytes;
  if (!startsCompressed(fd) || !inflateAll(fd, bytes)) return nullptr;
  const std::int32_t references = file->header->n_targets;
  fault = checkCrai(bytes, references, cramSize);
  if (fault != IndexFault::kNone) return nullptr;
  fault = IndexFault::kUnreadable;
  const std::string checked = "/proc/self/fd/" + std::to_string(fd);
  htsFile* fp = file->stream.fp;
  HtsIdx loaded(
      quietly([&] { return sam_index_load3(fp, fp->fn, checked.c_str(), HTS_IDX_SILENT_FAIL); }));
  if (!loaded) return nullptr;
  auto index = std::make_unique<bam_index_t>();
  index->loaded = std::move(loaded);
  index->kind = IndexKind::kCrai;
  index->maxPosition = HTS_POS_MAX;
  index->references.resize(static_cast<std::size_t>(references > 0 ? references : 0));
  fault = IndexFault::kNone;
  return index.release();
}

}  // namespace seqseek::hts
