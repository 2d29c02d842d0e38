#!/usr/bin/env bash
# Plain gzip read at random through checkpoints, on 1 GB of FASTQ and of FASTA
# (bench/gen_seq.py, fixed seed) compressed with `gzip -6`, beside the peers in one run:
#   build:   `seqseek index FILE.gz` (the entry index and the checkpoint index FILE.gzx in one
#            pass) against `gzip -dc FILE.gz > /dev/null` (goal: at most 0.7 x), pyfastx's index
#            build and indexed_gzip's build_full_index() (goal: at most 0.5 x each).
#   reads:   10,000 random reads by name (FASTQ) and 10,000 random 1 kb regions (FASTA) with
#            `seqseek get -r`, against pyfastx's fq[name] and fa[name][a:b] on the same .gz (goal:
#            at most 0.5 x) and against the same `seqseek get -r` on a BGZF copy of the file
#            (goal: at most 2 x). The outputs of the .gz and of the BGZF copy are compared.
#   layer:   10,000 random 300-byte reads one at a time through the gzip layer alone
#            (bench/gzip_driver.cpp): what one read costs when reads cannot be put in file
#            order (indexed_gzip's seek + read takes some 20 ms a read here, too long to run).
#   size:    FILE.gzx as a share of the text (goal: at most 2 %); peak memory of a build and of
#            the reads (goal: under 64 MiB).
#
#   bench/gzip.sh     (BUILD picks a build folder, default build; MB, REPEAT and BENCH_DATA as
#                      in bench/lib.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh

BUILD=${BUILD:-build}
SEQSEEK=$BUILD/bin/seqseek
MB=${MB:-1024}
READS=10000
PYTHON=/usr/bin/python3
peer="$PYTHON bench/gzip_peer.py"

work=$(mktemp -d "$BENCH_DATA/gzip.XXXXXX")
trap 'rm -rf "$work"' EXIT
g++ -std=c++20 -O2 -Wall -Wextra -I. -I"$BUILD/generated" -o "$work/gzip_driver" bench/gzip_driver.cpp \
  "$BUILD/hts/libseqseek_hts.a" "$BUILD/common/libseqseek_common.a" -lhts -lisal -lxxhash -lpthread
driver=$work/gzip_driver

compress() {  # plain out
  gzip -6 -c "$1" >"$2"
}

compress_bgzf() {  # plain out
  bgzip -@4 -c "$1" >"$2"
}

# A fresh build each time: no index of either kind beside the file.
fresh=""
clear_indexes() { rm -f "$fresh".idx "$fresh".idx.lookup "$fresh".gzx; }

positions() {  # text-length count: one position a line
  "$PYTHON" -c "import random,sys; r=random.Random(7); n=int(sys.argv[1]); \
print('\n'.join(str(r.randrange(n - 300)) for _ in range(int(sys.argv[2]))))" "$@"
}

# NAMEs for get -r: random read names of a FASTQ file, or random 1 kb regions of a FASTA file
# (lengths from samtools faidx on the plain file).
names() {  # kind plain out
  if [[ $1 == fastq ]]; then
    "$PYTHON" - "$2" "$READS" >"$3" <<'PY'
import random, sys
names = [line[1:].split()[0] for k, line in enumerate(open(sys.argv[1])) if k % 4 == 0]
r = random.Random(3)
print("\n".join(r.choice(names) for _ in range(int(sys.argv[2]))))
PY
  else
    ln -sf "$(readlink -f "$2")" "$work/plain.fa"
    samtools faidx "$work/plain.fa"
    "$PYTHON" - "$work/plain.fa.fai" "$READS" >"$3" <<'PY'
import random, sys
seqs = [(l.split("\t")[0], int(l.split("\t")[1])) for l in open(sys.argv[1])]
r = random.Random(5)
for _ in range(int(sys.argv[2])):
    name, length = r.choice(seqs)
    b = r.randrange(1, length - 1000)
    print(f"{name}:{b}-{b + 999}")
PY
  fi
}

report() {  # kind plain
  local kind=$1 plain=$2 gz bgzf text label floor igz pyf ours size
  text=$(stat -c %s "$plain")
  label="$kind.gz $((text >> 20)) MB"
  # Links in the work folder, so that every index is written there.
  ln -s "$(readlink -f "$(bench_data "$(basename "$plain").gzip6.gz" compress "$plain")")" \
    "$work/$kind.gz"
  ln -s "$(readlink -f "$(bench_data "$(basename "$plain").bgzf.gz" compress_bgzf "$plain")")" \
    "$work/$kind.bgzf.gz"
  gz=$work/$kind.gz
  bgzf=$work/$kind.bgzf.gz
  cat "$gz" "$bgzf" >/dev/null

  floor=$(bench_best gzip -dc "$gz")
  igz=$(bench_best_own $peer igzip-build "$gz" | cut -d' ' -f1)
  pyf=$(bench_best_own $peer pyfastx-build "$kind" "$gz" | cut -d' ' -f1)
  fresh=$gz
  ours=$(BENCH_BEFORE=clear_indexes bench_best "$SEQSEEK" index -q "$gz")
  bench_row "build $label" "$ours" "$floor" "gzip -dc (<= 0.7)"
  bench_row "build $label" "$ours" "$pyf" "pyfastx (<= 0.5)"
  bench_row "build $label" "$ours" "$igz" "indexed_gzip (<= 0.5)"
  clear_indexes
  echo "peak memory build $label: $(bench_peak_kib "$SEQSEEK" index -q "$gz") KiB (< 65536)"
  size=$(stat -c %s "$gz.gzx")
  echo "checkpoint index $label: $size bytes, $(bench_pct "$size" "$text") % of the text (<= 2)"

  "$SEQSEEK" index -q "$bgzf" 2>/dev/null
  local list=$work/$kind.names what mode
  names "$kind" "$plain" "$list"
  "$SEQSEEK" get -q -r "$list" "$gz" >"$work/ours.out"  # the key table, built once
  "$SEQSEEK" get -q -r "$list" "$bgzf" >"$work/bgzf.out"
  cmp -s "$work/ours.out" "$work/bgzf.out" ||
    { echo "gzip: the .gz and its BGZF copy gave different $kind reads" >&2; exit 1; }
  if [[ $kind == fastq ]]; then what="random reads by name"; mode=pyfastx-keys
  else what="random 1 kb regions"; mode=pyfastx-regions; fi
  ours=$(bench_best "$SEQSEEK" get -q -r "$list" "$gz")
  pyf=$(bench_best_own $peer "$mode" "$gz" "$list" | cut -d' ' -f1)
  local copy
  copy=$(bench_best "$SEQSEEK" get -q -r "$list" "$bgzf")
  bench_row "$READS $what, $label" "$ours" "$pyf" "pyfastx (<= 0.5)"
  bench_row "$READS $what, $label" "$ours" "$copy" "seqseek on BGZF (<= 2)"
  echo "peak memory reads $label: $(bench_peak_kib "$SEQSEEK" get -q -r "$list" "$gz") KiB (< 65536)"

  positions "$text" "$READS" >"$work/positions.txt"
  local line
  line=$(bench_best_own "$driver" read "$gz" "$work/positions.txt" 300)
  ours=${line%% *}
  local decoded=${line##* }
  printf '%-44s ours %8ss  %s ms a read, %s KiB decompressed a read\n' \
    "layer: $READS reads of 300 B one by one" "$ours" \
    "$(awk -v t="$ours" -v n="$READS" 'BEGIN { printf "%.2f", 1000 * t / n }')" \
    "$(awk -v d="$decoded" -v n="$READS" 'BEGIN { printf "%.0f", d / n / 1024 }')"
  rm -f "$gz.fxi"
}

fq=$(bench_data "seq_fastq_${MB}m.fq" python3 bench/gen_seq.py fastq "$MB")
fa=$(bench_data "seq_fasta_${MB}m.fa" python3 bench/gen_seq.py fasta "$MB")
echo "plain gzip through checkpoints; best of $REPEAT (a shared machine: noisy)"
report fastq "$fq"
report fasta "$fa"
