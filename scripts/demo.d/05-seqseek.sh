# seqseek, the way most users meet the project: index a FASTA and a FASTQ sample, then get
# entries, a region and the keys back (run in a scratch folder, so the indexes land there).
cp tests/entrymap/data/two_records.fa tests/entrymap/data/three_reads.fq "$DEMO_OUT/"
seqseek_demo() {
  local line="\$ seqseek" a bin=$PWD/build/bin/seqseek
  for a in "$@"; do
    if [[ $a =~ ^[A-Za-z0-9_./:=+,-]+$ ]]; then line+=" $a"; else line+=" '$a'"; fi
  done
  echo "$line"
  (cd "$DEMO_OUT" && "$bin" "$@" 2>&1)
  echo
}
seqseek_demo index two_records.fa
seqseek_demo get two_records.fa.idx r2 r1:5-10
seqseek_demo index three_reads.fq
seqseek_demo get three_reads.fq.idx read2 '#3'
seqseek_demo keys three_reads.fq.idx
seqseek_demo stat two_records.fa.idx
