# The alignment module's summaries and SAM export, on the sorted BAM of the conversion step.
bam="$DEMO_OUT/sample.sorted.bam"
# Whether the file is sorted by coordinate, and its records per reference (slot 1: no reference).
demo -n 2 alignport baminfo "$bam"
# The records of the first reference with records, appended to a SAM file cut after QUAL, then
# the first 200 bases of it, whole lines, only the records lying entirely inside.
ref=$(samtools idxstats "$bam" | awk '$1 != "*" && $3 > 0 && ref == "" { ref = $1 } END { print ref }')
demo alignport writesambyregion "$bam" "$bam.bai" "$DEMO_OUT/region.sam" "$ref" 0 0
demo alignport writesambyregion "$bam" "$bam.bai" "$DEMO_OUT/region.sam" "$ref:1-200" 1 1
echo "\$ wc -l region.sam"
wc -l < "$DEMO_OUT/region.sam"
echo
