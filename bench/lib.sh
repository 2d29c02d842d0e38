# Shared helpers of the bench scripts; source it after `cd` to the repository root:
#   . bench/lib.sh
#   t=$(bench_best wc -l "$file")          # best wall time of $REPEAT runs, in seconds
#   bench_ratio "$ours" "$peer"            # ours / peer with two decimals
#   bench_row LABEL OURS PEER [PEER_NAME]  # one aligned line: times and their ratio
#   bench_data NAME GENERATOR...           # bench/data/NAME, generated once by the command
#                                          # (which gets the path as its last argument)
#   bench_peak_kib CMD...                  # peak resident memory of a command, in KiB
# Outputs of the timed commands are discarded; a command that fails stops the script.

REPEAT=${REPEAT:-3}
BENCH_DATA=${BENCH_DATA:-bench/data}
mkdir -p "$BENCH_DATA"

bench_best() {
  local best="" t0 t1 t i
  for ((i = 0; i < REPEAT; i++)); do
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1 || { echo "bench: failed: $*" >&2; return 1; }
    t1=$(date +%s%N)
    t=$((t1 - t0))
    if [[ -z $best ]] || ((t < best)); then best=$t; fi
  done
  awk -v ns="$best" 'BEGIN { printf "%.3f", ns / 1e9 }'
}

bench_ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "inf" }'; }

bench_row() {
  printf '%-44s ours %8ss  %-22s %8ss  ratio %s\n' "$1" "$2" "${4:-peer}" "$3" "$(bench_ratio "$2" "$3")"
}

bench_data() {
  local name=$1
  shift
  local path=$BENCH_DATA/$name
  if [[ ! -s $path ]]; then
    "$@" "$path.part.$$" && mv "$path.part.$$" "$path"
  fi
  printf '%s' "$path"
}

bench_peak_kib() {
  /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1
}
