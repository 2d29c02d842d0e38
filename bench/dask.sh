#!/usr/bin/env bash
# One file spread over a dask.distributed LocalCluster of worker processes: the length and GC
# count of every read, gathered to the client in read order, on 1, 2, 4 and 8 workers against
# the serial loops that give the same list:
#   - a FASTQ file: seqseek.dask.map_entries against the loop over EntryIndex.fastq, and over
#     pysam's FastxFile (the peer);
#   - a sorted BAM file: seqseek.dask.map_alignments over whole references, with
#     piece_features, against the loop over Alignments.features per reference, and over pysam's
#     fetch (the peer). The serial loop's reads use ZUL_THREADS native threads (the default);
#     each of N workers gets the cores over N;
#   - the FASTQ file again, served by nginx on a loopback port and read by its URL (its index
#     too): the same loops over the URL, pysam's FastxFile streaming it (the peer), and the
#     bytes the server sent per worker in one run.
# Each cluster is started before the clock and warmed by one run; every time is a best of
# REPEAT, inside one Python process, with the files in the page cache.
#
#   bench/dask.sh
#   READS_MB=330 BAM_READS=1000000 WORKERS="1 2 4 8" REPEAT=3 BENCH_DATA=/work/benchdata \
#     bench/dask.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh

PYTHON=/usr/bin/python3
export PYTHONPATH=${PYTHONPATH:-build/python}
READS_MB=${READS_MB:-330}  # about a million 150-base reads
BAM_READS=${BAM_READS:-1000000}
WORKERS=${WORKERS:-1 2 4 8}

read -r -d '' JOB <<'PY' || true
import functools, logging, os, sys, time
import numpy as np
import pysam
import seqseek
import seqseek.dask as sd

kind, path, repeat, workers = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]


def best(fn):
    times = []
    for run in range(repeat):
        t0 = time.perf_counter()
        out = fn(run)
        times.append(time.perf_counter() - t0)
    return min(times), out


def gc(sequence):
    return len(sequence), sequence.count("G") + sequence.count("C")


# The run's number goes into the cluster's function, so that each run is a graph of its own and
# never finds results the last one left on the workers.
def read_gc(run, read):
    return gc(read[1])


def piece_gc(run, alignments, reference, start, end):
    sequences = sd.piece_features(alignments, reference, start, end, "Sequence")["Sequence"]
    return [gc(s) for s in sequences]


served = None
if kind == "fastq-url":
    # The file and its index served from a folder of their own; workers and the serial loop
    # read them by URL.
    import pathlib
    import tempfile
    sys.path.insert(0, os.path.join(os.getcwd(), "python", "tests"))
    from nginx_server import NginxServer
    www = pathlib.Path(tempfile.mkdtemp(prefix="seqseek-bench-www."))
    name = os.path.basename(path)
    for suffix in ("", ".idx", ".idx.lookup"):
        if os.path.exists(path + suffix):
            (www / (name + suffix)).symlink_to(os.path.abspath(path + suffix))
    os.environ["no_proxy"] = "127.0.0.1"
    os.environ["SEQSEEK_CACHE_DIR"] = str(www) + ".cache"
    served = NginxServer(www).start()
    url = served.url(name)

    def serial(run):
        ix = seqseek.EntryIndex(url + ".idx", url)
        return [gc(ix.fastq(i)[1]) for i in range(len(ix))]

    def peer(run):
        with pysam.FastxFile(url) as reads:
            return [gc(r.sequence) for r in reads]

    def spread(run, n):
        ix = seqseek.EntryIndex(url + ".idx", url)
        return sd.map_entries(functools.partial(read_gc, run), ix, 4 * n).compute()
elif kind == "fastq":
    def serial(run):
        ix = seqseek.EntryIndex(path + ".idx", path)
        return [gc(ix.fastq(i)[1]) for i in range(len(ix))]

    def peer(run):
        with pysam.FastxFile(path) as reads:
            return [gc(r.sequence) for r in reads]

    def spread(run, n):
        ix = seqseek.EntryIndex(path + ".idx", path)
        return sd.map_entries(functools.partial(read_gc, run), ix, 4 * n).compute()
else:
    def serial(run):
        al = seqseek.Alignments(path)
        out = []
        for name, _ in al.references:
            count = len(al.starts(name)[0])
            out += map(gc, al.features(name, np.arange(count), ["Sequence"])["Sequence"])
        return out

    def peer(run):
        with pysam.AlignmentFile(path) as f:
            return [gc(r.query_sequence) for name in f.references for r in f.fetch(name)]

    def spread(run, n):
        al = seqseek.Alignments(path)
        size = max(length for _, length in al.references)  # whole references
        pieces = sd.map_alignments(functools.partial(piece_gc, run), al, size).compute()
        return [x for piece in pieces for x in piece]

seconds, expected = best(serial)
print(f"serial {seconds:.3f} {len(expected)}")
seconds, theirs = best(peer)
assert theirs == expected, "pysam disagrees with the serial loop"
print(f"pysam {seconds:.3f}")

import distributed
for n in map(int, workers):
    # The BAM reads use native worker threads of their own: the machine's cores shared out.
    env = {"ZUL_THREADS": str(max(1, os.cpu_count() // n))}
    env.update({k: os.environ[k] for k in ("no_proxy", "SEQSEEK_CACHE_DIR") if k in os.environ})
    cluster = distributed.LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                                       dashboard_address=None, silence_logs=logging.CRITICAL,
                                       env=env)
    with cluster, distributed.Client(cluster):
        mark = served.mark() if served else 0
        assert spread(-1, n) == expected, f"{n} workers disagree with the serial loop"
        if served:
            sent = sum(r.bytes for r in served.requests(since=mark))
            print(f"bytes{n} {sent / n:.0f}")
        seconds, _ = best(lambda run: spread(run, n))
        print(f"dask{n} {seconds:.3f}")
if served:
    served.close()
    import shutil
    shutil.rmtree(www, ignore_errors=True)
    shutil.rmtree(str(www) + ".cache", ignore_errors=True)
PY

make_bam() { # sorted BAM of BAM_READS paired reads over 8 references
  "$PYTHON" bench/gen_sam.py --reads "$BAM_READS" --refs 8 --ref-length 20000000 --seed 1 -o - |
    samtools sort -@ 4 -m 1G -o "$1" - 2>/dev/null
}

fq=$(bench_data "dask_${READS_MB}m.fq" "$PYTHON" bench/gen_seq.py fastq "$READS_MB")
[[ -s $fq.idx ]] || "$PYTHON" -c 'import seqseek, sys; seqseek.index(sys.argv[1])' "$fq"
bam=$(bench_data "dask_reads_${BAM_READS}.bam" make_bam)
bai=$(bench_data "dask_reads_${BAM_READS}.bam.bai" samtools index "$bam")
cat "$fq" "$fq.idx" "$bam" "$bai" >/dev/null

# One curve. Run with -c: the workers, new processes, then have no main module to run again,
# and the task's function travels to them by value.
curve() {
  local kind=$1 file=$2 ours=$3 peer=$4 what seconds n s p bar
  declare -A t
  while read -r what seconds _; do
    t[$what]=$seconds
  done < <("$PYTHON" -c "$JOB" "$kind" "$file" "$REPEAT" $WORKERS)
  bench_row "serial loop over $ours" "${t[serial]}" "${t[pysam]}" "$peer"
  echo "speed-up against the serial loop (and against $peer), by workers:"
  for n in $WORKERS; do
    s=$(bench_ratio "${t[serial]}" "${t[dask$n]}")
    p=$(bench_ratio "${t[pysam]}" "${t[dask$n]}")
    bar=$(awk -v x="$s" 'BEGIN { n = int(x * 4 + 0.5); while (n-- > 0) printf "#" }')
    moved=""
    [[ -n ${t[bytes$n]:-} ]] && moved=$(awk -v b="${t[bytes$n]}" 'BEGIN { printf "  %.1f MB served per worker", b / 1e6 }')
    printf '  %d workers %8ss  x%-6s (peer x%-5s) %s%s\n' "$n" "${t[dask$n]}" "$s" "$p" "$bar" "$moved"
  done
}

echo "$(nproc) cores; best of $REPEAT"
echo "FASTQ: $(du -hL "$fq" | cut -f1), map_entries with 4 partitions per worker"
curve fastq "$fq" "EntryIndex.fastq" "pysam FastxFile"
echo "BAM: $(du -hL "$bam" | cut -f1), $BAM_READS reads over 8 references, map_alignments"
curve bam "$bam" "Alignments.features" "pysam fetch"
echo "FASTQ by URL from nginx on a loopback port: $(du -hL "$fq" | cut -f1), map_entries with 4 partitions per worker"
curve fastq-url "$fq" "EntryIndex.fastq of the URL" "pysam FastxFile of the URL"
