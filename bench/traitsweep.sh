#!/usr/bin/env bash
# Times traitsweep against `cut -f4` on the same file: "Position", "EndPosition" and
# "MateIndex" over a generated SAM file, "Length" over a generated FASTA file. Every record is
# an entry, in file order. Prints each time and the ratio ours / cut (below 1: we are faster).
# Our time is the module call alone (bench/traitsweep_driver.cpp loads the offsets first).
#   bench/traitsweep.sh [SAM_RECORDS [FASTA_ENTRIES]]     (default 5000000 and 300000)
# Data goes to $BENCH_DATA (default bench/data, kept between runs); the build is build/ unless
# BUILD is set.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
records=${1:-5000000}
entries=${2:-300000}
build=${BUILD:-build}

if [[ ! -f $build/bin/traitsweep.so ]]; then
  cmake -S . -B "$build" -G Ninja >/dev/null
  ninja -C "$build" traitsweep zulrt >/dev/null
fi
build=$(cd "$build" && pwd)
work=$(mktemp -d)
index=$BENCH_DATA/traitsweep.$$.idx  # beside the data, on the file system the data is on
trap 'rm -rf "$work" "$index"' EXIT
cxx() { g++ -std=c++20 -O2 -Wall -Wextra -I. "$@"; }
cxx -o "$work/traitsweep_gen" bench/traitsweep_gen.cpp
cxx -o "$work/traitsweep_driver" bench/traitsweep_driver.cpp -L"$build/bin" -lzulrt \
  -Wl,-rpath,"$build/bin"

generate() { "$work/traitsweep_gen" "$1" "$2" > "$3"; }  # kind count out
# Offsets of the records (not of the header lines), and of the FASTA headers plus the end.
sam_offsets() { LC_ALL=C awk '!/^@/ { print pos } { pos += length($0) + 1 }' "$1" > "$2"; }
fasta_offsets() {
  LC_ALL=C awk '/^>/ { print pos } { pos += length($0) + 1 } END { print pos }' "$1" > "$2"
}
sam=$(bench_data "traitsweep_$records.sam" generate sam "$records")
fa=$(bench_data "traitsweep_$entries.fa" generate fasta "$entries")
sam_at=$(bench_data "traitsweep_$records.sam.offsets" sam_offsets "$sam")
fa_at=$(bench_data "traitsweep_$entries.fa.offsets" fasta_offsets "$fa")

# Each traitsweep run appends to a fresh empty index file.
empty_index() { : > "$index"; }
ours() {  # indexer feature input offsets
  BENCH_BEFORE=empty_index bench_best_own "$work/traitsweep_driver" "$build/bin/traitsweep.so" \
    "$1" "$2" "$3" "$index" "$4"
}

cat "$sam" "$fa" > /dev/null  # both files in the page cache before the first timing
cut_sam=$(bench_best cut -f4 "$sam")
cut_fa=$(bench_best cut -f4 "$fa")
row() { printf '%-22s %10s %10s %8s\n' "$1" "$2" "$3" "$(bench_ratio "$2" "$3")"; }
printf '%-22s %10s %10s %8s\n' "feature" "ours (s)" "cut (s)" "ratio"
echo "SAM: $records records, $(du -h "$sam" | cut -f1); FASTA: $entries entries, $(du -h "$fa" | cut -f1)"
for feature in Position EndPosition MateIndex; do
  row "sam $feature" "$(ours sam "$feature" "$sam" "$sam_at")" "$cut_sam"
done
row "fasta Length" "$(ours fasta Length "$fa" "$fa_at")" "$cut_fa"
