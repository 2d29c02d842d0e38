# The feature indexer: columns appended to a copy of a small index file, then shown as numbers.
cp tests/traitsweep/data/columns.idx "$DEMO_OUT/columns.idx"
# Positions (4 bytes each) of the three records of pairs.sam, at their byte offsets.
demo traitsweep sam Position uint32 tests/traitsweep/data/pairs.sam "$DEMO_OUT/columns.idx" 0 \
  '{"uint32": 3}' 0 '{"uint32": [63, 131, 175]}'
# Each record's mate as a 1-based entry number (0: none among the entries).
demo traitsweep sam MateIndex uint32 tests/traitsweep/data/pairs.sam "$DEMO_OUT/columns.idx" 0 \
  '{"uint32": 3}' 0 '{"uint32": [63, 131, 175]}'
# FASTA sequence lengths: three entries, then the end of the file as the closing offset.
demo traitsweep fasta Length uint32 tests/traitsweep/data/contigs.fa "$DEMO_OUT/columns.idx" 0 \
  '{"uint32": 3}' 0 '{"uint32": [0, 31, 64, 75]}'
echo "the three columns after the 12 bytes the file held (positions 100 7 300, mates 3 0 1, lengths 14 22 1):"
od -A d -t u4 -j 12 "$DEMO_OUT/columns.idx"
echo
