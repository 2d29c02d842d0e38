#!/usr/bin/env bash
# The Python package against its peers, side by side on generated data in the page cache:
#   - seqseek.index of a multi-record FASTA against building pyfaidx.Fasta (its .fai);
#   - random entry fetches by key against pyfaidx, both indexes already built, opening included;
#   - a Python loop of LOOKUPS ix[key] on a FASTQ of about a million reads, and ix.get_many of
#     the same keys, against the same loop over a built Bio.SeqIO.index (get_raw: the bytes of
#     the record, as ix[key] gives them), with the memory each adds;
#   - Alignments.starts on the largest reference of a sorted BAM against a list of
#     reference_start from pysam's fetch;
#   - ix.spans of a 50M-entry index: its time and the memory it adds (a view, not a copy);
#   - ix.lengths of the short-record FASTA against pysam.FastaFile's lengths (from its .fai);
#   - seqseek.convert of the BAM to FASTQ (reads as sequenced) against samtools fastq.
# Each time is measured inside the Python process, so interpreter start and imports are left out.
#
#   bench/python.sh
#   ONLY=starts bench/python.sh      (the Alignments.starts row alone)
#   ONLY=lookups bench/python.sh     (the ix[key] loop and get_many rows alone)
#   FASTA_MB=1024 FETCHES=100000 FETCH_RECORDS=1000000 READS=5000000 SPAN_ENTRIES=50000000 \
#     LOOKUP_MB=330 LOOKUPS=100000 REPEAT=3 BENCH_DATA=/work/benchdata bench/python.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh

PYTHON=/usr/bin/python3
export PYTHONPATH=${PYTHONPATH:-build/python}
FASTA_MB=${FASTA_MB:-1024}
FETCHES=${FETCHES:-100000}
FETCH_RECORDS=${FETCH_RECORDS:-1000000}
READS=${READS:-5000000}
SPAN_ENTRIES=${SPAN_ENTRIES:-50000000}
LOOKUP_MB=${LOOKUP_MB:-330}
LOOKUPS=${LOOKUPS:-100000}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One timed job per run; each prints its seconds first.
read -r -d '' JOBS <<'PY' || true
import random, resource, sys, time
job, args = sys.argv[1], sys.argv[2:]

def timed(fn):
    t0 = time.perf_counter()
    info = fn()
    print(f"{time.perf_counter() - t0:.4f}", info if info is not None else "")

if job == "index":
    import seqseek
    timed(lambda: len(seqseek.index(args[0], args[1])))
elif job == "pyfaidx-index":
    import pyfaidx
    timed(lambda: len(pyfaidx.Fasta(args[0]).keys()))
elif job in ("fetch", "pyfaidx-fetch"):
    n, count = int(args[2]), int(args[3])
    rng = random.Random(7)
    keys = [f"r{rng.randrange(count)}" for _ in range(n)]
    if job == "fetch":
        import seqseek
        def run():
            ix = seqseek.EntryIndex(args[1], args[0])
            return sum(len(ix[k]) for k in keys)
    else:
        import pyfaidx
        def run():
            fa = pyfaidx.Fasta(args[0])
            return sum(len(fa[k][:].seq) for k in keys)
    timed(run)
elif job in ("loop", "many", "bio-loop"):
    count, n = int(args[2]), int(args[3])
    rng = random.Random(9)
    keys = [f"read{rng.randrange(count)}/1" for _ in range(n)]
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    if job == "bio-loop":
        from Bio import SeqIO
        d = SeqIO.index(args[0], "fastq")
    else:
        import seqseek
        ix = seqseek.EntryIndex(args[1], args[0])
    total = 0
    t0 = time.perf_counter()
    if job == "bio-loop":
        for k in keys:
            total += len(d.get_raw(k))
    elif job == "loop":
        for k in keys:
            total += len(ix[k])
    else:
        total = sum(map(len, ix.get_many(keys)))
    seconds = time.perf_counter() - t0
    grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
    print(f"{seconds:.4f} {grown} {total}")
elif job == "starts":
    import seqseek
    al = seqseek.Alignments(args[0])
    timed(lambda: len(al.starts(args[1])[0]))
elif job == "pysam-starts":
    import pysam
    f = pysam.AlignmentFile(args[0])
    timed(lambda: len([r.reference_start for r in f.fetch(args[1])]))
elif job == "lengths":
    import seqseek
    timed(lambda: int(seqseek.EntryIndex(args[1], args[0]).lengths.sum()))
elif job == "pysam-lengths":
    import pysam
    timed(lambda: sum(pysam.FastaFile(args[0]).lengths))
elif job == "fastq":
    import seqseek
    timed(lambda: seqseek.convert(args[0], args[1]))
elif job == "spans":
    import seqseek
    ix = seqseek.EntryIndex(args[0], args[1])
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    t0 = time.perf_counter()
    spans = ix.spans
    last = int(spans[-1, 1])
    seconds = time.perf_counter() - t0
    grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
    print(f"{seconds:.6f} {spans.shape[0]} {grown} {last}")
PY
job() { "$PYTHON" -c "$JOBS" "$@"; }

make_bam() { # sorted BAM of READS paired reads over 25 references
  "$PYTHON" bench/gen_sam.py --reads "$READS" --refs 25 --seed 1 -o - |
    samtools sort -@ 4 -m 1G -o "$1" - 2>/dev/null
}

if [[ -z ${ONLY:-} ]]; then
fa=$(bench_data "python_${FASTA_MB}m.fa" "$PYTHON" bench/gen_seq.py fasta "$FASTA_MB")
short=$(bench_data "python_short_${FETCH_RECORDS}.fa" "$PYTHON" bench/gen_seq.py fasta-short \
  "$FETCH_RECORDS")
spans_fa=$(bench_data "python_short_${SPAN_ENTRIES}.fa" "$PYTHON" bench/gen_seq.py fasta-short \
  "$SPAN_ENTRIES")
echo "FASTA: $(du -h "$fa" | cut -f1); fetch file: $FETCH_RECORDS records"
fi
if [[ ${ONLY:-} != lookups ]]; then
bam=$(bench_data "python_reads_${READS}.bam" make_bam)
bai=$(bench_data "python_reads_${READS}.bam.bai" samtools index "$bam")
echo "BAM: $READS reads"
fi

if [[ -z ${ONLY:-} ]]; then
cat "$fa" >/dev/null
ours=$(bench_best_own job index "$fa" "$work/fa.idx")
cp "$fa" "$work/peer.fa"  # pyfaidx writes its .fai beside the file, and reuses one it finds
drop_fai() { rm -f "$work/peer.fa.fai"; }
peer=$(BENCH_BEFORE=drop_fai bench_best_own job pyfaidx-index "$work/peer.fa")
bench_row "index ${FASTA_MB} MB FASTA" "${ours%% *}" "${peer%% *}" "pyfaidx.Fasta build"

cp "$short" "$work/short.fa"
job index "$work/short.fa" "$work/short.fa.idx" >/dev/null
"$PYTHON" -c 'import seqseek, sys; seqseek.EntryIndex(sys.argv[1]).find("r0")' "$work/short.fa.idx"
"$PYTHON" -c 'import pyfaidx, sys; pyfaidx.Fasta(sys.argv[1])' "$work/short.fa"
ours=$(bench_best_own job fetch "$work/short.fa" "$work/short.fa.idx" "$FETCHES" "$FETCH_RECORDS")
peer=$(bench_best_own job pyfaidx-fetch "$work/short.fa" "" "$FETCHES" "$FETCH_RECORDS")
bench_row "$FETCHES random fetches by key" "${ours%% *}" "${peer%% *}" "pyfaidx"

samtools faidx "$work/short.fa"
ours=$(bench_best_own job lengths "$work/short.fa" "$work/short.fa.idx")
peer=$(bench_best_own job pysam-lengths "$work/short.fa")
bench_row "ix.lengths of $FETCH_RECORDS records" "${ours%% *}" "${peer%% *}" "pysam (.fai)"
fi

if [[ ${ONLY:-} != starts ]]; then
lookup_fq=$(bench_data "python_lookup_${LOOKUP_MB}m.fq" "$PYTHON" bench/gen_seq.py fastq "$LOOKUP_MB")
cp "$lookup_fq" "$work/lookup.fq"
cat "$work/lookup.fq" >/dev/null
lookup_reads=$(($(wc -l <"$work/lookup.fq") / 4))
job index "$work/lookup.fq" "$work/lookup.fq.idx" >/dev/null
"$PYTHON" -c 'import seqseek, sys; seqseek.EntryIndex(sys.argv[1])["read0/1"]' "$work/lookup.fq.idx"
echo "lookups: $LOOKUPS random keys of $lookup_reads reads"
loop=$(bench_best_own job loop "$work/lookup.fq" "$work/lookup.fq.idx" "$lookup_reads" "$LOOKUPS")
many=$(bench_best_own job many "$work/lookup.fq" "$work/lookup.fq.idx" "$lookup_reads" "$LOOKUPS")
bio=$(bench_best_own job bio-loop "$work/lookup.fq" "" "$lookup_reads" "$LOOKUPS")
[[ ${loop##* } == "${bio##* }" && ${many##* } == "${bio##* }" ]] ||
  { echo "python: seqseek and Biopython returned different bytes" >&2; exit 1; }
bench_row "loop of $LOOKUPS ix[key] (goal <= 1.0)" "${loop%% *}" "${bio%% *}" "Bio.SeqIO.index loop"
bench_row "ix.get_many of $LOOKUPS keys" "${many%% *}" "${bio%% *}" "Bio.SeqIO.index loop"
read -r _ ours_kib _ <<<"$loop"
read -r _ bio_kib _ <<<"$bio"
printf '%-44s ours %8s KiB  %-22s %8s KiB  ratio %s\n' "memory added (goal <= 0.10)" "$ours_kib" \
  "Bio.SeqIO.index" "$bio_kib" "$(bench_ratio "$ours_kib" "$bio_kib")"
fi
[[ ${ONLY:-} != lookups ]] || exit 0

read -r ref _ < <(samtools idxstats "$bam" | sort -k3,3nr | head -1)
cat "$bam" "$bai" >/dev/null
ours=$(bench_best_own job starts "$bam" "$ref")
peer=$(bench_best_own job pysam-starts "$bam" "$ref")
threads=${ZUL_THREADS:-$(nproc)}
((threads <= 8)) || [[ -n ${ZUL_THREADS:-} ]] || threads=8
echo "largest reference $ref: ${ours#* } alignments, read by $threads worker threads (ZUL_THREADS)"
bench_row "Alignments.starts of $ref" "${ours%% *}" "${peer%% *}" "pysam fetch"

[[ ${ONLY:-} != starts ]] || exit 0

ours=$(bench_best_own job fastq "$bam" "$work/ours.fq")
# To standard output, as a user runs it (with -o, samtools leaves the /1 and /2 off).
peer=$(bench_best sh -c 'samtools fastq "$1" 2>/dev/null >"$2"' sh "$bam" "$work/peer.fq")
cmp -s "$work/ours.fq" "$work/peer.fq" || { echo "bench: the FASTQ files differ" >&2; exit 1; }
bench_row "convert $READS-read BAM to FASTQ" "${ours%% *}" "$peer" "samtools fastq"

spans_idx=$work/spans.idx
job index "$spans_fa" "$spans_idx" >/dev/null
read -r seconds entries grown _ < <(bench_best_own job spans "$spans_idx" "$spans_fa")
echo "ix.spans of $entries entries: ${seconds}s, peak memory grown by ${grown} KiB (a view)"
