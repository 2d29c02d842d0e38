// The sort's input: the records of a BAM file read in place, or those of a CRAM file decoded by
// htslib and laid out as a BAM file stores them, so that the rest of the sort sees one form.
#include <cstring>
#include <vector>

#include "alignport/hts/bam.hpp"
#include "alignport/hts/sort_parts.hpp"
#include "alignport/hts/threads.hpp"

namespace seqseek::hts::sorting {
namespace {

class BamInput final : public RecordInput {
 public:
  BamInput(BamPass pass, int threads)
      : pass_(std::move(pass)), in_(pass_.fd.get(), pass_.start, threads) {}
  const sam_hdr_t* header() const override { return pass_.header.get(); }
  bool next(std::uint32_t& blockSize) override {
    if (!readLength(in_, blockSize)) return false;
    blockSize_ = blockSize;
    return true;
  }
  void copy(char* record) override { readBody(in_, record, blockSize_, pass_.header->n_targets); }

 private:
  BamPass pass_;
  BgzfReader in_;
  std::uint32_t blockSize_ = 0;
};

void put32(char* at, std::uint32_t v) {
  const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                              static_cast<unsigned char>(v >> 16),
                              static_cast<unsigned char>(v >> 24)};
  std::memcpy(at, b, 4);
}

// A decoded record laid out as bam_write1 stores it: the length word, the fixed fields, the read
// name without htslib's padding, then the rest of the data. False for one that BAM cannot hold
// (a position past 2^31, or a CIGAR of more than 65535 operations).
bool encode(const bam1_t* b, std::vector<char>& out) {
  const bam1_core_t& c = b->core;
  if (c.pos > INT32_MAX || c.mpos > INT32_MAX || c.pos < -1 || c.mpos < -1 || c.n_cigar > 0xffff ||
      c.isize > INT32_MAX || c.isize < INT32_MIN || c.l_qname <= c.l_extranul)
    return false;
  const std::size_t name = c.l_qname - c.l_extranul;
  const std::size_t rest = static_cast<std::size_t>(b->l_data) - c.l_qname;
  const std::size_t blockSize = 32 + name + rest;
  if (blockSize > 0x7fffffffu - 4) return false;
  out.resize(4 + blockSize);
  char* p = out.data();
  const auto bin = static_cast<std::uint32_t>(hts_reg2bin(c.pos, bam_endpos(b), 14, 5));
  put32(p, static_cast<std::uint32_t>(blockSize));
  put32(p + 4, static_cast<std::uint32_t>(c.tid));
  put32(p + 8, static_cast<std::uint32_t>(c.pos));
  put32(p + 12, bin << 16 | std::uint32_t{c.qual} << 8 | static_cast<std::uint32_t>(name));
  put32(p + 16, std::uint32_t{c.flag} << 16 | c.n_cigar);
  put32(p + 20, static_cast<std::uint32_t>(c.l_qseq));
  put32(p + 24, static_cast<std::uint32_t>(c.mtid));
  put32(p + 28, static_cast<std::uint32_t>(c.mpos));
  put32(p + 32, static_cast<std::uint32_t>(c.isize));
  std::memcpy(p + 36, b->data, name);
  std::memcpy(p + 36 + name, b->data + c.l_qname, rest);
  return true;
}

class CramInput final : public RecordInput {
 public:
  CramInput(SamFile file, int threads) : pool_(threads), file_(std::move(file)) {
    pool_.attach(file_.get());
  }
  const sam_hdr_t* header() const override { return file_->header; }
  bool next(std::uint32_t& blockSize) override {
    const int r = samread(file_.get(), record_.get());
    if (r == -1) return false;
    if (r < -1 || !encode(record_.get(), encoded_)) fail(SortResult::kReadFailed);
    blockSize = static_cast<std::uint32_t>(encoded_.size() - 4);
    return true;
  }
  void copy(char* record) override { std::memcpy(record, encoded_.data(), encoded_.size()); }

 private:
  ThreadPool pool_;  // outlives the file attached to it
  SamFile file_;
  Bam1 record_ = newRecord();
  std::vector<char> encoded_;
};

}  // namespace

std::unique_ptr<RecordInput> openRecordInput(const char* path, const char* reference, int threads) {
  BamPass pass = openBamPass(path);
  if (pass.fd) return std::make_unique<BamInput>(std::move(pass), threads);
  SamFile file(samopen(path, "rb", reference));
  if (!file || !file->isCram) return nullptr;
  return std::make_unique<CramInput>(std::move(file), threads);
}

}  // namespace seqseek::hts::sorting
