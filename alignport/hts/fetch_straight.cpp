// A row fetch read straight through on the calling thread: the region's records from its first
// chunk to the end of its last, inflated by our own BGZF reader and decoded in place, without
// htslib's iterator and its per-block and per-record copies.
#include <fcntl.h>

#include <cstring>

#include "alignport/hts/bam_pass.hpp"
#include "alignport/hts/fetch_pieces.hpp"
#include "common/unique_fd.hpp"
#include "hts/bgzf_reader.hpp"

namespace seqseek::hts {
namespace {

// The body decoded into `b` as bam_read1 lays a record out: the fixed fields, then the data
// with the read name padded with zero bytes to a multiple of 4, so that htslib's accessors
// find the CIGAR aligned. (A CIGAR kept in a CG tag is not moved into place: the rows' makers
// read the stored one, whose reference span is the real one's.)
bool decode(const char* body, std::uint32_t blockSize, bam1_t* b) {
  using namespace record;
  bam1_core_t& c = b->core;
  c.tid = static_cast<std::int32_t>(le32(body + kTid));
  c.pos = static_cast<std::int32_t>(le32(body + kPos));
  const std::uint32_t x2 = le32(body + 8);
  c.bin = static_cast<std::uint16_t>(x2 >> 16);
  c.qual = static_cast<std::uint8_t>(x2 >> 8);
  const std::uint32_t nameLength = x2 & 0xff;
  c.l_extranul = static_cast<std::uint8_t>(nameLength % 4 ? 4 - nameLength % 4 : 0);
  const std::uint32_t x3 = le32(body + 12);
  c.flag = static_cast<std::uint16_t>(x3 >> 16);
  c.n_cigar = x3 & 0xffff;
  c.l_qseq = static_cast<std::int32_t>(le32(body + kSeqLength));
  c.mtid = static_cast<std::int32_t>(le32(body + kMateTid));
  c.mpos = static_cast<std::int32_t>(le32(body + 24));
  c.isize = static_cast<std::int32_t>(le32(body + 28));
  const std::size_t rest = blockSize - 32 - nameLength;
  const std::size_t length = nameLength + c.l_extranul + rest;
  if (length > b->m_data) {
    auto* data = static_cast<std::uint8_t*>(std::realloc(b->data, length));
    if (!data) return false;
    b->data = data;
    b->m_data = static_cast<std::uint32_t>(length);
  }
  std::memcpy(b->data, body + 32, nameLength);
  std::memset(b->data + nameLength, 0, c.l_extranul);
  std::memcpy(b->data + nameLength + c.l_extranul, body + 32 + nameLength, rest);
  c.l_qname = static_cast<std::uint16_t>(nameLength + c.l_extranul);
  b->l_data = static_cast<int>(length);
  return true;
}

}  // namespace

int deliverStraight(const char* path, const hts_itr_t* itr, const Delivery& d,
                    std::uint64_t& scanned) {
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  Bam1 record(bam_init1());
  if (!fd) return -2;
  if (!record) return -1;
  const std::uint64_t last = itr->off[itr->n_off - 1].v;
  BgzfReader in(fd.get(), itr->off[0].u, 1, last);
  std::vector<char> spill;
  for (;;) {
    if (in.tell() >= last) return 0;
    char word[4];
    const std::size_t n = in.read(word, 4);
    if (n == 0 && !in.failed()) return 0;
    const std::uint32_t blockSize = le32(word);
    if (n != 4 || !validBlockSize(blockSize)) return -2;
    const char* body = in.view(blockSize);
    if (!body) {
      spill.resize(blockSize);
      if (in.read(spill.data(), blockSize) != blockSize) return -2;
      body = spill.data();
    }
    // What htslib's reader refuses ends the fetch as its read error would.
    if (!wellFormedRecord(body, blockSize, d.header->n_targets) || !cigarFitsSequence(body))
      return -4;
    // The records of a sorted file end at another reference or past the region; one that ends
    // before the region begins is passed over, as the iterator passes it.
    const auto tid = static_cast<std::int32_t>(le32(body + record::kTid));
    const std::int64_t pos = static_cast<std::int32_t>(le32(body + record::kPos));
    if (tid != itr->tid || pos >= itr->end) return 0;
    ++scanned;
    if (recordEnd(body) <= itr->beg) continue;
    if (!decode(body, blockSize, record.get())) return -1;
    const int next = handOver(record.get(), d);
    if (next <= 0) return next == 0 ? -1 : next;
  }
}

}  // namespace seqseek::hts
