/*
 * Turns block starts into .gzi bytes and back through the 8-byte put and get. The first point is
 * not stored: writing skips it and parsing puts (0, 0) back.
 */
#include "hts/gzi.hpp"

namespace seqseek::hts {
namespace {

void put(std::string& out, std::uint64_t v) {
  for (int k = 0; k < 8; ++k) out.push_back(static_cast<char>(v >> (8 * k)));
}

std::uint64_t get(std::string_view in, std::size_t at) {
  std::uint64_t v = 0;
  for (int k = 8; k-- > 0;) v = (v << 8) | static_cast<unsigned char>(in[at + k]);
  return v;
}

}  // namespace

std::string gziBytes(const std::vector<GziPoint>& blocks) {
  std::string out;
  const std::uint64_t n = blocks.empty() ? 0 : blocks.size() - 1;
  out.reserve(8 + 16 * n);
  put(out, n);
  for (std::size_t k = 1; k < blocks.size(); ++k) {
    put(out, blocks[k].compressed);
    put(out, blocks[k].text);
  }
  return out;
}

std::optional<std::vector<GziPoint>> parseGzi(std::string_view bytes) {
  if (bytes.size() < 8) return std::nullopt;
  const std::uint64_t n = get(bytes, 0);
  // The division bounds n before 16 * n is formed, so a huge count cannot wrap round to a matching
  // size. For n = 2 the size must be exactly 40.
  if ((bytes.size() - 8) / 16 < n || bytes.size() != 8 + 16 * n) return std::nullopt;
  std::vector<GziPoint> points;
  points.reserve(n + 1);
  points.push_back({0, 0});
  for (std::uint64_t k = 0; k < n; ++k)
    points.push_back({get(bytes, 8 + 16 * k), get(bytes, 16 + 16 * k)});
  return points;
}

}  // namespace seqseek::hts
