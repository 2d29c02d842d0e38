#!/usr/bin/env bash
# Times alignport's conversion, sorting and indexing services against samtools, side by side in
# one run with the same thread count T for both, and prints each ratio (ours / samtools; below
# 1.0 means we are faster), with the peak resident memory of the two sorts.
#
#   bench/alignport-convert.sh [READS] [T ...]     (defaults: 5000000 reads, T = 1 and 4)
#
# The data are generated once from a seed into $BENCH_DATA (default bench/data). BUILD names the
# build folder; each time is the best of REPEAT (3) runs.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
READS=${1:-5000000}
shift || true
THREADS=("$@")
[ ${#THREADS[@]} -gt 0 ] || THREADS=(1 4)
BUILD=${BUILD:-build}
ZULRUN="$BUILD/bin/zulrun"
[ -x "$ZULRUN" ] || { echo "no $ZULRUN: build first (BUILD=folder)" >&2; exit 1; }
SAM=$(bench_data "convert_$READS.sam" python3 bench/gen_sam.py --reads "$READS" --refs 25 --seed 1 -o)
WORK="$BENCH_DATA/convert_work.$$"
mkdir -p "$WORK"
trap 'rm -rf "$WORK"' EXIT

# Each step, ours and samtools', with the thread count T, in the folder W.
ours_sam2bam() { "$ZULRUN" alignport sam2bam "$SAM" "$W/ours.bam"; }
peer_sam2bam() { samtools view -b -@ "$P" -o "$W/peer.bam" "$SAM"; }
ours_sort() { "$ZULRUN" alignport bamsort "$W/ours.bam" "$W/ours.sorted"; }
peer_sort() {
  samtools sort --no-PG -@ "$T" -m "$M" -T "$W/peer.tmp" -o "$W/peer.sorted.bam" "$W/ours.bam"
}
ours_index() { "$ZULRUN" alignport indexbamfile "$W/ours.sorted.bam" "$W/ours.bai"; }
peer_index() { samtools index -@ "$T" "$W/ours.sorted.bam" "$W/peer.bai"; }
ours_fastq() { "$ZULRUN" alignport bam2bam "$W/ours.sorted.bam" bam "$W/ours.fq" fastq '{"uint32": []}'; }
peer_fastq() { samtools fastq -n -@ "$P" "$W/ours.sorted.bam" > "$W/peer.fq"; }
ours_sam() { "$ZULRUN" alignport bam2bam "$W/ours.sorted.bam" bam "$W/ours.sam" sam '{"uint32": []}'; }
peer_sam() { samtools view -@ "$P" -o "$W/peer.sam" "$W/ours.sorted.bam"; }

compare() {  # label step
  bench_row "$1" "$(bench_best "ours_$2")" "$(bench_best "peer_$2")" samtools
}

echo "records: $READS ($(du -h "$SAM" | cut -f1) of SAM); best of $REPEAT runs"
for T in "${THREADS[@]}"; do
  export ZUL_THREADS=$T
  P=$((T - 1))
  M=$((500000000 / T))
  W="$WORK/t$T"
  mkdir -p "$W"
  echo "== T = $T"
  compare "sam2bam" sam2bam
  compare "bamsort" sort
  printf '%-44s ours %6d MB  samtools %6d MB\n' "bamsort peak memory" \
    $(($(bench_peak_kib "$ZULRUN" alignport bamsort "$W/ours.bam" "$W/ours.sorted") / 1024)) \
    $(($(bench_peak_kib samtools sort --no-PG -@ "$T" -m "$M" -T "$W/peer.tmp" \
      -o "$W/peer.sorted.bam" "$W/ours.bam") / 1024))
  compare "indexbamfile" index
  compare "bam2bam to FASTQ" fastq
  compare "bam2bam to SAM" sam
  rm -rf "$W"
done
