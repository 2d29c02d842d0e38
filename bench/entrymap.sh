#!/usr/bin/env bash
# Times entrymap against samtools and wc -l on the same files, with the files in the page cache,
# and prints each ratio; then the peak resident memory of indexing many short records.
#
#   bench/entrymap.sh            (ZULRUN=path/to/zulrun to pick a build; default build/bin)
#   FASTA_MB=1024 FASTQ_MB=1024 SHORT_RECORDS=50000000 REPEAT=3 bench/entrymap.sh
#
# Data are generated once, from a fixed seed, under bench/data/ (not tracked).
set -euo pipefail
cd "$(dirname "$0")/.."

ZULRUN=${ZULRUN:-build/bin/zulrun}
FASTA_MB=${FASTA_MB:-1024}
FASTQ_MB=${FASTQ_MB:-1024}
SHORT_RECORDS=${SHORT_RECORDS:-50000000}
REPEAT=${REPEAT:-3}
DATA=bench/data
mkdir -p "$DATA"

fa=$DATA/bench_${FASTA_MB}m.fa
fq=$DATA/bench_${FASTQ_MB}m.fq
short=$DATA/short_${SHORT_RECORDS}.fa
[[ -s $fa ]] || python3 bench/gen_seq.py fasta "$FASTA_MB" "$fa"
[[ -s $fq ]] || python3 bench/gen_seq.py fastq "$FASTQ_MB" "$fq"
[[ -s $short ]] || python3 bench/gen_seq.py fasta-short "$SHORT_RECORDS" "$short"

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# Best wall time of REPEAT runs, in seconds.
best() {
  local best="" t0 t1 t
  for ((i = 0; i < REPEAT; i++)); do
    t0=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    t1=$(date +%s.%N)
    t=$(echo "$t1 - $t0" | bc -l)
    if [[ -z $best ]] || (($(echo "$t < $best" | bc -l))); then best=$t; fi
  done
  printf '%.3f' "$best"
}

ratio() { printf '%.2f' "$(echo "$1 / $2" | bc -l)"; }

entrymap() { # kind file [wide]
  "$ZULRUN" -n 2 entrymap "$1" "$2" "$out/idx" "${3:-1}" 1 1 0 '""' '""' '""' '"\t"' '""'
}

report() { # label file kind peer-command...
  local label=$1 file=$2 kind=$3
  shift 3
  cat "$file" >/dev/null
  local wc ours peer
  wc=$(best wc -l "$file")
  ours=$(best entrymap "$kind" "$file")
  rm -f "$file.fai"
  peer=$(best "$@" "$file")
  printf '%-6s %7s MB  wc -l %6ss  entrymap %6ss (%sx wc)  %s %6ss (%sx wc)  entrymap/peer %s\n' \
    "$label" "$(($(stat -c %s "$file") >> 20))" "$wc" "$ours" "$(ratio "$ours" "$wc")" \
    "$1 $2" "$peer" "$(ratio "$peer" "$wc")" "$(ratio "$ours" "$peer")"
}

echo "entrymap, keys on, wide offsets; best of $REPEAT runs"
report fasta "$fa" fasta samtools faidx
report fastq "$fq" fastq samtools fqidx
rm -f "$fa.fai" "$fq.fai"

# Peak resident memory: one-line records with keys and wide offsets, far more offsets than the
# memory budget holds.
if [[ -x /usr/bin/time ]]; then
  peak=$(/usr/bin/time -f %M "$ZULRUN" -n 2 entrymap fasta "$short" "$out/idx" 1 1 1 0 '""' '""' \
    '""' '"\t"' '""' 2>&1 >/dev/null | tail -1)
  printf 'peak memory, %s one-line records, keys on, wide: %d MiB (limit 128 MiB)\n' \
    "$SHORT_RECORDS" "$((peak / 1024))"
fi
