// The reverse complement of a stretch of bases, as a reverse-strand region is read.
#pragma once

#include <string>

namespace seqseek::index {

// Reverses `bases` in place and complements each IUPAC code (A-T, C-G, U to A, R-Y, K-M, B-V,
// D-H; S, W and N are their own complements), keeping its case; any other byte ('-', '*', 'X')
// only moves.
void reverseComplement(std::string& bases);

}  // namespace seqseek::index
