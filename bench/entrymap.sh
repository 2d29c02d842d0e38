#!/usr/bin/env bash
# Times entrymap on FASTA and FASTQ (keys on, wide offsets) against `wc -l` and against
# `samtools faidx` / `samtools fqidx` on the same file, with the file in the page cache, and
# prints each ratio (goal: at most 1.3 x wc -l); then the peak resident memory of indexing many
# one-line records (goal: under 128 MiB at 50M entries).
#
#   bench/entrymap.sh     (ZULRUN picks a build, default build/bin/zulrun; FASTA_MB, FASTQ_MB,
#                          SHORT_RECORDS, REPEAT and BENCH_DATA as in bench/lib.sh)
#
# Data are generated once, from a fixed seed, by bench/gen_seq.py.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh

ZULRUN=${ZULRUN:-build/bin/zulrun}
FASTA_MB=${FASTA_MB:-1024}
FASTQ_MB=${FASTQ_MB:-1024}
SHORT_RECORDS=${SHORT_RECORDS:-50000000}

fa=$(bench_data "seq_fasta_${FASTA_MB}m.fa" python3 bench/gen_seq.py fasta "$FASTA_MB")
fq=$(bench_data "seq_fastq_${FASTQ_MB}m.fq" python3 bench/gen_seq.py fastq "$FASTQ_MB")
short=$(bench_data "seq_short_${SHORT_RECORDS}.fa" python3 bench/gen_seq.py fasta-short \
  "$SHORT_RECORDS")

out=$(mktemp -d "$BENCH_DATA/entrymap.XXXXXX")
trap 'rm -rf "$out"' EXIT

entrymap() {  # kind file
  "$ZULRUN" -n 2 entrymap "$1" "$2" "$out/idx" 1 1 1 0 '""' '""' '""' '"\t"' '""'
}

# samtools writes FILE.fai beside the input; each of its runs starts without one.
samtools_index() {  # faidx|fqidx file
  rm -f "$2.fai"
  samtools "$1" "$2"
}

report() {  # kind file samtools-subcommand
  local kind=$1 file=$2 sub=$3
  cat "$file" >/dev/null
  local wc ours peer
  wc=$(bench_best wc -l "$file")
  ours=$(bench_best entrymap "$kind" "$file")
  peer=$(bench_best samtools_index "$sub" "$file")
  rm -f "$file.fai"
  bench_row "$kind $(($(stat -c %s "$file") >> 20)) MB, keys on" "$ours" "$wc" "wc -l"
  bench_row "$kind $(($(stat -c %s "$file") >> 20)) MB, keys on" "$ours" "$peer" "samtools $sub"
}

echo "entrymap, keys on, wide offsets; best of $REPEAT runs (a shared machine: noisy)"
report fasta "$fa" faidx
report fastq "$fq" fqidx

peak=$(bench_peak_kib "$ZULRUN" -n 2 entrymap fasta "$short" "$out/idx" 1 1 1 0 '""' '""' '""' \
  '"\t"' '""')
printf 'peak memory, %s one-line records, keys on, wide: %d MiB (goal under 128 MiB)\n' \
  "$SHORT_RECORDS" "$((peak / 1024))"
