/* The plain htslib read loop: opens a BAM file and its BAI, reads every record of a region
 * through the index and does nothing else with them. Prints the wall time in seconds (open and
 * index load included, process start excluded) and the number of records read.
 *   read_loop BAM BAI REGION [THREADS]   (REGION as samtools takes it: chr2, chr2:1001-2000;
 *                                         THREADS > 1 decompresses on that many workers) */
#include <htslib/hts.h>
#include <htslib/sam.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    fprintf(stderr, "usage: %s BAM BAI REGION [THREADS]\n", argv[0]);
    return 2;
  }
  const int threads = argc == 5 ? atoi(argv[4]) : 1;
  const double start = now();
  samFile* in = sam_open(argv[1], "rb");
  if (!in) {
    fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  if (threads > 1) hts_set_threads(in, threads);
  sam_hdr_t* header = sam_hdr_read(in);
  hts_idx_t* index = header ? sam_index_load2(in, argv[1], argv[2]) : NULL;
  hts_itr_t* itr = index ? sam_itr_querys(index, header, argv[3]) : NULL;
  bam1_t* record = bam_init1();
  long long records = 0;
  int r = -1;
  if (itr && record)
    while ((r = sam_itr_next(in, itr, record)) >= 0) ++records;
  const double took = now() - start;
  bam_destroy1(record);
  hts_itr_destroy(itr);
  hts_idx_destroy(index);
  sam_hdr_destroy(header);
  sam_close(in);
  if (!itr || r < -1) {
    fprintf(stderr, "cannot read region %s of %s\n", argv[3], argv[1]);
    return 1;
  }
  printf("%.3f %lld\n", took, records);
  return 0;
}
