# The entry indexer: a FASTA and a FASTQ file indexed with keys (entry and line counts shown).
demo -n 2 entrymap fasta tests/entrymap/data/two_records.fa "$DEMO_OUT/two_records.idx" 0 0 1 0 \
  '""' '""' '""' '"\t"' '""'
demo -n 2 entrymap fastq tests/entrymap/data/three_reads.fq "$DEMO_OUT/three_reads.idx" 1 0 1 0 \
  '""' '""' '""' '"\t"' '""'
