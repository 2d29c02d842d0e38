# Shared helpers of the bench scripts; source it after `cd` to the repository root:
#   . bench/lib.sh
#   t=$(bench_best wc -l "$file")          # best wall time of $REPEAT runs, in seconds
#   line=$(bench_best_own CMD...)          # best of $REPEAT runs of a command that prints its own
#                                          # seconds as the first word: that run's whole line
#   BENCH_BEFORE=FUNCTION                  # run untimed before each timed run of the two above
#                                          # (to remove the last run's output, say)
#   bench_ratio "$ours" "$peer"            # ours / peer with two decimals
#   bench_pct PART WHOLE                   # PART / WHOLE in percent, one decimal
#   bench_row LABEL OURS PEER [PEER_NAME]  # one aligned line: times and their ratio
#   bench_data NAME GENERATOR...           # $BENCH_DATA/NAME, generated once by the command
#                                          # (which gets the path as its last argument)
#   bench_peak_kib CMD...                  # peak resident memory of a command, in KiB
# Outputs of the timed commands are discarded; a command that fails stops the script.
# The machine may be shared: every time is a best of runs, and ratios are taken within one run.

REPEAT=${REPEAT:-3}
BENCH_DATA=${BENCH_DATA:-bench/data}
mkdir -p "$BENCH_DATA"

bench_best() {
  local best="" t0 t1 t i
  for ((i = 0; i < REPEAT; i++)); do
    [[ -z ${BENCH_BEFORE:-} ]] || $BENCH_BEFORE
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1 || { echo "bench: failed: $*" >&2; return 1; }
    t1=$(date +%s%N)
    t=$((t1 - t0))
    if [[ -z $best ]] || ((t < best)); then best=$t; fi
  done
  awk -v ns="$best" 'BEGIN { printf "%.3f", ns / 1e9 }'
}

bench_best_own() {
  local best="" line i
  for ((i = 0; i < REPEAT; i++)); do
    [[ -z ${BENCH_BEFORE:-} ]] || $BENCH_BEFORE
    line=$("$@") || { echo "bench: failed: $*" >&2; return 1; }
    if [[ -z $best ]] || awk -v a="${line%% *}" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then
      best=$line
    fi
  done
  printf '%s\n' "$best"
}

bench_ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "inf" }'; }

bench_pct() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.1f", 100 * a / b; else print "inf" }'; }

bench_row() {
  printf '%-44s ours %8ss  %-22s %8ss  ratio %s\n' "$1" "$2" "${4:-peer}" "$3" "$(bench_ratio "$2" "$3")"
}

bench_data() {
  local name=$1
  shift
  local path=$BENCH_DATA/$name
  if [[ ! -s $path ]]; then
    echo "bench: generating $path" >&2
    "$@" "$path.part.$$" && mv "$path.part.$$" "$path" ||
      { rm -f "$path.part.$$"; echo "bench: cannot generate $path" >&2; return 1; }
  fi
  printf '%s' "$path"
}

bench_peak_kib() {
  /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1
}
