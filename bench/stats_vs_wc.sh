#!/usr/bin/env bash
# `kelpyard stats` over a large results file against `wc -l` and `jq -c .`
# over the same file, in alternating rounds (each round runs every contender,
# in an order that turns, so they share the machine's load), reported as
# medians of the per-round ratios. The file is the stats benchmark's mix of
# 100,000 records. Two windows are timed: the default one (the newest 50
# records) and the whole history (`--last` the number of records), and the
# whole pass's peak resident memory is compared with the file's size.
#
#   bench/stats_vs_wc.sh [path/to/kelpyard] [path/to/stats_bench] [rounds]
set -euo pipefail
bin=${1:-build/kelpyard}
gen=${2:-build-bench/stats_bench}
rounds=${3:-20}
[ -x "$bin" ] || { echo "missing $bin" >&2; exit 1; }
[ -x "$gen" ] || { echo "missing $gen (make bench builds it)" >&2; exit 1; }
command -v jq >/dev/null || { echo "missing jq" >&2; exit 1; }
work=$(mktemp -d /tmp/ky-stats-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/data"
file="$work/data/stats.jsonl"
KELPYARD_BENCH_STATS_FILE="$file" "$gen" --benchmark_filter=BM_ReadRecordsAll \
  --benchmark_min_time=0.01 >/dev/null
[ -s "$file" ] || { echo "the benchmark wrote no records" >&2; exit 1; }
export KELPYARD_DATA_DIR="$work/data" HOME="$work"
records=$(wc -l <"$file")

# Wall time in microseconds; the peak resident set (KiB) goes to $work/rss.
run_us() {
  local t0=$EPOCHREALTIME
  /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null
  local t1=$EPOCHREALTIME
  echo $(( (${t1/./} - ${t0/./}) ))
}
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: >"$work/times"
for ((i = 0; i < rounds; i++)); do
  # wc, default window, default window as JSON, whole history, jq, with the
  # order reversed every other round.
  cmds=(w t j a q)
  ((i % 2)) && cmds=(q a j t w)
  declare -A got=()
  for c in "${cmds[@]}"; do
    case $c in
      w) got[w]=$(run_us wc -l "$file") ;;
      t) got[t]=$(run_us "$bin" stats) ;;
      j) got[j]=$(run_us "$bin" stats --json) ;;
      a) got[a]=$(run_us "$bin" stats --last "$records"); got[m]=$(cat "$work/rss") ;;
      q) got[q]=$(run_us jq -c . "$file") ;;
    esac
  done
  echo "${got[w]} ${got[t]} ${got[j]} ${got[a]} ${got[q]} ${got[m]}" >>"$work/times"
  unset got
done
bytes=$(wc -c <"$file")
printf 'records: %s (%s bytes)\n' "$records" "$bytes"
printf 'medians: wc -l %s us, stats %s us, stats --json %s us, stats --last %s %s us, jq -c . %s us\n' \
  "$(awk '{ print $1 }' "$work/times" | median)" "$(awk '{ print $2 }' "$work/times" | median)" \
  "$(awk '{ print $3 }' "$work/times" | median)" "$records" "$(awk '{ print $4 }' "$work/times" | median)" \
  "$(awk '{ print $5 }' "$work/times" | median)"
printf 'stats / wc -l:                 %.2f (median of %d paired ratios)\n' \
  "$(awk '{ print $2 / $1 }' "$work/times" | median)" "$rounds"
printf 'stats --json / wc -l:          %.2f\n' "$(awk '{ print $3 / $1 }' "$work/times" | median)"
printf 'whole history / wc -l:         %.2f\n' "$(awk '{ print $4 / $1 }' "$work/times" | median)"
printf 'whole history / jq -c .:       %.3f\n' "$(awk '{ print $4 / $5 }' "$work/times" | median)"
printf 'whole history memory / file:   %.3f (peak resident %s KiB)\n' \
  "$(awk -v b="$bytes" '{ print $6 * 1024 / b }' "$work/times" | median)" "$(awk '{ print $6 }' "$work/times" | median)"
