#!/usr/bin/env bash
# Times alignport's summaries and SAM export against samtools and the plain htslib read loop,
# on the coordinate-sorted, indexed BAM of paired 150-base reads that bench/alignport-features.sh
# also uses (bench/gen_pairs.py, generated once) and on its SAM text:
#   - baminfo with 2 outputs, against `samtools idxstats BAM` and against bench/read_loop.c over
#     the whole file (region ".");
#   - saminfo with 3 outputs, against `cut -f3 SAM | sort | uniq -c`;
#   - writesambyregion for a 1 Mb region, against `samtools view BAM REGION >> out.sam`;
#   - writesamunaligned, against `samtools view -f 4 BAM '*'` (which jumps to the records
#     without a reference through the index) and `samtools view -f 4 BAM` (which reads the whole
#     file, as the service does).
# Each time is the best of REPEAT (3) wall times, zulrun's start and the module load included.
#   bench/alignport-reports.sh [READS]          (default 5000000)
# Data goes to $BENCH_DATA (default bench/data); the build is build/ unless BUILD is set.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
reads=${1:-5000000}
build=${BUILD:-build}

if [[ ! -f $build/bin/alignport.so || ! -f $build/bin/zulrun ]]; then
  cmake -S . -B "$build" -G Ninja >/dev/null
  ninja -C "$build" alignport zulrun >/dev/null
fi
build=$(cd "$build" && pwd)
zulrun=$build/bin/zulrun
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cc -O2 -Wall -Wextra -o "$out/read_loop" bench/read_loop.c -lhts

bam=$(bench_data "alignport_features_$reads.bam" python3 bench/gen_pairs.py "$reads")
bai=$(bench_data "alignport_features_$reads.bam.bai" samtools index "$bam")
sam=$(bench_data "alignport_reports_$reads.sam" samtools view -h --no-PG "$bam" -o)

peer_cut() { cut -f3 "$sam" | sort | uniq -c; }
# Both sides append to a fresh file each run, so every run writes the same lines.
ours_region() {
  rm -f "$out/ours.sam"
  "$zulrun" alignport writesambyregion "$bam" "$bai" "$out/ours.sam" "$region" 1 0
}
peer_region() {
  rm -f "$out/peer.sam"
  samtools view "$bam" "$region" >> "$out/peer.sam"
}
ours_unaligned() {
  rm -f "$out/ours_u.sam"
  "$zulrun" alignport writesamunaligned "$bam" "$out/ours_u.sam" 1
}

cat "$bam" "$bai" "$sam" > /dev/null  # in the page cache before the first timing
# A 1 Mb region in the middle of the first reference.
first=$(samtools view -H "$bam" | awk -F'\t' '$1 == "@SQ" { sub("SN:", "", $2); print $2; exit }')
region="$first:20000001-21000000"

echo "BAM: $reads reads, $(du -h "$bam" | cut -f1); SAM text $(du -h "$sam" | cut -f1)"
baminfo=$(bench_best "$zulrun" -n 2 alignport baminfo "$bam")
idxstats=$(bench_best samtools idxstats "$bam")
loop=$(bench_best "$out/read_loop" "$bam" "$bai" .)
saminfo=$(bench_best "$zulrun" -n 3 alignport saminfo "$sam")
cutsort=$(bench_best peer_cut)
byregion=$(bench_best ours_region)
view=$(bench_best peer_region)
cmp -s "$out/ours.sam" "$out/peer.sam" || echo "warning: writesambyregion lines differ from samtools view"
unaligned=$(bench_best ours_unaligned)
viewstar=$(bench_best samtools view -f 4 "$bam" '*')
viewall=$(bench_best samtools view -f 4 "$bam")

printf '%-48s %8s\n' "" "seconds"
printf '%-48s %8s\n' "baminfo (2 outputs)" "$baminfo"
printf '%-48s %8s\n' "samtools idxstats (reads the BAI only)" "$idxstats"
printf '%-48s %8s\n' "plain htslib read loop, whole file" "$loop"
printf '%-48s %8s\n' "saminfo (3 outputs)" "$saminfo"
printf '%-48s %8s\n' "cut -f3 | sort | uniq -c" "$cutsort"
printf '%-48s %8s   (%s lines)\n' "writesambyregion $region" "$byregion" "$(wc -l < "$out/ours.sam")"
printf '%-48s %8s\n' "samtools view BAM REGION >> out.sam" "$view"
printf '%-48s %8s   (%s lines)\n' "writesamunaligned" "$unaligned" "$(wc -l < "$out/ours_u.sam")"
printf '%-48s %8s\n' "samtools view -f 4 BAM '*'" "$viewstar"
printf '%-48s %8s\n' "samtools view -f 4 BAM (whole file)" "$viewall"
echo "ratio baminfo / plain loop:                 $(bench_ratio "$baminfo" "$loop")"
echo "ratio baminfo / samtools idxstats:          $(bench_ratio "$baminfo" "$idxstats")"
echo "ratio saminfo / cut | sort | uniq -c:       $(bench_ratio "$saminfo" "$cutsort")"
echo "ratio writesambyregion / samtools view:     $(bench_ratio "$byregion" "$view")"
echo "ratio writesamunaligned / samtools '*':     $(bench_ratio "$unaligned" "$viewstar")"
echo "ratio writesamunaligned / samtools -f 4:    $(bench_ratio "$unaligned" "$viewall")"
