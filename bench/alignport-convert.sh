#!/usr/bin/env bash
# Times alignport's conversion, sorting and indexing services against samtools, side by side in
# one run with the same thread count T for both, and prints each ratio (ours / samtools; below
# 1.0 means we are faster) with the peak resident memory of the sorts.
#
#   bench/alignport-convert.sh [READS] [T ...]     (defaults: 5000000 reads, T = 1 and 4)
#
# The data are generated once from a seed into bench/data/. BUILD names the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
READS=${1:-5000000}
shift || true
THREADS=("$@")
[ ${#THREADS[@]} -gt 0 ] || THREADS=(1 4)
BUILD=${BUILD:-build}
ZULRUN="$BUILD/bin/zulrun"
[ -x "$ZULRUN" ] || { echo "no $ZULRUN: build first (BUILD=folder)" >&2; exit 1; }
DATA=bench/data
mkdir -p "$DATA"
SAM="$DATA/convert_$READS.sam"
if [ ! -s "$SAM" ]; then
  echo "generating $SAM"
  python3 bench/gen_sam.py --reads "$READS" --refs 25 --seed 1 -o "$SAM.part"
  mv "$SAM.part" "$SAM"
fi
WORK="$DATA/convert_work"
rm -rf "$WORK"
mkdir -p "$WORK"
trap 'rm -rf "$WORK"' EXIT

# Runs a command, prints "SECONDS PEAK_KB".
measure() {
  /usr/bin/time -f "%e %M" -o "$WORK/time" "$@" > /dev/null
  cat "$WORK/time"
}

# compare LABEL "our command" "their command"
compare() {
  local label=$1 ours theirs
  read -r os ok < <(measure bash -c "$2")
  read -r ts tk < <(measure bash -c "$3")
  printf '%-28s ours %7.2fs %7d MB   samtools %7.2fs %7d MB   ratio %.2f\n' \
    "$label" "$os" $((ok / 1024)) "$ts" $((tk / 1024)) "$(echo "$os / $ts" | bc -l)"
}

echo "records: $READS ($(du -h "$SAM" | cut -f1) of SAM)"
for T in "${THREADS[@]}"; do
  export ZUL_THREADS=$T
  P=$((T - 1))
  M=$((500000000 / T))
  W="$WORK/t$T"
  mkdir -p "$W"
  echo "== T = $T"
  compare "sam2bam" "$ZULRUN alignport sam2bam $SAM $W/ours.bam" \
    "samtools view -b -@ $P -o $W/peer.bam $SAM"
  compare "bamsort (peak memory)" "$ZULRUN alignport bamsort $W/ours.bam $W/ours.sorted" \
    "samtools sort --no-PG -@ $T -m $M -T $W/peer.tmp -o $W/peer.sorted.bam $W/ours.bam"
  compare "indexbamfile" "$ZULRUN alignport indexbamfile $W/ours.sorted.bam $W/ours.bai" \
    "samtools index -@ $P $W/ours.sorted.bam $W/peer.bai"
  compare "bam2bam to FASTQ" \
    "$ZULRUN alignport bam2bam $W/ours.sorted.bam bam $W/ours.fq fastq '{\"uint32\": []}'" \
    "samtools fastq -n -@ $P $W/ours.sorted.bam > $W/peer.fq"
  compare "bam2bam to SAM" \
    "$ZULRUN alignport bam2bam $W/ours.sorted.bam bam $W/ours.sam sam '{\"uint32\": []}'" \
    "samtools view -@ $P -o $W/peer.sam $W/ours.sorted.bam"
  rm -rf "$W"
done
