# alignport: a SAM sample to BAM, sorted by coordinate, indexed; then two reads as FASTQ.
# Leaves $DEMO_OUT/sample.sorted.bam and its index $DEMO_OUT/sample.sorted.bam.bai behind.
demo alignport sam2bam tests/alignport/data/convert_sample.sam "$DEMO_OUT/sample.bam"
demo alignport bamsort "$DEMO_OUT/sample.bam" "$DEMO_OUT/sample.sorted"
demo alignport indexbamfile "$DEMO_OUT/sample.sorted.bam" "$DEMO_OUT/sample.sorted.bam.bai"
demo alignport bam2bam "$DEMO_OUT/sample.sorted.bam" bam "$DEMO_OUT/two.fq" fastq '{"uint32": [1, 2]}'
cut -c1-60 "$DEMO_OUT/two.fq"
echo
