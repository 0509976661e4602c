#!/usr/bin/env bash
# `kelpyard stats` and `stats --json` over a large results file against
# `wc -l` over the same file, in alternating rounds (each round runs all
# three, so they share the machine's load), reported as medians of the
# per-round ratios. The file is the stats benchmark's mix of 100,000 records.
#
#   bench/stats_vs_wc.sh [path/to/kelpyard] [path/to/stats_bench] [rounds]
set -euo pipefail
bin=${1:-build/kelpyard}
gen=${2:-build-bench/stats_bench}
rounds=${3:-40}
[ -x "$bin" ] || { echo "missing $bin" >&2; exit 1; }
[ -x "$gen" ] || { echo "missing $gen (make bench builds it)" >&2; exit 1; }
work=$(mktemp -d /tmp/ky-stats-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/data"
KELPYARD_BENCH_STATS_FILE="$work/data/stats.jsonl" "$gen" --benchmark_filter=BM_ReadRecordsAll \
  --benchmark_min_time=0.01 >/dev/null
[ -s "$work/data/stats.jsonl" ] || { echo "the benchmark wrote no records" >&2; exit 1; }
export KELPYARD_DATA_DIR="$work/data" HOME="$work"

run_us() {
  local t0=$EPOCHREALTIME
  "$@" >/dev/null
  local t1=$EPOCHREALTIME
  echo $(( (${t1/./} - ${t0/./}) ))
}
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: >"$work/times"
for ((i = 0; i < rounds; i++)); do
  # The order turns every round, so no program always runs first or last.
  if ((i % 2 == 0)); then
    w=$(run_us wc -l "$work/data/stats.jsonl"); t=$(run_us "$bin" stats); j=$(run_us "$bin" stats --json)
  else
    j=$(run_us "$bin" stats --json); t=$(run_us "$bin" stats); w=$(run_us wc -l "$work/data/stats.jsonl")
  fi
  echo "$w $t $j" >>"$work/times"
done
printf 'records: %s\n' "$(wc -l <"$work/data/stats.jsonl")"
printf 'medians: wc -l %s us, stats %s us, stats --json %s us\n' \
  "$(awk '{ print $1 }' "$work/times" | median)" "$(awk '{ print $2 }' "$work/times" | median)" \
  "$(awk '{ print $3 }' "$work/times" | median)"
printf 'stats / wc -l:        %.2f (median of %d paired ratios)\n' "$(awk '{ print $2 / $1 }' "$work/times" | median)" "$rounds"
printf 'stats --json / wc -l: %.2f\n' "$(awk '{ print $3 / $1 }' "$work/times" | median)"
