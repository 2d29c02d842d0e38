#!/usr/bin/env bash
# Times entrymap on delimited tables and flat record files against their floor: `wc -l` on the
# input plus writing a file of the index's size (`head -c SIZE /dev/zero > FILE`, on the same
# file system), with keys on and off and both layouts, at T worker threads (ZUL_THREADS=T); and
# each against `wc -l` alone. Goals: at most 1.3 x the floor at one thread; at most 0.5 x wc -l
# at 4 threads and 0.3 x at 8.
#
#   bench/entrymap_tables.sh    (ZULRUN picks a build, default build/bin/zulrun; THREADS the
#                                counts, default "1 4 8"; TABLE_MB, FLAT_MB, REPEAT and
#                                BENCH_DATA as in bench/lib.sh)
#
# Generates once, from a fixed seed:
#   table   about TABLE_MB (1024) MB: tab-separated rows under a '#' comment header, keys in
#           the third column ("table", keyColumn 2, comment prefix '#')
#   mrtab   the same shape, each key on a run of 1 to 5 consecutive rows ("mrtab")
#   flat    about FLAT_MB (512) MB of multi-line records with an "ID" key line, each ended by a
#           "//" line ("flat", key marker "ID")
# Every timed run writes a file that does not exist yet (replacing one would add the cost of
# truncating it and, on ext4, of starting its writeback); they are removed between commands.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh

ZULRUN=${ZULRUN:-build/bin/zulrun}
THREADS=${THREADS:-"1 4 8"}
TABLE_MB=${TABLE_MB:-1024}
FLAT_MB=${FLAT_MB:-512}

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

# Outputs go beside the data, on the file system a real index would be written to.
out=$(mktemp -d "$BENCH_DATA/entrymap_tables.XXXXXX")
trap 'rm -rf "$out"' EXIT

entrymap() {  # threads kind input inputs-4-to-12..., into an index file that does not exist yet
  local threads=$1 kind=$2 input=$3
  shift 3
  ZUL_THREADS=$threads "$ZULRUN" -n 2 entrymap "$kind" "$input" "$(mktemp -u "$out/idx.XXXXXX")" \
    "$@"
}

goal() {  # threads
  case $1 in 4) echo 0.5 ;; 8) echo 0.3 ;; *) echo - ;; esac
}

floor() {  # input index-size
  wc -l "$1" >/dev/null
  head -c "$2" /dev/zero >"$(mktemp -u "$out/floor.XXXXXX")"
}

report() {  # label kind input inputs-4-to-12...
  local label=$1
  shift
  cat "$2" >/dev/null
  entrymap 1 "$@" >/dev/null
  local size ours peer wc t
  size=$(stat -c %s "$out"/idx.*)
  rm -f "$out"/idx.*
  peer=$(bench_best floor "$2" "$size")
  rm -f "$out"/floor.*
  wc=$(bench_best wc -l "$2")
  for t in $THREADS; do
    ours=$(bench_best entrymap "$t" "$@")
    rm -f "$out"/idx.*
    if [[ $t == 1 ]]; then
      bench_row "$label, index $((size >> 20)) MB, T=1 (goal 1.3)" "$ours" "$peer" "wc -l + write"
    fi
    bench_row "$label, T=$t (goal $(goal "$t"))" "$ours" "$wc" "wc -l"
  done
}

echo "entrymap against wc -l plus writing its index's size; best of $REPEAT (a shared machine:"
echo "noisy)."
for layout in "0 1" "1 1" "0 0" "1 0"; do
  read -r contiguous keys <<<"$layout"
  shape="$([[ $contiguous == 1 ]] && echo boundaries || echo pairs), keys"
  shape+=" $([[ $keys == 1 ]] && echo on || echo off)"
  report "table $shape" table "$table" 1 "$contiguous" "$keys" 2 '""' '#' '""' '"\t"' '""'
  report "mrtab $shape" mrtab "$mrtab" 1 "$contiguous" "$keys" 2 '""' '#' '""' '"\t"' '""'
  report "flat $shape" flat "$flat" 1 "$contiguous" "$keys" 0 ID '""' '""' '"\t"' '//'
done
