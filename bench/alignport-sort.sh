#!/usr/bin/env bash
# The writing services against samtools at the same thread counts, side by side in one run, with
# the ratio (ours / samtools; below 1 is faster), best of $REPEAT runs:
#   bamsort (500,000,000 bytes of memory in all) against `samtools sort -@T -m (500000000/T)`,
#   and against the floor of decompressing and recompressing the sorted BAM, `samtools view -b`;
#   indexbamfile of the sorted BAM against `samtools index -@T`;
#   sam2bam and bam2bam (BAM and FASTQ) against `samtools view -b` and `samtools fastq`.
#
#   bench/alignport-sort.sh [READS] [T ...]     (defaults: 2000000 reads, T = 1 and 4)
#   SORT_ONLY=1 bench/alignport-sort.sh ...     (the sort and the index build only)
#
# Data are generated once from a seed under BENCH_DATA; BUILD names the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
READS=${1:-2000000}
shift || true
THREADS=("$@")
[ ${#THREADS[@]} -gt 0 ] || THREADS=(1 4)
ZULRUN=${BUILD:-build}/bin/zulrun
[ -x "$ZULRUN" ] || { echo "no $ZULRUN: build first (BUILD=folder)" >&2; exit 1; }

SAM=$(bench_data "sort_$READS.sam" python3 bench/gen_sam.py --reads "$READS" --refs 25 --seed 3 -o)
BAM=$(bench_data "sort_$READS.bam" sh -c 'samtools view --no-PG -b -@ 3 -o "$1" "$0"' "$SAM")
WORK=$(mktemp -d "$BENCH_DATA/sort_work.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
cat "$SAM" "$BAM" > /dev/null

echo "reads: $READS ($(du -h "$BAM" | cut -f1) of BAM); best of $REPEAT runs"
for T in "${THREADS[@]}"; do
  export ZUL_THREADS=$T
  P=$((T - 1))
  echo "== threads: $T"
  ours=$(bench_best "$ZULRUN" alignport bamsort "$BAM" "$WORK/ours")
  peer=$(bench_best samtools sort --no-PG -@ "$T" -m $((500000000 / T)) -T "$WORK/peer.tmp" \
    -o "$WORK/peer.bam" "$BAM")
  floor=$(bench_best samtools view --no-PG -b -@ "$P" -o "$WORK/floor.bam" "$WORK/ours.bam")
  bench_row "bamsort" "$ours" "$peer" "samtools sort"
  bench_row "bamsort against the floor" "$ours" "$floor" "samtools view -b"
  echo "  peak KiB: ours $(bench_peak_kib "$ZULRUN" alignport bamsort "$BAM" "$WORK/ours")," \
    "samtools $(bench_peak_kib samtools sort --no-PG -@ "$T" -m $((500000000 / T)) \
      -T "$WORK/peer.tmp" -o "$WORK/peer.bam" "$BAM")"
  ours=$(bench_best "$ZULRUN" alignport indexbamfile "$WORK/ours.bam" "$WORK/ours.bai")
  peer=$(bench_best samtools index -@ "$T" "$WORK/ours.bam" "$WORK/peer.bai")
  bench_row "indexbamfile" "$ours" "$peer" "samtools index -@$T"
  cmp -s "$WORK/ours.bai" "$WORK/peer.bai" || echo "warning: the two BAI files differ"
  [[ -z ${SORT_ONLY:-} ]] || continue
  ours=$(bench_best "$ZULRUN" alignport sam2bam "$SAM" "$WORK/s.bam")
  peer=$(bench_best samtools view --no-PG -b -@ "$P" -o "$WORK/p.bam" "$SAM")
  bench_row "sam2bam" "$ours" "$peer" "samtools view -b"
  ours=$(bench_best "$ZULRUN" alignport bam2bam "$BAM" bam "$WORK/b.bam" bam '{"uint32": []}')
  peer=$(bench_best samtools view --no-PG -b -@ "$P" -o "$WORK/p.bam" "$BAM")
  bench_row "bam2bam to BAM" "$ours" "$peer" "samtools view -b"
  ours=$(bench_best "$ZULRUN" alignport bam2bam "$BAM" bam "$WORK/b.fq" fastq '{"uint32": []}')
  peer=$(bench_best sh -c 'samtools fastq -@ "$0" "$1" > "$2"' "$P" "$BAM" "$WORK/p.fq")
  bench_row "bam2bam to FASTQ" "$ours" "$peer" "samtools fastq"
done
