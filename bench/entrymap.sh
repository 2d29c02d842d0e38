#!/usr/bin/env bash
# Times entrymap on FASTA and FASTQ (keys on, wide offsets) and `seqseek index` (checks and the
# text's hash on) at T worker threads (ZUL_THREADS=T) against `wc -l` and against
# `samtools faidx` / `samtools fqidx` on the same file, with the file in the page cache, and
# prints each ratio. Goals: at most 1.3 x wc -l at one thread, 0.5 x at 4, 0.3 x at 8; then the
# peak resident memory of indexing many one-line records at the most threads (goal: under
# 128 MiB at 50M entries).
#
#   bench/entrymap.sh     (ZULRUN picks a build, default build/bin/zulrun, and SEQSEEK the
#                          command beside it; THREADS the counts, default "1 4 8"; FASTA_MB,
#                          FASTQ_MB, SHORT_RECORDS, REPEAT and BENCH_DATA as in bench/lib.sh)
#
# Data are generated once, from a fixed seed, by bench/gen_seq.py.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh

ZULRUN=${ZULRUN:-build/bin/zulrun}
SEQSEEK=${SEQSEEK:-$(dirname "$ZULRUN")/seqseek}
THREADS=${THREADS:-"1 4 8"}
FASTA_MB=${FASTA_MB:-1024}
FASTQ_MB=${FASTQ_MB:-1024}
SHORT_RECORDS=${SHORT_RECORDS:-50000000}

fa=$(bench_data "seq_fasta_${FASTA_MB}m.fa" python3 bench/gen_seq.py fasta "$FASTA_MB")
fq=$(bench_data "seq_fastq_${FASTQ_MB}m.fq" python3 bench/gen_seq.py fastq "$FASTQ_MB")
short=$(bench_data "seq_short_${SHORT_RECORDS}.fa" python3 bench/gen_seq.py fasta-short \
  "$SHORT_RECORDS")

out=$(mktemp -d "$BENCH_DATA/entrymap.XXXXXX")
trap 'rm -rf "$out"' EXIT

entrymap() {  # threads kind file
  rm -f "$out/idx"
  ZUL_THREADS=$1 "$ZULRUN" -n 2 entrymap "$2" "$3" "$out/idx" 1 1 1 0 '""' '""' '""' '"\t"' '""'
}

seqseek_index() {  # threads kind file
  rm -f "$out/idx"
  ZUL_THREADS=$1 "$SEQSEEK" index --kind "$2" -o "$out/idx" "$3"
}

goal() {  # threads
  case $1 in 1) echo 1.3 ;; 4) echo 0.5 ;; 8) echo 0.3 ;; *) echo - ;; esac
}

# samtools writes FILE.fai beside the input; each of its runs starts without one.
samtools_index() {  # faidx|fqidx file
  rm -f "$2.fai"
  samtools "$1" "$2"
}

report() {  # kind file samtools-subcommand
  local kind=$1 file=$2 sub=$3
  cat "$file" >/dev/null
  local wc ours peer t mb
  mb=$(($(stat -c %s "$file") >> 20))
  wc=$(bench_best wc -l "$file")
  peer=$(bench_best samtools_index "$sub" "$file")
  rm -f "$file.fai"
  for t in $THREADS; do
    ours=$(bench_best entrymap "$t" "$kind" "$file")
    bench_row "entrymap $kind $mb MB, T=$t (goal $(goal "$t"))" "$ours" "$wc" "wc -l"
    bench_row "entrymap $kind $mb MB, T=$t" "$ours" "$peer" "samtools $sub"
    ours=$(bench_best seqseek_index "$t" "$kind" "$file")
    bench_row "seqseek index $kind $mb MB, T=$t (goal $(goal "$t"))" "$ours" "$wc" "wc -l"
  done
}

echo "entrymap, keys on, wide offsets; best of $REPEAT runs (a shared machine: noisy)"
report fasta "$fa" faidx
report fastq "$fq" fqidx

most=$(tr ' ' '\n' <<<"$THREADS" | sort -n | tail -1)
peak=$(ZUL_THREADS=$most bench_peak_kib "$ZULRUN" -n 2 entrymap fasta "$short" "$out/idx" 1 1 1 0 \
  '""' '""' '""' '"\t"' '""')
printf 'peak memory, %s one-line records, keys on, wide, T=%s: %d MiB (goal under 128 MiB)\n' \
  "$SHORT_RECORDS" "$most" "$((peak / 1024))"
