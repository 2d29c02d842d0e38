#!/usr/bin/env bash
# Files read by URL from nginx on a loopback port, seqseek beside samtools on the same URLs in
# one run, each output checked equal before it is timed, with the ratio (ours / samtools; below
# 1 is faster) and the requests and bytes the server logged for one run of each:
#   - one 1 kb region, and REGIONS regions in position order, of a BGZF FASTA (samtools faidx);
#   - one read, and KEYS reads by name, of a BGZF FASTQ (samtools fqidx);
#   - the index of a remote FASTQ built by one stream of it (seqseek index URL -o), against
#     samtools fqidx building its .fai of a local copy (it cannot index a URL).
# Each tool reads the index files it needs from beside the data on the server (seqseek's .idx,
# .idx.lookup and .gzi; samtools' .fai and .gzi), and starts with an empty cache.
#
#   bench/remote.sh                 (defaults: MB=200 READS=1000000 REGIONS=1000 KEYS=1000)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
SEQSEEK=${BUILD:-build}/bin/seqseek
[ -x "$SEQSEEK" ] || { echo "no $SEQSEEK: build first (BUILD=folder)" >&2; exit 1; }
MB=${MB:-200}
READS=${READS:-1000000}
REGIONS=${REGIONS:-1000}
KEYS=${KEYS:-1000}
PYTHON=/usr/bin/python3

fa=$(bench_data "remote_genome_$MB.fa" "$PYTHON" bench/gen_seq.py fasta "$MB")
fq=$(bench_data "remote_reads_$READS.fq" "$PYTHON" bench/gen_seq.py fastq $((READS * 330 / 1000000)))
work=$(mktemp -d "$BENCH_DATA/remote_work.XXXXXX")
www=$work/www
mkdir "$www"
server_pid=
stop_server() { [[ -z $server_pid ]] || kill "$server_pid" 2>/dev/null || true; rm -rf "$work"; }
trap stop_server EXIT

# The served folder: BGZF copies, each tool's index files beside them.
bgzip -@ 4 -c "$fa" >"$www/ref.fa.gz"
bgzip -@ 4 -c "$fq" >"$www/reads.fq.gz"
for f in ref.fa.gz reads.fq.gz; do
  "$SEQSEEK" index -q "$www/$f"
  "$SEQSEEK" get -q "$www/$f.idx" '#1' >/dev/null  # its lookup table, served beside it
  samtools faidx "$www/$f" 2>/dev/null || samtools fqidx "$www/$f"
done
cp "$fq" "$work/local.fq"

# nginx, from the tests' configuration; its port and its access log.
"$PYTHON" - "$www" "$work/server" <<'PY' &
import os, sys, time
sys.path.insert(0, os.path.join(os.getcwd(), "python", "tests"))
from nginx_server import NginxServer
server = NginxServer(sys.argv[1]).start()
with open(sys.argv[2] + ".part", "w") as f:
    f.write(f"{server.port} {server.access_log}\n")
os.rename(sys.argv[2] + ".part", sys.argv[2])
try:
    while True:
        time.sleep(3600)
finally:
    server.close()
PY
server_pid=$!
for _ in $(seq 100); do [[ -s $work/server ]] && break; sleep 0.1; done
read -r port log <"$work/server"
url=http://127.0.0.1:$port
export no_proxy=127.0.0.1

"$PYTHON" - "$www" "$REGIONS" "$KEYS" "$work" <<'PY'
import random, sys
www, regions, keys, work = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
r = random.Random(9)
seqs = [(l.split("\t")[0], int(l.split("\t")[1])) for l in open(f"{www}/ref.fa.gz.fai")]
seqs = [s for s in seqs if s[1] > 1000]
picked = sorted((i, r.randrange(1, seqs[i][1] - 1000)) for i in (r.randrange(len(seqs))
                                                                  for _ in range(regions)))
with open(f"{work}/regions.txt", "w") as f:
    f.writelines(f"{seqs[i][0]}:{b}-{b + 999}\n" for i, b in picked)
names = [l.split("\t")[0] for l in open(f"{www}/reads.fq.gz.fai")]
with open(f"{work}/keys.txt", "w") as f:
    f.writelines(f"{names[i]}\n" for i in sorted(r.sample(range(len(names)), keys)))
with open(f"{work}/one_region.txt", "w") as f:
    f.write(open(f"{work}/regions.txt").readlines()[len(picked) // 2])
with open(f"{work}/one_key.txt", "w") as f:
    f.write(names[len(names) // 2] + "\n")
PY

# Requests and bytes the server logged for one run of a command.
served() {
  local before
  before=$(stat -c %s "$log" 2>/dev/null || echo 0)
  "$@" >/dev/null 2>&1
  sleep 0.2  # the log line of a response cut off by the client is written as it closes
  tail -c +$((before + 1)) "$log" | awk -F'\t' '{ n++; b += $5 } END { printf "%d requests, %.2f MB", n, b / 1e6 }'
}
fresh_cache() { rm -rf "$work/cache"; }
export SEQSEEK_CACHE_DIR=$work/cache
BENCH_BEFORE=fresh_cache

row() {  # label ours-command peer-command
  local label=$1 ours=$2 peer=$3 to tp
  cmp <(fresh_cache; eval "$ours" 2>/dev/null) <(eval "$peer" 2>/dev/null) ||
    { echo "bench: $label: seqseek and samtools differ" >&2; exit 1; }
  to=$(bench_best bash -c "$ours")
  tp=$(bench_best bash -c "$peer")
  bench_row "$label" "$to" "$tp" samtools
  fresh_cache
  printf '  %-42s seqseek %s; samtools %s\n' "" "$(served bash -c "$ours")" "$(served bash -c "$peer")"
}

echo "BGZF FASTA of $MB MB ($(du -h "$www/ref.fa.gz" | cut -f1)), BGZF FASTQ of $READS reads ($(du -h "$www/reads.fq.gz" | cut -f1)), by URL; best of $REPEAT runs"
row "one 1 kb region of the FASTA" \
  "$SEQSEEK get -q -r $work/one_region.txt $url/ref.fa.gz" \
  "samtools faidx -r $work/one_region.txt $url/ref.fa.gz"
row "$REGIONS regions of the FASTA, in order" \
  "$SEQSEEK get -q -r $work/regions.txt $url/ref.fa.gz" \
  "samtools faidx -r $work/regions.txt $url/ref.fa.gz"
row "one read of the FASTQ by name" \
  "$SEQSEEK get -q -r $work/one_key.txt $url/reads.fq.gz | sed 's/^@\([^ ]*\).*/@\1/'" \
  "samtools fqidx -n 100000 -r $work/one_key.txt $url/reads.fq.gz"
row "$KEYS reads of the FASTQ by name, in order" \
  "$SEQSEEK get -q -r $work/keys.txt $url/reads.fq.gz | sed 's/^@\([^ ]*\).*/@\1/'" \
  "samtools fqidx -n 100000 -r $work/keys.txt $url/reads.fq.gz"

build_ours() { "$SEQSEEK" index -q -o "$work/built.idx" "$url/reads.fq.gz"; }
build_peer() { rm -f "$work/local.fq.fai"; samtools fqidx "$work/local.fq"; }
to=$(bench_best build_ours)
tp=$(bench_best build_peer)
bench_row "index of the FASTQ: seqseek by URL" "$to" "$tp" "samtools, local copy"
printf '  %-42s seqseek %s\n' "" "$(served build_ours)"
