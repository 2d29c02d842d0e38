#!/usr/bin/env bash
# Fresh-process latency, side by side: one FASTA region from a new `seqseek get` against a new
# `samtools faidx`, and `import seqseek` plus one lookup against `import pysam` plus one
# pysam.FastaFile fetch, on a generated genome in the page cache with both indexes built. Each
# time is the best mean of RUNS processes, taken REPEAT times.
#
#   bench/latency.sh
#   CHROMOSOMES="50 20" RUNS=200 REPEAT=3 bench/latency.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh

SEQSEEK=${SEQSEEK:-build/bin/seqseek}
CHROMOSOMES=${CHROMOSOMES:-50 20}  # Mb each
RUNS=${RUNS:-200}
PYTHON=/usr/bin/python3
export PYTHONPATH=${PYTHONPATH:-build/python}

gen_genome() {
  local out=${!#}
  "$PYTHON" - "$out" "${@:1:$#-1}" <<'PY'
import random, sys
out, sizes = sys.argv[1], [int(s) for s in sys.argv[2:]]
rng = random.Random(13)
pool = "".join(rng.choice("ACGT") for _ in range(1 << 20))
lines = [pool[k:k + 60] + "\n" for k in range(0, (1 << 20) - 60, 60)]
with open(out, "w", buffering=1 << 24) as f:
    for c, mb in enumerate(sizes):
        f.write(f">chr{c + 1}\n")
        for k in range(mb * 1000000 // 60):
            f.write(lines[(k * 31 + c) % len(lines)])
PY
}

# The mean seconds of RUNS runs of a command, the best of REPEAT such rounds.
mean_of_runs() {
  local best="" t0 t1 t i r
  for ((r = 0; r < REPEAT; r++)); do
    t0=$(date +%s%N)
    for ((i = 0; i < RUNS; i++)); do "$@" >/dev/null 2>&1 || { echo "bench: failed: $*" >&2; return 1; }; done
    t1=$(date +%s%N)
    t=$(((t1 - t0) / RUNS))
    if [[ -z $best ]] || ((t < best)); then best=$t; fi
  done
  awk -v ns="$best" 'BEGIN { printf "%.5f", ns / 1e9 }'
}

fa=$(bench_data "latency_genome_${CHROMOSOMES// /_}.fa" gen_genome $CHROMOSOMES)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ln -s "$(readlink -f "$fa")" "$work/genome.fa"
fa=$work/genome.fa
cat "$fa" >/dev/null
"$SEQSEEK" index -q "$fa" 2>/dev/null
samtools faidx "$fa"
region=chr1:1000001-1000100
cmp <("$SEQSEEK" get "$fa.idx" "$region") <(samtools faidx "$fa" "$region") ||
  { echo "latency: seqseek and samtools faidx printed different regions" >&2; exit 1; }

echo "one region ($region) of a genome of chromosomes of ${CHROMOSOMES// /, } Mb; mean of $RUNS processes"
ours=$(mean_of_runs "$SEQSEEK" get "$fa.idx" "$region")
peer=$(mean_of_runs samtools faidx "$fa" "$region")
bench_row "new seqseek get, one region (goal <= 1.0)" "$ours" "$peer" "samtools faidx"

py_ours() { "$PYTHON" -c "import seqseek; print(seqseek.EntryIndex('$fa.idx').sequence('chr1', 1000000, 1000100))"; }
py_peer() { "$PYTHON" -c "import pysam; print(pysam.FastaFile('$fa').fetch('chr1', 1000000, 1000100))"; }
[[ $(py_ours) == "$(py_peer)" ]] || { echo "latency: seqseek and pysam fetched different bases" >&2; exit 1; }
RUNS=$((RUNS / 10 > 5 ? RUNS / 10 : 5))
ours=$(mean_of_runs py_ours)
peer=$(mean_of_runs py_peer)
bench_row "import seqseek + one lookup (goal <= 1.0)" "$ours" "$peer" "import pysam + fetch"
numpy=$("$PYTHON" -c "import sys, seqseek; seqseek.EntryIndex('$fa.idx').sequence('chr1', 0, 10); print('numpy' in sys.modules)")
echo "NumPy loaded by import seqseek and a lookup: $numpy"
