#!/usr/bin/env bash
# Times `seqseek index` with its record checks (the default) against the same build with
# --no-check, on FASTA and FASTQ in the page cache, and prints the checks' cost as a share of the
# build (goal: at most 10 %); then the checked build against samtools faidx / fqidx, which check
# the same rules, and against the bare module (no checks, no whole-file hash).
#
#   bench/validate.sh     (SEQSEEK and ZULRUN pick a build, default build/bin; FASTA_MB,
#                          FASTQ_MB, REPEAT and BENCH_DATA as in bench/lib.sh)
#
# Data are generated once, from a fixed seed, by bench/gen_seq.py.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh

SEQSEEK=${SEQSEEK:-build/bin/seqseek}
ZULRUN=${ZULRUN:-build/bin/zulrun}
FASTA_MB=${FASTA_MB:-1024}
FASTQ_MB=${FASTQ_MB:-1024}

fa=$(bench_data "seq_fasta_${FASTA_MB}m.fa" python3 bench/gen_seq.py fasta "$FASTA_MB")
fq=$(bench_data "seq_fastq_${FASTQ_MB}m.fq" python3 bench/gen_seq.py fastq "$FASTQ_MB")

out=$(mktemp -d "$BENCH_DATA/validate.XXXXXX")
trap 'rm -rf "$out"' EXIT

seqseek_index() {  # [--no-check] file
  "$SEQSEEK" index -q -o "$out/idx" "$@"
}

module_index() {  # kind file
  "$ZULRUN" -n 2 entrymap "$1" "$2" "$out/idx" 1 1 1 0 '""' '""' '""' '"\t"' '""'
}

samtools_index() {  # faidx|fqidx file
  rm -f "$2.fai"
  samtools "$1" "$2"
}

report() {  # kind file samtools-subcommand
  local kind=$1 file=$2 sub=$3
  cat "$file" >/dev/null
  local checked unchecked module peer
  checked=$(bench_best seqseek_index "$file")
  unchecked=$(bench_best seqseek_index --no-check "$file")
  module=$(bench_best module_index "$kind" "$file")
  peer=$(bench_best samtools_index "$sub" "$file")
  rm -f "$file.fai"
  local label="$kind $(($(stat -c %s "$file") >> 20)) MB"
  bench_row "$label, checked" "$checked" "$unchecked" "seqseek --no-check"
  printf '%-44s checks cost %s %% of the build (goal at most 10 %%)\n' "$label" \
    "$(bench_pct "$(awk -v a="$checked" -v b="$unchecked" 'BEGIN { printf "%.6f", a - b }')" "$checked")"
  bench_row "$label, checked" "$checked" "$peer" "samtools $sub"
  bench_row "$label, checked and hashed" "$checked" "$module" "module, no checks"
}

echo "seqseek index, record checks; best of $REPEAT runs (a shared machine: noisy)"
report fasta "$fa" faidx
report fastq "$fq" fqidx
