# The alignment module's header and reference services, on the sorted BAM of the conversion
# step.
bam="$DEMO_OUT/sample.sorted.bam"
# Header text, reference names and lengths.
demo -n 3 alignport getheader "$bam"
demo -n 1 alignport getnumberofreferences "$bam"
# The name of reference 1; 1.9 is truncated toward zero to the same number.
demo -n 1 alignport getreferencestring "$bam" 1.9
# A region text resolves to its reference number; an unknown name answers -1.
samtools view -H "$bam" > "$DEMO_OUT/header.txt"
first=$(awk -F'\t' '$1 == "@SQ" { sub("SN:", "", $2); print $2; exit }' "$DEMO_OUT/header.txt")
demo -n 1 alignport validatereferencestring "$bam" "$first:1-1,000"
demo -n 1 alignport validatereferencestring "$bam" no-such-reference
