#!/usr/bin/env bash
# Times traitsweep against `cut -f4` on the same file: "Position", "EndPosition" and
# "MateIndex" over a generated SAM file, "Length" over a generated FASTA file. Every record is
# an entry, in file order. Prints each time and the ratio ours / cut (below 1: we are faster).
# Our time is the module call alone (bench/traitsweep_driver.cpp loads the offsets first).
#   bench/traitsweep.sh [SAM_RECORDS [FASTA_ENTRIES]]     (default 5000000 and 300000)
# Data goes to bench/data/ (kept between runs); the build is build/ unless BUILD is set.
set -euo pipefail
cd "$(dirname "$0")/.."
records=${1:-5000000}
entries=${2:-300000}
build=${BUILD:-build}
data=bench/data
mkdir -p "$data"

if [[ ! -f $build/bin/traitsweep.so ]]; then
  cmake -S . -B "$build" -G Ninja >/dev/null
  ninja -C "$build" traitsweep zulrt >/dev/null
fi
cxx() { g++ -std=c++20 -O2 -Wall -Wextra -I. "$@"; }
cxx -o "$data/traitsweep_gen" bench/traitsweep_gen.cpp
cxx -o "$data/traitsweep_driver" bench/traitsweep_driver.cpp -L"$build/bin" -lzulrt \
  -Wl,-rpath,"$PWD/$build/bin"

sam=$data/traitsweep_$records.sam
fa=$data/traitsweep_$entries.fa
[[ -f $sam ]] || "$data/traitsweep_gen" sam "$records" > "$sam"
[[ -f $fa ]] || "$data/traitsweep_gen" fasta "$entries" > "$fa"
# Offsets of the records (not of the header lines), and of the FASTA headers plus the end.
LC_ALL=C awk '!/^@/ { print pos } { pos += length($0) + 1 }' "$sam" > "$sam.offsets"
LC_ALL=C awk '/^>/ { print pos } { pos += length($0) + 1 } END { print pos }' "$fa" > "$fa.offsets"

# Seconds of one command, best of three.
best() {
  local best=
  for _ in 1 2 3; do
    local t
    t=$( { /usr/bin/time -f %e "$@" > /dev/null; } 2>&1 | tail -1 )
    if [[ -z $best ]] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  echo "$best"
}
# Seconds of one traitsweep call, best of three, on a fresh empty index file each time.
ours() {
  local indexer=$1 feature=$2 input=$3 best=
  for _ in 1 2 3; do
    : > "$data/traitsweep.idx"
    local t
    t=$("$data/traitsweep_driver" "$build/bin/traitsweep.so" "$indexer" "$feature" "$input" \
      "$data/traitsweep.idx" "$input.offsets")
    if [[ -z $best ]] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  echo "$best"
}

cat "$sam" "$fa" > /dev/null  # both files in the page cache before the first timing
cut_sam=$(best cut -f4 "$sam")
cut_fa=$(best cut -f4 "$fa")
printf '%-22s %10s %10s %8s\n' "feature" "ours (s)" "cut (s)" "ratio"
row() {
  local name=$1 t=$2 peer=$3
  printf '%-22s %10s %10s %8s\n' "$name" "$t" "$peer" "$(awk -v a="$t" -v b="$peer" 'BEGIN { printf "%.2f", a / b }')"
}
echo "SAM: $records records, $(du -h "$sam" | cut -f1); FASTA: $entries entries, $(du -h "$fa" | cut -f1)"
for feature in Position EndPosition MateIndex; do
  row "sam $feature" "$(ours sam "$feature" "$sam")" "$cut_sam"
done
row "fasta Length" "$(ours fasta Length "$fa")" "$cut_fa"
