// Generated texts and the gzip files made of them, for the tests of the gzip layer.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "hts/gzip_checkpoints.hpp"
#include "hts/gzip_stream.hpp"

namespace seqseek::test::gzip {

// FASTQ-like text of about n bytes from seed: random bases and qualities, as sequencers write.
inline std::string fastqText(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string text;
  text.reserve(n + 400);
  for (int i = 0; text.size() < n; ++i) {
    text += "@read" + std::to_string(i) + " run=7\n";
    std::string seq(100 + random() % 100, 'A'), qual(seq.size(), 'I');
    for (auto& c : seq) c = "ACGT"[random() % 4];
    for (auto& c : qual) c = static_cast<char>('!' + random() % 41);
    text += seq + "\n+\n" + qual + "\n";
  }
  text.resize(n);
  return text;
}

// How one member is deflated.
struct Deflate {
  int level = 6;
  int strategy = Z_DEFAULT_STRATEGY;
  int memLevel = 8;  // 1 makes blocks of a few hundred bytes
};

// One gzip member of text, made by zlib.
inline std::string gzipMember(const std::string& text, Deflate how = {}) {
  z_stream z{};
  if (deflateInit2(&z, how.level, Z_DEFLATED, 31, how.memLevel, how.strategy) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&z, text.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The members of text cut at the given text lengths (an empty piece makes an empty member).
inline std::string gzipMembers(const std::string& text, const std::vector<std::size_t>& lengths,
                               Deflate how = {}) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t n : lengths) {
    out += gzipMember(text.substr(at, n), how);
    at += n;
  }
  if (at < text.size()) out += gzipMember(text.substr(at), how);
  return out;
}

// All the text a stream gives, piece after piece.
inline std::string streamAll(hts::GzipStream& stream) {
  std::string text;
  for (std::string_view piece = stream.next(); !piece.empty(); piece = stream.next()) text += piece;
  return text;
}

// Options that make many checkpoints in a small file.
inline hts::GzipStreamOptions smallSpacing(std::uint32_t spacing = 20000, int threads = 1) {
  hts::GzipStreamOptions options;
  options.spacing = spacing;
  options.pieceSize = 7000;
  options.threads = threads;
  return options;
}

}  // namespace seqseek::test::gzip
