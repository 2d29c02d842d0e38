#!/usr/bin/env bash
# Times entrymap (through zulrun) and `seqseek index` (checks, the text's hash and the .gzi
# collected during the scan) on BGZF-compressed FASTQ and FASTA (keys on, wide offsets) against
# `samtools fqidx` / `samtools faidx` on the same .gz file and against the decompression floor
# `bgzip -d -@T -c > /dev/null`, at T = 1 and 4 worker threads (ZUL_THREADS=T for ours).
# Goals: at most 0.3 x samtools, and at most 1.1 x the floor at 4 threads.
#
#   bench/bgzf.sh     (ZULRUN picks a build, default build/bin/zulrun, and SEQSEEK the command
#                      beside it; FASTA_MB, FASTQ_MB, REPEAT and BENCH_DATA as in bench/lib.sh)
#
# The plain files are bench/entrymap.sh's (bench/gen_seq.py, fixed seed), compressed once with
# `bgzip -@4`.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh

ZULRUN=${ZULRUN:-build/bin/zulrun}
SEQSEEK=${SEQSEEK:-$(dirname "$ZULRUN")/seqseek}
FASTA_MB=${FASTA_MB:-1024}
FASTQ_MB=${FASTQ_MB:-1024}

compress() {  # plain out
  bgzip -@4 -c "$1" >"$2"
}

fa=$(bench_data "seq_fasta_${FASTA_MB}m.fa" python3 bench/gen_seq.py fasta "$FASTA_MB")
fq=$(bench_data "seq_fastq_${FASTQ_MB}m.fq" python3 bench/gen_seq.py fastq "$FASTQ_MB")
fagz=$(bench_data "seq_fasta_${FASTA_MB}m.fa.gz" compress "$fa")
fqgz=$(bench_data "seq_fastq_${FASTQ_MB}m.fq.gz" compress "$fq")

out=$(mktemp -d "$BENCH_DATA/bgzf.XXXXXX")
trap 'rm -rf "$out"' EXIT

entrymap() {  # threads kind file
  ZUL_THREADS=$1 "$ZULRUN" -n 2 entrymap "$2" "$3" "$(mktemp -u "$out/idx.XXXXXX")" 1 1 1 0 \
    '""' '""' '""' '"\t"' '""'
}

# samtools writes FILE.fai and FILE.gzi beside the input; each run starts without them.
samtools_index() {  # faidx|fqidx file
  rm -f "$2.fai" "$2.gzi"
  samtools "$1" "$2"
}

# seqseek index writes FILE.gzi beside the input: each run starts without it.
seqseek_index() {  # threads kind file
  rm -f "$3.gzi"
  ZUL_THREADS=$1 "$SEQSEEK" index --kind "$2" -o "$(mktemp -u "$out/idx.XXXXXX")" "$3"
}

decompress() {  # threads file
  bgzip -d -@"$1" -c "$2" >/dev/null
}

report() {  # kind file samtools-subcommand
  local kind=$1 file=$2 sub=$3 peer threads ours floor
  cat "$file" >/dev/null
  peer=$(bench_best samtools_index "$sub" "$file")
  rm -f "$file.fai" "$file.gzi"
  for threads in 1 4; do
    ours=$(bench_best entrymap "$threads" "$kind" "$file")
    rm -f "$out"/idx.*
    floor=$(bench_best decompress "$threads" "$file")
    bench_row "$kind.gz $(($(stat -c %s "$file") >> 20)) MB, T=$threads" "$ours" "$peer" \
      "samtools $sub"
    bench_row "$kind.gz $(($(stat -c %s "$file") >> 20)) MB, T=$threads" "$ours" "$floor" \
      "bgzip -d -@$threads"
    ours=$(bench_best seqseek_index "$threads" "$kind" "$file")
    rm -f "$out"/idx.* "$file.gzi"
    bench_row "seqseek index $kind.gz, T=$threads" "$ours" "$floor" "bgzip -d -@$threads"
    bench_row "seqseek index $kind.gz, T=$threads" "$ours" "$peer" "samtools $sub"
  done
}

echo "entrymap on BGZF input, keys on, wide offsets; best of $REPEAT (a shared machine: noisy)"
report fastq "$fqgz" fqidx
report fasta "$fagz" faidx
