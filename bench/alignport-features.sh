#!/usr/bin/env bash
# Times alignport's query services against samtools and a plain htslib read loop, on a
# generated coordinate-sorted, indexed BAM file of paired 150-base reads over 25 references:
#   - getstartsinref with 3 outputs for the reference with the most records, against
#     `samtools view -F 0 BAM REF | cut -f2,4` and against bench/read_loop.c over that reference;
#   - getfeaturesinrefbyindex of Position, Signature, Sequence and Quality for 1,000 ordinals
#     spread at random over the reference and for 1,000 consecutive ones, with the number of
#     records the region holds (what the service reads) beside the reference's total.
# Prints each time (best of REPEAT, default 3) and the ratios.
#   bench/alignport-features.sh [READS]          (default 5000000, in pairs)
# Data goes to $BENCH_DATA (default bench/data, kept between runs); the build is build/ unless
# BUILD is set.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
reads=${1:-5000000}
build=${BUILD:-build}

if [[ ! -f $build/bin/alignport.so ]]; then
  cmake -S . -B "$build" -G Ninja >/dev/null
  ninja -C "$build" alignport zulrt >/dev/null
fi
build=$(cd "$build" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -O2 -Wall -Wextra -o "$work/read_loop" bench/read_loop.c -lhts
g++ -std=c++20 -O2 -Wall -Wextra -I. -o "$work/alignport_features_driver" \
  bench/alignport_features_driver.cpp -L"$build/bin" -lzulrt -Wl,-rpath,"$build/bin"

bam=$(bench_data "alignport_features_$reads.bam" python3 bench/gen_pairs.py "$reads")
bai=$(bench_data "alignport_features_$reads.bam.bai" samtools index "$bam")

# The reference with the most records: its 0-based number and name.
read -r refnum refname refcount < <(samtools idxstats "$bam" |
  awk '$1 != "*" { if ($3 > best) { best = $3; num = NR - 1; name = $1 } }
       END { print num, name, best }')

pipe() { samtools view -F 0 "$bam" "$refname" | cut -f2,4; }

cat "$bam" "$bai" > /dev/null  # in the page cache before the first timing
driver=$work/alignport_features_driver
module=$build/bin/alignport.so

echo "BAM: $reads reads, $(du -h "$bam" | cut -f1); reference $refname (number $refnum): $refcount records"
starts=$(bench_best_own "$driver" "$module" "$bam" "$bai" "$refnum" starts)
loop=$(bench_best_own "$work/read_loop" "$bam" "$bai" "$refname")
pipe=$(bench_best pipe)
printf '%-40s %10s %10s\n' "" "seconds" "records"
printf '%-40s %10s %10s\n' "getstartsinref (3 outputs)" "${starts%% *}" "${starts#* }"
printf '%-40s %10s %10s\n' "plain htslib read loop" "${loop%% *}" "${loop#* }"
printf '%-40s %10s\n' "samtools view -F 0 | cut -f2,4" "$pipe"
echo "ratio getstartsinref / plain loop:   $(bench_ratio "${starts%% *}" "${loop%% *}")"
echo "ratio getstartsinref / samtools pipe: $(bench_ratio "${starts%% *}" "$pipe")"

for mode in random consecutive; do
  # SECONDS FILLED BEGIN END; the region's records are what the service read.
  read -r t filled begin end < <(bench_best_own "$driver" "$module" "$bam" "$bai" "$refnum" "$mode" 1000 7)
  read -r lt records < <(bench_best_own "$work/read_loop" "$bam" "$bai" "$refname:$((begin + 1))-$end")
  printf '%-40s %10s %10s   (rows filled %s of 1000; region %s:%d-%d; %.1f%% of the reference;' \
    "getfeaturesinrefbyindex, $mode 1000" "$t" "$records" "$filled" "$refname" $((begin + 1)) "$end" \
    "$(bench_pct "$records" "$refcount")"
  echo " plain loop over the region ${lt} s, ratio $(bench_ratio "$t" "$lt"))"
done
