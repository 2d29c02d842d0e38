#!/usr/bin/env bash
# Times entrymap on delimited tables and flat record files against `wc -l` on the same file.
#
#   bench/entrymap_tables.sh [BUILD_DIR]      (default: build)
#
# Generates, from a fixed seed, into $BENCH_DATA (default bench/data, kept between runs):
#   table_<MB>m.tsv  about TABLE_MB (1024) MB: tab-separated rows under a '#' comment header,
#                    keys in the third column ("table", keyColumn 2, comment prefix '#')
#   mrtab_<MB>m.tsv  the same shape, each key on a run of 1 to 5 consecutive rows ("mrtab")
#   flat_<MB>m.dat   about FLAT_MB (512) MB of multi-line records with an "ID" key line, each
#                    ended by a "//" line ("flat", key marker "ID")
# Each file is read once to put it in the page cache; then each command runs REPEAT (or RUNS,
# default 3) times and the best time counts, each entrymap run writing a new index file. Keys
# and wide offsets are on, in the start-and-end layout. Prints the times and the ratio
# entrymap / wc -l per kind (the goal is 2 or less), then the same with keys off in the
# boundary layout for scale.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-$root/build}
[[ -x $build/bin/zulrun ]] || { echo "no zulrun in $build/bin: build the project first" >&2; exit 2; }
zulrun=$(cd "$build/bin" && pwd)/zulrun
TABLE_MB=${TABLE_MB:-1024}
FLAT_MB=${FLAT_MB:-512}
REPEAT=${RUNS:-${REPEAT:-3}}
cd "$root"
. bench/lib.sh

generate() {  # kind size_mb out
  python3 - "$@" <<'EOF'
import random
import sys

kind, size_mb, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
rng = random.Random(20240612)
limit = size_mb << 20
pool = "".join(rng.choice("ACGT") for _ in range(1 << 16))
with open(out, "w", buffering=1 << 24) as f:
    size = 0
    if kind in ("table", "mrtab"):
        head = "".join(f"# column header line {i}: seqid source key start end score\n"
                       for i in range(20))
        f.write(head)
        size += len(head)
        n = 0
        while size < limit:
            rows = []
            for _ in range(4096):
                runs = rng.randint(1, 5) if kind == "mrtab" else 1
                for r in range(runs):
                    start = rng.randrange(1, 10**8)
                    at = rng.randrange(len(pool) - 40)
                    rows.append(f"chr{n % 23 + 1}\tbench\tfeature{n}\t{start}\t{start + 40}"
                                f"\t{rng.randrange(1000)}\t+\t{pool[at:at + 40]}\n")
                n += 1
            text = "".join(rows)
            f.write(text)
            size += len(text)
    else:
        n = 0
        while size < limit:
            recs = []
            for _ in range(1024):
                lines = rng.randint(5, 20)
                rec = [f"ID   rec{n}; SV 1; linear; genomic DNA; STD; HUM; {lines * 60} BP.\n",
                       f"AC   X{n:08d};\n",
                       "DE   synthetic record for the entry indexer benchmark\n",
                       f"SQ   Sequence {lines * 60} BP;\n"]
                for _ in range(lines):
                    at = rng.randrange(len(pool) - 60)
                    rec.append("     " + pool[at:at + 60] + "\n")
                rec.append("//\n")
                recs.append("".join(rec))
                n += 1
            text = "".join(recs)
            f.write(text)
            size += len(text)
EOF
}

table=$(bench_data "table_${TABLE_MB}m.tsv" generate table "$TABLE_MB")
mrtab=$(bench_data "mrtab_${TABLE_MB}m.tsv" generate mrtab "$TABLE_MB")
flat=$(bench_data "flat_${FLAT_MB}m.dat" generate flat "$FLAT_MB")

# The index goes beside the data, on the same file system as the real use would.
idx=$BENCH_DATA/bench_tables.$$.idx
trap 'rm -f "$idx"' EXIT
# Each run writes its index to a path that does not exist yet (removed untimed): replacing the
# last run's index would add the file system's cost of truncating it, and on ext4 the start of
# its writeback when the rewritten file is closed, both depending on which run wrote it rather
# than on the scan.
remove_index() { rm -f "$idx"; }

report() {  # label file entrymap-args...
  local label=$1 file=$2
  shift 2
  cat "$file" > /dev/null
  local ours peer
  ours=$(BENCH_BEFORE=remove_index bench_best "$zulrun" -n 2 entrymap "$@")
  peer=$(bench_best wc -l "$file")
  printf '%-7s %8s MB   entrymap %7ss   wc -l %7ss   ratio %5s\n' "$label" \
    "$(($(stat -c %s "$file") >> 20))" "$ours" "$peer" "$(bench_ratio "$ours" "$peer")"
}

echo "entrymap (keys on, wide offsets) against wc -l, best of $REPEAT:"
report table "$table" table "$table" "$idx" 1 0 1 2 '""' '#' '""' '"\t"' '""'
report mrtab "$mrtab" mrtab "$mrtab" "$idx" 1 0 1 2 '""' '#' '""' '"\t"' '""'
report flat "$flat" flat "$flat" "$idx" 1 0 1 0 ID '""' '""' '"\t"' '//'
# For scale: the same scans without keys and in the boundary layout write a far smaller index,
# which shows how much of the time above goes to writing the key list and the offsets.
echo "for scale, keys off and boundary layout:"
report table "$table" table "$table" "$idx" 1 1 0 2 '""' '#' '""' '"\t"' '""'
report mrtab "$mrtab" mrtab "$mrtab" "$idx" 1 1 0 2 '""' '#' '""' '"\t"' '""'
report flat "$flat" flat "$flat" "$idx" 1 1 0 0 ID '""' '""' '"\t"' '//'
