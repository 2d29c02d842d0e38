#!/usr/bin/env bash
# One FASTQ file's reads spread over a dask.distributed LocalCluster of worker processes: the
# length and GC count of every read, gathered to the client in read order, with
# seqseek.dask.map_entries on 1, 2, 4 and 8 workers against the serial loops that give the same
# list: over EntryIndex.fastq, and over pysam's FastxFile (the peer). The cluster is started
# before the clock and warmed by one run; every time is a best of REPEAT, inside one Python
# process, with the file in the page cache.
#
#   bench/dask.sh
#   READS_MB=330 WORKERS="1 2 4 8" REPEAT=3 BENCH_DATA=/work/benchdata bench/dask.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh

PYTHON=/usr/bin/python3
export PYTHONPATH=${PYTHONPATH:-build/python}
READS_MB=${READS_MB:-330}  # about a million 150-base reads
WORKERS=${WORKERS:-1 2 4 8}

read -r -d '' JOB <<'PY' || true
import functools, logging, sys, time
import pysam
import seqseek
import seqseek.dask as sd

fq, repeat, workers = sys.argv[1], int(sys.argv[2]), [int(w) for w in sys.argv[3:]]


def best(fn):
    times = []
    for run in range(repeat):
        t0 = time.perf_counter()
        out = fn(run)
        times.append(time.perf_counter() - t0)
    return min(times), out


def length_and_gc(run, read):
    sequence = read[1]
    return len(sequence), sequence.count("G") + sequence.count("C")


def serial(run):
    ix = seqseek.EntryIndex(fq + ".idx", fq)
    out = []
    for i in range(len(ix)):
        sequence = ix.fastq(i)[1]
        out.append((len(sequence), sequence.count("G") + sequence.count("C")))
    return out


def peer(run):
    with pysam.FastxFile(fq) as reads:
        return [(len(r.sequence), r.sequence.count("G") + r.sequence.count("C")) for r in reads]


seconds, expected = best(serial)
print(f"serial {seconds:.3f} {len(expected)}")
seconds, theirs = best(peer)
assert theirs == expected, "pysam disagrees with the serial loop"
print(f"pysam {seconds:.3f}")

import distributed
for n in workers:
    cluster = distributed.LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                                       dashboard_address=None, silence_logs=logging.CRITICAL)
    with cluster, distributed.Client(cluster):
        ix = seqseek.EntryIndex(fq + ".idx", fq)
        # The run's number goes into the function, so that each run is a graph of its own and
        # never finds results the last one left on the workers.
        spread = lambda run: sd.map_entries(functools.partial(length_and_gc, run), ix,
                                            4 * n).compute()
        assert spread(-1) == expected, f"{n} workers disagree with the serial loop"
        seconds, _ = best(spread)
        print(f"dask{n} {seconds:.3f}")
PY

fq=$(bench_data "dask_${READS_MB}m.fq" "$PYTHON" bench/gen_seq.py fastq "$READS_MB")
[[ -s $fq.idx ]] || "$PYTHON" -c 'import seqseek, sys; seqseek.index(sys.argv[1])' "$fq"
cat "$fq" "$fq.idx" >/dev/null

echo "FASTQ: $(du -h "$fq" | cut -f1); $(nproc) cores; best of $REPEAT"
# Run with -c: the workers, new processes, then have no main module to run again, and the
# task's function travels to them by value.
declare -A t
while read -r what seconds _; do
  t[$what]=$seconds
done < <("$PYTHON" -c "$JOB" "$fq" "$REPEAT" $WORKERS)

bench_row "serial loop over EntryIndex.fastq" "${t[serial]}" "${t[pysam]}" "pysam FastxFile"
echo "speed-up of map_entries against the serial loop (and against pysam), by workers:"
for n in $WORKERS; do
  s=$(bench_ratio "${t[serial]}" "${t[dask$n]}")
  p=$(bench_ratio "${t[pysam]}" "${t[dask$n]}")
  bar=$(awk -v x="$s" 'BEGIN { n = int(x * 4 + 0.5); while (n-- > 0) printf "#" }')
  printf '  %d workers %8ss  x%-6s (pysam x%-5s) %s\n' "$n" "${t[dask$n]}" "$s" "$p" "$bar"
done
