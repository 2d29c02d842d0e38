#!/usr/bin/env bash
# Plain gzip read at random through checkpoints (hts/gzip_*), on 1 GB of FASTQ and of FASTA
# (bench/gen_seq.py, fixed seed) compressed with `gzip -6`, beside the peers in one run:
#   build: one pass that collects checkpoints and writes FILE.gzx (bench/gzip_driver.cpp stands
#          in for the indexer and touches every byte of text) against `gzip -dc > /dev/null`,
#          indexed_gzip's build_full_index() and pyfastx's index build. Goals: at most 0.7 x
#          gzip -dc, at most 0.5 x indexed_gzip and pyfastx. T=1 places checkpoints on the
#          reading thread, T=2 on a helper thread.
#   reads: 10,000 reads of 300 bytes at random text positions, then the same sorted, against
#          indexed_gzip's seek + read on the same positions, and pyfastx's fq[name] /
#          fa[name][a:b] reads of 10,000 random records (its own lookups; a record is about as
#          long as our reads).
#   size:  the checkpoint index as a share of the text; peak memory of a build and of the reads.
#
#   bench/gzip.sh     (BUILD picks a build folder, default build; MB, REPEAT and BENCH_DATA as
#                      in bench/lib.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh

BUILD=${BUILD:-build}
MB=${MB:-1024}
READS=10000

work=$(mktemp -d "$BENCH_DATA/gzip.XXXXXX")
trap 'rm -rf "$work"' EXIT
g++ -std=c++20 -O2 -Wall -Wextra -I. -I"$BUILD/generated" -o "$work/gzip_driver" bench/gzip_driver.cpp \
  "$BUILD/hts/libseqseek_hts.a" "$BUILD/common/libseqseek_common.a" -lhts -lisal -lxxhash -lpthread
driver=$work/gzip_driver
peer="/usr/bin/python3 bench/gzip_peer.py"

compress() {  # plain out
  gzip -6 -c "$1" >"$2"
}

positions() {  # text-length count [sorted]: one position a line
  /usr/bin/python3 -c "import random,sys; r=random.Random(7); n=int(sys.argv[1]); \
p=[r.randrange(n - 300) for _ in range(int(sys.argv[2]))]; \
print('\n'.join(map(str, sorted(p) if len(sys.argv) > 3 else p)))" "$@"
}

report() {  # kind plain
  local kind=$1 plain=$2 gz ours1 ours2 floor igz pyf text size
  gz=$(bench_data "$(basename "$plain").gzip6.gz" compress "$plain")
  cat "$gz" >/dev/null
  text=$(stat -c %s "$plain")
  local label="$kind.gz $((text >> 20)) MB"
  floor=$(bench_best gzip -dc "$gz")
  igz=$(bench_best_own $peer igzip-build "$gz" | cut -d' ' -f1)
  pyf=$(bench_best_own $peer pyfastx-build "$kind" "$gz" | cut -d' ' -f1)
  ours1=$(ZUL_THREADS=1 bench_best_own "$driver" build "$gz" | cut -d' ' -f1)
  ours2=$(ZUL_THREADS=2 bench_best_own "$driver" build "$gz" | cut -d' ' -f1)
  for t in 1 2; do
    local ours=$ours1
    [[ $t == 2 ]] && ours=$ours2
    bench_row "build $label, T=$t" "$ours" "$floor" "gzip -dc"
    bench_row "build $label, T=$t" "$ours" "$igz" "indexed_gzip"
    bench_row "build $label, T=$t" "$ours" "$pyf" "pyfastx"
  done
  size=$(stat -c %s "$gz.gzx")
  echo "checkpoint index $label: $size bytes, $(bench_pct "$size" "$text") % of the text"
  echo "peak memory $label: build $(ZUL_THREADS=2 bench_peak_kib "$driver" build "$gz") KiB"

  positions "$text" "$READS" >"$work/random.txt"
  positions "$text" "$READS" sorted >"$work/sorted.txt"
  local order ours peerT
  for order in random sorted; do
    ours=$(bench_best_own "$driver" read "$gz" "$work/$order.txt" 300 | cut -d' ' -f1)
    peerT=$(bench_best_own $peer igzip-read "$gz" "$work/$order.txt" 300 | cut -d' ' -f1)
    bench_row "$READS $order reads of 300 B, $label" "$ours" "$peerT" "indexed_gzip"
  done
  ours=$(bench_best_own "$driver" read "$gz" "$work/random.txt" 300 | cut -d' ' -f1)
  pyf=$(bench_best_own $peer pyfastx-read "$kind" "$gz" "$READS" | cut -d' ' -f1)
  bench_row "$READS random records, $label" "$ours" "$pyf" "pyfastx"
  echo "peak memory $label: reads $(bench_peak_kib "$driver" read "$gz" "$work/random.txt" 300) KiB"
  rm -f "$gz.fxi"
}

fq=$(bench_data "seq_fastq_${MB}m.fq" python3 bench/gen_seq.py fastq "$MB")
fa=$(bench_data "seq_fasta_${MB}m.fa" python3 bench/gen_seq.py fasta "$MB")
echo "plain gzip through checkpoints; best of $REPEAT (a shared machine: noisy)"
report fastq "$fq"
report fasta "$fa"
