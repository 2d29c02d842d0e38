#!/usr/bin/env bash
# Times entrymap against samtools and wc -l on the same files, with the files in the page cache,
# and prints each ratio; then the peak resident memory of indexing many short records.
#
#   bench/entrymap.sh            (ZULRUN=path/to/zulrun to pick a build; default build/bin)
#   FASTA_MB=1024 FASTQ_MB=1024 SHORT_RECORDS=50000000 REPEAT=3 bench/entrymap.sh
#
# Data are generated once, from a fixed seed, under $BENCH_DATA (default bench/data, not tracked).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh

ZULRUN=${ZULRUN:-build/bin/zulrun}
FASTA_MB=${FASTA_MB:-1024}
FASTQ_MB=${FASTQ_MB:-1024}
SHORT_RECORDS=${SHORT_RECORDS:-50000000}

fa=$(bench_data "bench_${FASTA_MB}m.fa" python3 bench/gen_seq.py fasta "$FASTA_MB")
fq=$(bench_data "bench_${FASTQ_MB}m.fq" python3 bench/gen_seq.py fastq "$FASTQ_MB")
short=$(bench_data "short_${SHORT_RECORDS}.fa" python3 bench/gen_seq.py fasta-short "$SHORT_RECORDS")

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

entrymap() { # kind file [wide]
  "$ZULRUN" -n 2 entrymap "$1" "$2" "$out/idx" "${3:-1}" 1 1 0 '""' '""' '""' '"\t"' '""'
}

report() { # label file kind peer-command...
  local label=$1 file=$2 kind=$3
  shift 3
  cat "$file" >/dev/null
  local wc ours peer
  wc=$(bench_best wc -l "$file")
  ours=$(bench_best entrymap "$kind" "$file")
  rm -f "$file.fai"
  peer=$(bench_best "$@" "$file")
  printf '%-6s %7s MB  wc -l %6ss  entrymap %6ss (%sx wc)  %s %6ss (%sx wc)  entrymap/peer %s\n' \
    "$label" "$(($(stat -c %s "$file") >> 20))" "$wc" "$ours" "$(bench_ratio "$ours" "$wc")" \
    "$1 $2" "$peer" "$(bench_ratio "$peer" "$wc")" "$(bench_ratio "$ours" "$peer")"
}

echo "entrymap, keys on, wide offsets; best of $REPEAT runs"
report fasta "$fa" fasta samtools faidx
report fastq "$fq" fastq samtools fqidx
rm -f "$fa.fai" "$fq.fai"

# Peak resident memory: one-line records with keys and wide offsets, far more offsets than the
# memory budget holds.
peak=$(bench_peak_kib "$ZULRUN" -n 2 entrymap fasta "$short" "$out/idx" 1 1 1 0 '""' '""' '""' \
  '"\t"' '""')
printf 'peak memory, %s one-line records, keys on, wide: %d MiB (limit 128 MiB)\n' \
  "$SHORT_RECORDS" "$((peak / 1024))"
