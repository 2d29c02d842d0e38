// Stands in for the indexer and the reader in bench/gzip.sh, printing its own seconds first:
//   gzip_driver build FILE [SPACING]          one pass over the text, writing FILE.gzx
//   gzip_driver read FILE POSITIONS LENGTH    reads LENGTH bytes at each position of the file
//                                             POSITIONS (one per line), through FILE.gzx
//   gzip_driver verify FILE PLAIN             both of the above against the uncompressed text
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "hts/gzip_error.hpp"
#include "hts/gzip_index.hpp"
#include "hts/gzip_reader.hpp"
#include "hts/gzip_stream.hpp"

using namespace seqseek::hts;

namespace {

// Seconds on the steady clock, which clock adjustments can't move. The epoch is arbitrary, so only
// the difference of two calls means anything.
double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs the stream to its end before writing the index, so the checkpoints cover the whole text.
// The clock starts before the file is opened and is read after the index is written, so both count
// in the time.
int build(const std::string& file, std::uint32_t spacing) {
  const double t0 = now();
  FileSource source(file);
  GzipStreamOptions options;
  options.spacing = spacing;
  GzipStream stream(source, options);
  // Counts line feeds, not lines: "a\nb\n" gives 2, "a\nb" gives 1. A line feed is one byte, so a
  // piece boundary can't split it and the pieces can be searched separately.
  std::uint64_t lines = 0;
  // Lines are counted as a scanner would find them, so that the text is touched.
  for (std::string_view piece = stream.next(); !piece.empty(); piece = stream.next())
    for (const char* p = piece.data();
         (p = static_cast<const char*>(std::memchr(p, '\n', piece.data() + piece.size() - p))); ++p)
      ++lines;
  stream.writeIndex(gzipIndexPath(file));
  std::printf("%.3f text %llu lines %llu checkpoints %zu\n", now() - t0,
              static_cast<unsigned long long>(stream.position()),
              static_cast<unsigned long long>(lines), stream.checkpoints().points().size());
  return 0;
}

// Needs the index that build or verify leaves beside the file. Parsing of the positions ends at
// the first token that is no number, or at the end of the list.
int read(const std::string& file, const std::string& positions, std::size_t length) {
  std::vector<std::uint64_t> at;
  std::ifstream in(positions);
  for (std::uint64_t p; in >> p;) at.push_back(p);
  // The positions are already in memory here, so the time covers loading the index and the reads,
  // not parsing the list.
  const double t0 = now();
  FileSource source(file);
  GzipIndex index = loadGzipIndex(gzipIndexPath(file), source);
  GzipReader reader(source, index.checkpoints, index.header.textLength);
  std::vector<std::uint8_t> buf(length);
  // Adding up the returned bytes touches each one and gives a figure that must agree between runs
  // over the same text and positions.
  std::uint64_t sum = 0;
  for (std::uint64_t p : at) {
    const std::size_t got = reader.readAt(p, buf.data(), length);
    for (std::size_t i = 0; i < got; ++i) sum += buf[i];
  }
  std::printf("%.3f reads %zu sum %llu starts %llu decoded %llu\n", now() - t0, at.size(),
              static_cast<unsigned long long>(sum),
              static_cast<unsigned long long>(reader.stats().starts),
              static_cast<unsigned long long>(reader.stats().textDecoded));
  return 0;
}

int verify(const std::string& file, const std::string& plainPath) {
  std::ifstream plainFile(plainPath, std::ios::binary);
  std::string plain((std::istreambuf_iterator<char>(plainFile)), std::istreambuf_iterator<char>());
  FileSource source(file);
  GzipStream stream(source);
  std::uint64_t pos = 0;
  for (std::string_view piece = stream.next(); !piece.empty(); piece = stream.next()) {
    // The compare clamps to the end of the plain text, so a stream that runs past it differs here.
    // Hence pos never exceeds plain.size(), and the length check below catches a stream that ends
    // early.
    if (plain.compare(pos, piece.size(), piece) != 0) {
      std::printf("stream differs in the piece at %llu\n", static_cast<unsigned long long>(pos));
      return 1;
    }
    pos += piece.size();
  }
  if (pos != plain.size()) {
    std::printf("stream length %llu, plain %zu\n", static_cast<unsigned long long>(pos),
                plain.size());
    return 1;
  }
  stream.writeIndex(gzipIndexPath(file));
  // Loaded back from disk, so the random reads test the written index file as well as the reader.
  GzipIndex index = loadGzipIndex(gzipIndexPath(file), source);
  GzipReader reader(source, index.checkpoints, index.header.textLength);
  // A fixed seed repeats the same reads on each run over the same text.
  std::mt19937_64 random(7);
  std::vector<std::uint8_t> buf(100000);
  for (int i = 0; i < 2000; ++i) {
    const std::uint64_t p = random() % plain.size();
    const std::size_t n = random() % buf.size();
    const std::size_t got = reader.readAt(p, buf.data(), n);
    // A read is cut short only by the end of the text: with 1000 bytes, p = 990 and n = 50, got
    // must be 10. The length is tested first, so the compare sees only a count that fits buf.
    if (got != std::min<std::uint64_t>(n, plain.size() - p) ||
        plain.compare(p, got, reinterpret_cast<char*>(buf.data()), got) != 0) {
      std::printf("read at %llu differs\n", static_cast<unsigned long long>(p));
      return 1;
    }
  }
  std::printf("ok %zu bytes, %zu checkpoints\n", plain.size(), index.checkpoints.points().size());
  return 0;
}

}  // namespace

// Exit status is 0 on success, 1 for a difference or an exception, and 2 for arguments that match
// no mode.
int main(int argc, char** argv) {
  try {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "build" && argc >= 3)
      return build(argv[2], argc > 3 ? std::atoi(argv[3]) : kDefaultSpacing);
    if (mode == "read" && argc == 5)
      return read(argv[2], argv[3], std::strtoull(argv[4], nullptr, 10));
    if (mode == "verify" && argc == 4) return verify(argv[2], argv[3]);
    std::fprintf(stderr,
                 "usage: gzip_driver build FILE [SPACING] | read FILE POSITIONS LENGTH | verify "
                 "FILE PLAIN\n");
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gzip_driver: %s\n", e.what());
    return 1;
  }
}
