// Writes the BGZF virtual offset of every record line (not starting with '@') of a BGZF SAM
// file, one per line: the offsets the entry indexer records for such a file.
//   traitsweep_voffsets IN.sam.gz OUT.txt
#include <htslib/bgzf.h>
#include <htslib/kstring.h>

#include <cinttypes>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s IN.sam.gz OUT.txt\n", argv[0]);
    return 2;
  }
  BGZF* in = bgzf_open(argv[1], "r");
  std::FILE* out = std::fopen(argv[2], "w");
  if (!in || !out) {
    std::fprintf(stderr, "%s: cannot open %s or %s\n", argv[0], argv[1], argv[2]);
    if (in) bgzf_close(in);
    if (out) std::fclose(out);
    return 1;
  }
  kstring_t line = KS_INITIALIZE;
  int status = 0;
  for (;;) {
    const std::int64_t at = bgzf_tell(in);
    const int got = bgzf_getline(in, '\n', &line);
    if (got < -1) status = 1;
    if (got < 0) break;
    if (line.l == 0 || line.s[0] != '@') std::fprintf(out, "%" PRId64 "\n", at);
  }
  ks_free(&line);
  if (bgzf_close(in) != 0) status = 1;
  if (std::fclose(out) != 0) status = 1;
  return status;
}
