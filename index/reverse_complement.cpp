/*
 * Reverses a string of bases and swaps each for its complement through a 256-entry table built at
 * compile time.
 */
#include "index/reverse_complement.hpp"

#include <algorithm>
#include <array>

namespace seqseek::index {
namespace {

constexpr std::array<char, 256> complementTable() {
  std::array<char, 256> t{};
  // Starts as the identity, so bytes outside the pairs, such as N or '-', map to themselves.
  for (int c = 0; c < 256; ++c) t[c] = static_cast<char>(c);
  constexpr const char* kPairs[] = {"AT", "CG", "RY", "KM", "BV", "DH"};
  for (const char* pair : kPairs) {
    for (int lower = 0; lower < 2; ++lower) {
      const char a = static_cast<char>(pair[0] + lower * ('a' - 'A'));
      const char b = static_cast<char>(pair[1] + lower * ('a' - 'A'));
      t[static_cast<unsigned char>(a)] = b;
      t[static_cast<unsigned char>(b)] = a;
    }
  }
  // One way only: A maps to T, so a U complemented twice comes back as T.
  t['U'] = 'A';
  t['u'] = 'a';
  return t;
}

constexpr std::array<char, 256> kComplement = complementTable();

}  // namespace

void reverseComplement(std::string& bases) {
  std::reverse(bases.begin(), bases.end());
  for (char& c : bases) c = kComplement[static_cast<unsigned char>(c)];
}

}  // namespace seqseek::index
