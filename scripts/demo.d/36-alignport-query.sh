# The alignment module's query services: the starts, ends and flags of every alignment of a
# reference, then chosen features of alignments picked by their ordinal numbers, on the sorted
# BAM of the conversion step.
bam="$DEMO_OUT/sample.sorted.bam"
# The first reference that holds alignments: its number, name and record count.
read -r ref name count < <(samtools idxstats "$bam" |
  awk '$1 != "*" && $3 + $4 > 0 { print NR - 1, $1, $3 + $4; exit }')
# 1-based starts, 1-based ends and flags, one row per alignment in file order.
demo -n 3 alignport getstartsinref "$bam" "$bam.bai" "$ref"
# Ordinals 1, 3 and the last (at most 1000), with the start list up to the last: 0-based
# starts, the first output above less one, in file order.
last=$(( count < 1000 ? count : 1000 ))
wanted="1"
[ "$last" -gt 3 ] && wanted="$wanted, 3"
[ "$last" -gt 1 ] && wanted="$wanted, $last"
starts=$(samtools view "$bam" "$name" |
  awk -F'\t' -v last="$last" 'NR <= last { printf "%s%d", (NR > 1 ? ", " : ""), $4 - 1 }')
demo -n 3 alignport getfeaturesinrefbyindex "$bam" "$bam.bai" '["Position", "Signature", "Header"]' \
  "$ref" "{\"int32\": [$wanted]}" "{\"int32\": [$starts]}"
