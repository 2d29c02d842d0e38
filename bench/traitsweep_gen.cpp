// Writes a seeded SAM file of paired 150-base reads (realistic flags, CIGARs and qualities), or
// a FASTA file of wrapped sequences, for bench/traitsweep.sh.
//   traitsweep_gen sam RECORDS > out.sam
//   traitsweep_gen fasta ENTRIES > out.fa
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

const char kBases[] = "ACGT";

std::string cigarFor(std::mt19937_64& rng, int readLength) {
  const unsigned r = rng() % 100;
  if (r < 80) return std::to_string(readLength) + "M";
  if (r < 88) {
    const int clip = 1 + static_cast<int>(rng() % 30);
    return std::to_string(clip) + "S" + std::to_string(readLength - clip) + "M";
  }
  // The last match must stay positive: a is at most 119 and ins at most 5, so a 150-base read
  // keeps at least 26M.
  if (r < 94) {
    const int a = 20 + static_cast<int>(rng() % 100), ins = 1 + static_cast<int>(rng() % 5);
    return std::to_string(a) + "M" + std::to_string(ins) + "I" +
           std::to_string(readLength - a - ins) + "M";
  }
  // A deletion uses no read bases, so del is not subtracted: a = 50 and del = 3 give 50M3D100M.
  const int a = 20 + static_cast<int>(rng() % 100), del = 1 + static_cast<int>(rng() % 8);
  return std::to_string(a) + "M" + std::to_string(del) + "D" + std::to_string(readLength - a) + "M";
}

void writeSam(long records) {
  std::mt19937_64 rng(20240501);
  std::printf("@HD\tVN:1.6\tSO:unsorted\n");
  for (int c = 1; c <= 24; ++c) std::printf("@SQ\tSN:chr%d\tLN:250000000\n", c);
  const int readLength = 150;
  std::string seq(readLength, 'A'), qual(readLength, 'I');
  // Each step covers one pair; an odd count ends with a lone first mate, so 3 records are read0
  // twice and read1 once.
  for (long k = 0; k < records; k += 2) {
    const long pair = k / 2;
    const int chrom = 1 + static_cast<int>(rng() % 24);
    const unsigned pos = 1 + static_cast<unsigned>(rng() % 249000000);
    // The largest value is 249000499, so both mates end inside the declared 250000000 bases.
    const unsigned matePos = pos + 100 + static_cast<unsigned>(rng() % 400);
    const bool proper = rng() % 100 < 92;
    const unsigned mapq = proper ? 60 : static_cast<unsigned>(rng() % 60);
    for (int mate = 0; mate < 2 && k + mate < records; ++mate) {
      for (auto& b : seq) b = kBases[rng() % 4];
      // Characters run from '#' to 'J', Phred 2 to 41 in the +33 encoding.
      for (auto& q : qual) q = static_cast<char>('#' + rng() % 40);
      // Proper pairs get flags 99 and 147, the others 97 and 145: the first mate is forward and
      // the second reverse.
      const unsigned flag = (proper ? 3 : 1) | (mate ? 0x90 : 0x60);
      std::printf("read%ld:%d\t%u\tchr%d\t%u\t%u\t%s\t=\t%u\t%d\t%s\t%s\tNM:i:%u\tAS:i:%u\n", pair,
                  chrom, flag, chrom, mate ? matePos : pos, mapq, cigarFor(rng, readLength).c_str(),
                  mate ? pos : matePos, mate ? -(readLength + 100) : readLength + 100, seq.c_str(),
                  qual.c_str(), static_cast<unsigned>(rng() % 5),
                  140 + static_cast<unsigned>(rng() % 11));
    }
  }
}

void writeFasta(long entries) {
  std::mt19937_64 rng(20240502);
  std::string line;
  for (long e = 0; e < entries; ++e) {
    std::printf(">contig%ld length-varies\n", e);
    long length = 200 + static_cast<long>(rng() % 3600);
    while (length > 0) {
      // Only the last line may be shorter: 200 bases wrap as 70, 70 and 60.
      const long n = length < 70 ? length : 70;
      line.assign(static_cast<std::size_t>(n), 'A');
      for (auto& b : line) b = kBases[rng() % 4];
      std::printf("%s\n", line.c_str());
      length -= n;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s sam|fasta COUNT\n", argv[0]);
    return 2;
  }
  // The buffer is static because stdout still uses it after main returns, and it must be set
  // before the first output.
  static char out[1 << 20];
  std::setvbuf(stdout, out, _IOFBF, sizeof out);
  const long count = std::atol(argv[2]);
  if (std::strcmp(argv[1], "sam") == 0)
    writeSam(count);
  else
    writeFasta(count);
  // Flushing here turns a failed final write into exit status 1.
  return std::fflush(stdout) == 0 ? 0 : 1;
}
