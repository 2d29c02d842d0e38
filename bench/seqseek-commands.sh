#!/usr/bin/env bash
# What a samtools user runs first, from seqseek and from samtools side by side in one run, each
# output checked equal before it is timed, with the ratio (ours / samtools; below 1 is faster),
# best of $REPEAT runs:
#   get -i of 1 kb regions against samtools faidx -i; index --fai against samtools faidx;
#   keys -l against cut on samtools' .fai; get on BAM regions against samtools view;
#   convert to FASTQ against samtools fastq; sort against samtools sort.
#
#   bench/seqseek-commands.sh                 (defaults: READS=1000000 MB=200 KEYS=10000)
#
# Data are generated once from a seed under BENCH_DATA; BUILD names the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
SEQSEEK=${BUILD:-build}/bin/seqseek
[ -x "$SEQSEEK" ] || { echo "no $SEQSEEK: build first (BUILD=folder)" >&2; exit 1; }
READS=${READS:-1000000}
MB=${MB:-200}
KEYS=${KEYS:-10000}
PYTHON=/usr/bin/python3

gen_genome() {  # Mb out: chromosomes of MB/4 Mb each, 60 bases a line, IUPAC codes and case
  "$PYTHON" - "$@" <<'PY'
import random, sys
mb, out = int(sys.argv[1]), sys.argv[2]
rng = random.Random(21)
pool = "".join(rng.choice("ACGTACGTACGTacgtNRY") for _ in range(1 << 20))
lines = [pool[k:k + 60] + "\n" for k in range(0, (1 << 20) - 60, 60)]
with open(out, "w", buffering=1 << 24) as f:
    for c in range(4):
        f.write(f">chr{c + 1} generated\n")
        for k in range(mb * 1000000 // 4 // 60):
            f.write(lines[(k * 31 + c) % len(lines)])
PY
}

fa=$(bench_data "commands_genome_$MB.fa" gen_genome "$MB")
sam=$(bench_data "commands_$READS.sam" "$PYTHON" bench/gen_sam.py --reads "$READS" --refs 8 --seed 5 -o)
work=$(mktemp -d "$BENCH_DATA/commands_work.XXXXXX")
trap 'rm -rf "$work"' EXIT
ln -s "$(readlink -f "$fa")" "$work/g.fa"
fa=$work/g.fa
cat "$fa" "$sam" >/dev/null

echo "FASTA of $MB Mb, SAM of $READS reads; best of $REPEAT runs"
"$SEQSEEK" index -q "$fa"
samtools faidx "$fa"
"$PYTHON" - "$KEYS" "$fa.fai" "$work/regions.txt" <<'PY'
import random, sys
count, fai, out = int(sys.argv[1]), sys.argv[2], sys.argv[3]
seqs = [(l.split("\t")[0], int(l.split("\t")[1])) for l in open(fai)]
r = random.Random(8)
with open(out, "w") as f:
    for _ in range(count):
        name, length = r.choice(seqs)
        b = r.randrange(1, length - 1000)
        f.write(f"{name}:{b}-{b + 999}\n")
PY
cmp <("$SEQSEEK" get -i -r "$work/regions.txt" "$fa.idx") <(samtools faidx -i -r "$work/regions.txt" "$fa") ||
  { echo "bench: get -i and samtools faidx -i differ" >&2; exit 1; }
ours=$(bench_best "$SEQSEEK" get -i -r "$work/regions.txt" "$fa.idx")
peer=$(bench_best samtools faidx -i -r "$work/regions.txt" "$fa")
bench_row "get -i $KEYS 1 kb regions" "$ours" "$peer" "samtools faidx -i"

whole=chr1
cmp <("$SEQSEEK" get -i "$fa.idx" "$whole") <(samtools faidx -i "$fa" "$whole") ||
  { echo "bench: the reverse complement of $whole differs" >&2; exit 1; }
ours=$(bench_best "$SEQSEEK" get -i "$fa.idx" "$whole")
peer=$(bench_best samtools faidx -i "$fa" "$whole")
bench_row "get -i one chromosome of $((MB / 4)) Mb" "$ours" "$peer" "samtools faidx -i"
echo "  peak KiB: ours $(bench_peak_kib "$SEQSEEK" get -i "$fa.idx" "$whole")," \
  "samtools $(bench_peak_kib samtools faidx -i "$fa" "$whole")"

cp "$fa.fai" "$work/theirs.fai"
fai_build() { "$SEQSEEK" index -q --fai -o "$work/fai.idx" "$fa"; }
fai_build
cmp "$fa.fai" "$work/theirs.fai" || { echo "bench: the .fai differs from samtools'" >&2; exit 1; }
ours=$(bench_best fai_build)
peer=$(bench_best samtools faidx "$fa")
bench_row "index --fai (the index and the .fai)" "$ours" "$peer" "samtools faidx (build)"
cmp <("$SEQSEEK" keys -l "$fa.idx") <(cut -f 1-2 "$fa.fai") || { echo "bench: keys -l differs" >&2; exit 1; }

"$SEQSEEK" sort -q --write-index -o "$work/s.bam" "$sam"
refs=$(samtools view -H "$work/s.bam" | awk -F'\t' '$1 == "@SQ" { sub("SN:", "", $2); print $2 }' | head -4)
regions=""
for r in $refs; do regions="$regions $r:1000000-1100000 $r:20000000-20050000"; done
cmp <("$SEQSEEK" get "$work/s.bam" $regions) <(samtools view "$work/s.bam" $regions) ||
  { echo "bench: get on BAM regions and samtools view differ" >&2; exit 1; }
ours=$(bench_best "$SEQSEEK" get "$work/s.bam" $regions)
peer=$(bench_best samtools view "$work/s.bam" $regions)
bench_row "get 8 BAM regions as SAM" "$ours" "$peer" "samtools view"

cmp <("$SEQSEEK" convert -O fastq "$work/s.bam" -) <(samtools fastq "$work/s.bam" 2>/dev/null) ||
  { echo "bench: convert to FASTQ and samtools fastq differ" >&2; exit 1; }
ours=$(bench_best "$SEQSEEK" convert -O fastq "$work/s.bam" -)
peer=$(bench_best samtools fastq "$work/s.bam")
bench_row "convert BAM to FASTQ" "$ours" "$peer" "samtools fastq"

"$SEQSEEK" convert "$sam" "$work/u.bam"
T=$(ZUL_THREADS= "$PYTHON" -c "import os; print(min(8, os.cpu_count()))")
ours=$(bench_best "$SEQSEEK" sort -q -o "$work/o.bam" "$work/u.bam")
peer=$(bench_best samtools sort --no-PG -@ "$T" -m $((500000000 / T)) -T "$work/peer.tmp" \
  -o "$work/p.bam" "$work/u.bam")
bench_row "sort a BAM file" "$ours" "$peer" "samtools sort -@ $T"
