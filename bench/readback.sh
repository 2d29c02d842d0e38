#!/usr/bin/env bash
# Reading entries back: seqseek get against samtools fqidx / faidx (their indexes built first)
# and pyfaidx, on generated data in the page cache, with each ratio printed (best of REPEAT
# runs; the machine may be shared, so timings are noisy).
#
#   bench/readback.sh
#   READS=5000000 CHROMOSOMES="250 150 100 50" KEYS=10000 MANY=100000 REPEAT=3 bench/readback.sh
#
# Data are generated once, from a fixed seed, under $BENCH_DATA (default bench/data).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh

SEQSEEK=${SEQSEEK:-build/bin/seqseek}
READS=${READS:-5000000}
CHROMOSOMES=${CHROMOSOMES:-250 150 100 50}  # Mb each
KEYS=${KEYS:-10000}
MANY=${MANY:-100000}  # keys of the large -r batch
PYTHON=/usr/bin/python3

# FASTQ of N reads of 150 bases, named read0 ... (no description, so that samtools prints the
# records byte for byte as stored).
gen_fastq() {
  "$PYTHON" - "$1" "$2" <<'PY'
import random, sys
n, out = int(sys.argv[1]), sys.argv[2]
rng = random.Random(11)
pool = "".join(rng.choice("ACGT") for _ in range(1 << 20))
qual = "".join(chr(rng.randint(33, 74)) for _ in range(1 << 20))
with open(out, "w", buffering=1 << 24) as f:
    for i in range(n):
        a = (i * 7919) % ((1 << 20) - 150)
        f.write(f"@read{i}\n{pool[a:a + 150]}\n+\n{qual[a:a + 150]}\n")
PY
}

# A genome-like FASTA: chromosomes chr1 ... of the given sizes in Mb, 60 bases per line.
gen_genome() {
  local out=${!#}
  "$PYTHON" - "$out" "${@:1:$#-1}" <<'PY'
import random, sys
out, sizes = sys.argv[1], [int(s) for s in sys.argv[2:]]
rng = random.Random(12)
pool = "".join(rng.choice("ACGT") for _ in range(1 << 20))
lines = [pool[k:k + 60] + "\n" for k in range(0, (1 << 20) - 60, 60)]
with open(out, "w", buffering=1 << 24) as f:
    for c, mb in enumerate(sizes):
        f.write(f">chr{c + 1} generated {mb} Mb\n")
        bases = mb * 1000000
        full, rest = divmod(bases, 60)
        for k in range(full):
            f.write(lines[(k * 31 + c) % len(lines)])
        if rest:
            f.write(pool[:rest] + "\n")
PY
}

random_keys() {  # count reads out
  "$PYTHON" -c "import random,sys; r=random.Random(3); n=int(sys.argv[2]); print('\n'.join('read%d' % r.randrange(n) for _ in range(int(sys.argv[1]))))" "$1" "$2" >"$3"
}

random_regions() {  # count fai out: 1 kb regions inside the chromosomes
  "$PYTHON" - "$@" <<'PY'
import random, sys
count, fai, out = int(sys.argv[1]), sys.argv[2], sys.argv[3]
seqs = [(l.split("\t")[0], int(l.split("\t")[1])) for l in open(fai)]
r = random.Random(5)
with open(out, "w") as f:
    for _ in range(count):
        name, length = r.choice(seqs)
        b = r.randrange(1, length - 1000)
        f.write(f"{name}:{b}-{b + 999}\n")
PY
}

pyfaidx_regions() {  # fasta regions-file: the regions printed as samtools faidx prints them
  "$PYTHON" - "$@" <<'PY'
import sys
from pyfaidx import Fasta
fa = Fasta(sys.argv[1])
out = sys.stdout
for line in open(sys.argv[2]):
    region = line.strip()
    name, span = region.rsplit(":", 1)
    b, e = (int(x) for x in span.split("-"))
    seq = fa[name][b - 1:e].seq
    out.write(">" + region + "\n")
    for k in range(0, len(seq), 60):
        out.write(seq[k:k + 60] + "\n")
PY
}

fq=$(bench_data "readback_${READS}.fq" gen_fastq "$READS")
small_reads=$((READS / 10))
fq_small=$(bench_data "readback_${small_reads}.fq" gen_fastq "$small_reads")
fa=$(bench_data "readback_genome_${CHROMOSOMES// /_}.fa" gen_genome $CHROMOSOMES)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Our indexes and the peers' beside copies-by-link of the data, so nothing is written under
# BENCH_DATA and every run starts from the same state.
for f in "$fq" "$fq_small" "$fa"; do ln -s "$(readlink -f "$f")" "$work/$(basename "$f")"; done
fq=$work/$(basename "$fq")
fq_small=$work/$(basename "$fq_small")
fa=$work/$(basename "$fa")
for f in "$fq" "$fq_small" "$fa"; do cat "$f" >/dev/null; done

echo "indexing (not timed): seqseek index, samtools fqidx/faidx"
"$SEQSEEK" index -q "$fq" 2>/dev/null
"$SEQSEEK" index -q "$fq_small" 2>/dev/null
"$SEQSEEK" index -q "$fa" 2>/dev/null
samtools fqidx "$fq"
samtools fqidx "$fq_small"
samtools faidx "$fa"
"$SEQSEEK" get "$fq.idx" read0 >/dev/null   # the index came with its key table
"$SEQSEEK" get "$fq_small.idx" read0 >/dev/null
"$SEQSEEK" get "$fa.idx" chr1:1-10 >/dev/null

random_keys "$KEYS" "$READS" "$work/keys.txt"
random_keys "$MANY" "$READS" "$work/many.txt"
random_keys "$KEYS" "$small_reads" "$work/keys_small.txt"
random_regions "$KEYS" "$fa.fai" "$work/regions.txt"

echo
echo "FASTQ of $READS reads, FASTA of chromosomes of ${CHROMOSOMES// /, } Mb"
one=read$((READS / 2))
ours=$(bench_best "$SEQSEEK" get "$fq.idx" "$one")
peer=$(bench_best samtools fqidx "$fq" "$one")
bench_row "get one key (goal <= 0.10)" "$ours" "$peer" "samtools fqidx"

cmp <("$SEQSEEK" get -r "$work/keys.txt" "$fq.idx") <(samtools fqidx -n 1000 -r "$work/keys.txt" "$fq") ||
  { echo "readback: seqseek and samtools fqidx printed different reads" >&2; exit 1; }
ours=$(bench_best "$SEQSEEK" get -r "$work/keys.txt" "$fq.idx")
peer=$(bench_best samtools fqidx -n 1000 -r "$work/keys.txt" "$fq")
bench_row "get $KEYS keys -r (goal <= 0.50)" "$ours" "$peer" "samtools fqidx -r"

cmp <("$SEQSEEK" get -r "$work/many.txt" "$fq.idx") <(samtools fqidx -n 1000 -r "$work/many.txt" "$fq") ||
  { echo "readback: seqseek and samtools fqidx printed different reads" >&2; exit 1; }
ours=$(bench_best "$SEQSEEK" get -r "$work/many.txt" "$fq.idx")
peer=$(bench_best samtools fqidx -n 1000 -r "$work/many.txt" "$fq")
bench_row "get $MANY keys -r (goal <= 0.10)" "$ours" "$peer" "samtools fqidx -r"

cmp <("$SEQSEEK" get -r "$work/regions.txt" "$fa.idx") <(samtools faidx -r "$work/regions.txt" "$fa") ||
  { echo "readback: seqseek and samtools faidx printed different regions" >&2; exit 1; }
ours=$(bench_best "$SEQSEEK" get -r "$work/regions.txt" "$fa.idx")
peer=$(bench_best samtools faidx -r "$work/regions.txt" "$fa")
bench_row "get $KEYS 1 kb regions -r (goal <= 1.0)" "$ours" "$peer" "samtools faidx -r"
if "$PYTHON" -c "import pyfaidx" 2>/dev/null; then
  cmp <("$SEQSEEK" get -r "$work/regions.txt" "$fa.idx") <(pyfaidx_regions "$fa" "$work/regions.txt") ||
    { echo "readback: seqseek and pyfaidx printed different regions" >&2; exit 1; }
  peer=$(bench_best pyfaidx_regions "$fa" "$work/regions.txt")
  bench_row "get $KEYS 1 kb regions -r (goal <= 0.2)" "$ours" "$peer" "pyfaidx"
else
  echo "pyfaidx: skipped (apt-get install python3-pyfaidx)"
fi

big=$(bench_peak_kib "$SEQSEEK" get -r "$work/keys.txt" "$fq.idx")
little=$(bench_peak_kib "$SEQSEEK" get -r "$work/keys_small.txt" "$fq_small.idx")
printf '%-44s %s KiB with %s reads, %s KiB with %s reads (goal <= 65536, flat)\n' \
  "peak memory of get -r $KEYS keys" "$big" "$READS" "$little" "$small_reads"
many=$(bench_peak_kib "$SEQSEEK" get -r "$work/many.txt" "$fq.idx")
printf '%-44s %s KiB (goal <= 65536)\n' "peak memory of get -r $MANY keys" "$many"

# seqseek index writes the key lookup table with the index: the first lookup after it builds
# nothing. What the table costs the build shows beside samtools fqidx (building its .fai) and
# beside the indexer's scan alone (the module, through zulrun); a lookup whose table is gone
# builds it again, against the whole index build.
ZULRUN=${ZULRUN:-build/bin/zulrun}
fresh_index() { "$SEQSEEK" index -q -o "$work/fresh.idx" "$fq"; }
index_time=$(bench_best fresh_index)
peer=$(bench_best sh -c 'rm -f "$1.fai" && samtools fqidx "$1"' sh "$fq")
bench_row "seqseek index, with its key table" "$index_time" "$peer" "samtools fqidx (.fai)"
scan_alone() {
  "$ZULRUN" -n 2 entrymap fastq "$fq" "$work/scan.idx" 1 1 1 0 '""' '""' '""' '"\t"' '""'
}
peer=$(bench_best scan_alone)
bench_row "seqseek index, with its key table" "$index_time" "$peer" "the scan alone (zulrun)"
fresh_index
ours=$(bench_best "$SEQSEEK" get "$work/fresh.idx" "$one")
bench_row "first lookup after index (goal <= 0.30)" "$ours" "$index_time" "seqseek index"
rebuild() { rm -f "$fq.idx.lookup" && "$SEQSEEK" get "$fq.idx" "$one"; }
ours=$(bench_best rebuild)
bench_row "table built by a lookup (goal <= 0.30)" "$ours" "$index_time" "seqseek index"
rm -f "$fq.idx.lookup"
peak=$(bench_peak_kib "$SEQSEEK" get "$fq.idx" "$one")
printf '%-44s %s KiB (goal <= 65536)\n' "peak memory of the table built by a lookup" "$peak"
peak=$(bench_peak_kib "$SEQSEEK" index -q -o "$work/fresh.idx" "$fq")
printf '%-44s %s KiB\n' "peak memory of seqseek index" "$peak"

# BGZF: regions of the compressed genome, through its .gzi.
if ! command -v bgzip >/dev/null; then
  echo "BGZF regions: skipped (bgzip is missing: apt-get install tabix)"
  exit 0
fi
gz=$work/genome.fa.gz
bgzip -@4 -c "$fa" >"$gz"
"$SEQSEEK" index -q "$gz" 2>/dev/null
[[ $("$SEQSEEK" stat "$gz.idx" | grep '^source-check' | cut -f2) == ok ]] ||
  { echo "readback: the index of the BGZF genome fails its source check" >&2; exit 1; }
samtools faidx "$gz"
cmp <("$SEQSEEK" get -r "$work/regions.txt" "$gz.idx") <(samtools faidx -r "$work/regions.txt" "$gz") ||
  { echo "readback: seqseek and samtools faidx printed different BGZF regions" >&2; exit 1; }
ours=$(bench_best "$SEQSEEK" get -r "$work/regions.txt" "$gz.idx")
peer=$(bench_best samtools faidx -r "$work/regions.txt" "$gz")
bench_row "BGZF: get $KEYS 1 kb regions -r (goal <= 1.0)" "$ours" "$peer" "samtools faidx -r"
