#!/usr/bin/env bash
# Times alignport's query services against samtools and a plain htslib read loop, on a
# generated coordinate-sorted, indexed BAM file of paired 150-base reads over 25 references:
#   - getstartsinref with 3 outputs for the reference with the most records, against
#     `samtools view -F 0 BAM REF | cut -f2,4` and against bench/read_loop.c over that reference;
#   - getfeaturesinrefbyindex of Position, Signature, Sequence and Quality for 1,000 ordinals
#     spread at random over the reference and for 1,000 consecutive ones, with the number of
#     records the region holds (what the service reads) beside the reference's total.
# Prints each time (best of three) and the ratios.
#   bench/alignport-features.sh [READS]          (default 5000000, in pairs)
# Data goes to bench/data/ (kept between runs) unless DATA is set; the build is build/ unless
# BUILD is set.
set -euo pipefail
cd "$(dirname "$0")/.."
reads=${1:-5000000}
build=${BUILD:-build}
data=${DATA:-bench/data}
mkdir -p "$data"

if [[ ! -f $build/bin/alignport.so ]]; then
  cmake -S . -B "$build" -G Ninja >/dev/null
  ninja -C "$build" alignport zulrt >/dev/null
fi
build=$(cd "$build" && pwd)
cc -O2 -Wall -Wextra -o "$data/read_loop" bench/read_loop.c -lhts
g++ -std=c++20 -O2 -Wall -Wextra -I. -o "$data/alignport_features_driver" \
  bench/alignport_features_driver.cpp -L"$build/bin" -lzulrt -Wl,-rpath,"$build/bin"

bam=$data/alignport_features_$reads.bam
bai=$bam.bai
if [[ ! -f $bai ]]; then
  # Seeded pairs: positions uniform over each reference (reads in proportion to its length),
  # inserts around 350, some CIGARs with a deletion or a soft clip, bases and qualities cut
  # from random pools.
  python3 - "$reads" <<'PY' | samtools sort -@ 4 -m 1G -o "$bam" - 2>/dev/null
import random, sys
random.seed(20261222)
pairs = int(sys.argv[1]) // 2
lengths = [int(60_000_000 * (1 - 0.035 * i)) for i in range(25)]
out = sys.stdout
out.write("@HD\tVN:1.6\tSO:unsorted\n")
for i, n in enumerate(lengths):
    out.write(f"@SQ\tSN:ref{i + 1}\tLN:{n}\n")
bases = "".join(random.choice("ACGT") for _ in range(1 << 20))
quals = "".join(chr(33 + random.randint(2, 41)) for _ in range(1 << 20))
cigars = ["150M"] * 18 + ["70M2D80M", "10S140M"]
total = sum(lengths)
lines = []
for p in range(pairs):
    x = random.randrange(total)
    ref = 0
    while x >= lengths[ref]:
        x -= lengths[ref]
        ref += 1
    name = f"ref{ref + 1}"
    insert = int(random.gauss(350, 30))
    insert = max(160, min(insert, 600))
    pos1 = 1 + min(x, lengths[ref] - insert - 1)
    pos2 = pos1 + insert - 150
    forward = random.random() < 0.5
    f1, f2 = (99, 147) if forward else (83, 163)
    mapq = random.randint(0, 60)
    for flag, pos, mate, tlen in ((f1, pos1, pos2, insert), (f2, pos2, pos1, -insert)):
        s = random.randrange((1 << 20) - 150)
        q = random.randrange((1 << 20) - 150)
        lines.append(f"p{p}\t{flag}\t{name}\t{pos}\t{mapq}\t{random.choice(cigars)}\t=\t{mate}"
                     f"\t{tlen}\t{bases[s:s + 150]}\t{quals[q:q + 150]}\n")
    if len(lines) >= 20000:
        out.write("".join(lines))
        lines.clear()
out.write("".join(lines))
PY
  samtools index "$bam" "$bai"
fi

# The reference with the most records: its 0-based number and name.
read -r refnum refname refcount < <(samtools idxstats "$bam" |
  awk '$1 != "*" { if ($3 > best) { best = $3; num = NR - 1; name = $1 } }
       END { print num, name, best }')

# Best of three of a command that prints its own seconds as the first word.
best_of() {
  local best= line
  for _ in 1 2 3; do
    line=$("$@")
    if [[ -z $best ]] || awk -v a="${line%% *}" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'
    then best=$line; fi
  done
  echo "$best"
}
pipe_seconds() {
  local start end
  start=$(date +%s.%N)
  samtools view -F 0 "$bam" "$refname" | cut -f2,4 > /dev/null
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

cat "$bam" "$bai" > /dev/null  # in the page cache before the first timing
driver=$data/alignport_features_driver
module=$build/bin/alignport.so

echo "BAM: $reads reads, $(du -h "$bam" | cut -f1); reference $refname (number $refnum): $refcount records"
starts=$(best_of "$driver" "$module" "$bam" "$bai" "$refnum" starts)
loop=$(best_of "$data/read_loop" "$bam" "$bai" "$refname")
pipe=$(best_of pipe_seconds)
printf '%-40s %10s %10s\n' "" "seconds" "records"
printf '%-40s %10s %10s\n' "getstartsinref (3 outputs)" "${starts%% *}" "${starts#* }"
printf '%-40s %10s %10s\n' "plain htslib read loop" "${loop%% *}" "${loop#* }"
printf '%-40s %10s\n' "samtools view -F 0 | cut -f2,4" "$pipe"
echo "ratio getstartsinref / plain loop:   $(ratio "${starts%% *}" "${loop%% *}")"
echo "ratio getstartsinref / samtools pipe: $(ratio "${starts%% *}" "$pipe")"

for mode in random consecutive; do
  # SECONDS FILLED BEGIN END; the region's records are what the service read.
  read -r t filled begin end < <(best_of "$driver" "$module" "$bam" "$bai" "$refnum" "$mode" 1000 7)
  read -r lt records < <(best_of "$data/read_loop" "$bam" "$bai" "$refname:$((begin + 1))-$end")
  printf '%-40s %10s %10s   (rows filled %s of 1000; region %s:%d-%d; %.1f%% of the reference;' \
    "getfeaturesinrefbyindex, $mode 1000" "$t" "$records" "$filled" "$refname" $((begin + 1)) "$end" \
    "$(awk -v a="$records" -v b="$refcount" 'BEGIN { print 100 * a / b }')"
  echo " plain loop over the region ${lt} s, ratio $(ratio "$t" "$lt"))"
done
