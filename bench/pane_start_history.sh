#!/usr/bin/env bash
# The sidecar's start up to its first frame (`kelpyard pane` on a
# pseudo-terminal, timed by bench/first_frame.c to the moment its first frame
# is out, and nothing after it) with an empty history
# against 100,000 stored results, in rounds that take turns in their order so
# all share the machine's load. The long history is started two ways: warm,
# with the summary an earlier start left beside stats.jsonl (the usual start),
# and cold, with that summary removed first (the first start after an upgrade
# or a reset, which folds every line and writes the summary). Reports the
# medians of CPU time (every thread's run time to the microsecond), peak
# resident memory and wall time to the first frame, and the medians of the
# per-round ratios (history / empty), each beside its goal (CPU and memory
# at most 1.2 times the empty history's).
#
#   bench/pane_start_history.sh [path/to/kelpyard] [rounds] [records] [days]
#
# The results are a mix of typing, quiz, chess and poker records spread over
# `days` days up to now (730 when not given: two years of use). With
# KELPYARD_BENCH_STATS_FILE set to an existing file (such as the one
# build-bench/stats_bench writes), that file is used instead. Needs a C
# compiler.
set -euo pipefail
bin=${1:-build/kelpyard}
rounds=${2:-20}
records=${3:-100000}
days=${4:-730}
goal=1.2
[ -x "$bin" ] || { echo "missing $bin" >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/ky-pane-start-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/empty/data" "$work/full/data" "$work/cold/data" "$work/home"
${CC:-cc} -O2 -o "$work/first_frame" "$here/first_frame.c" -lutil

if [ -n "${KELPYARD_BENCH_STATS_FILE:-}" ]; then
  cp "$KELPYARD_BENCH_STATS_FILE" "$work/full/data/stats.jsonl"
else
  # The history ends now, as a user's does: dates after the clock would keep
  # per-day detail a real history never has.
  awk -v n="$records" -v days="$days" -v first="$(($(date +%s) - days * 86400))" 'BEGIN {
    step = int(days * 86400 / n); if (step < 1) step = 1
    for (k = 0; k < n; k++) {
      ts = first + k * step; d = 1000 + k % 50000
      if (k % 4 == 0)
        printf "{\"ts_unix\":%d,\"activity\":\"typing\",\"prompt_id\":\"builtin-%d\",\"prompt_text\":\"git rebase --interactive HEAD~3 and squash the fixup commits before pushing\",\"difficulty\":\"medium\",\"duration_ms\":%d,\"chars\":76,\"keypresses\":%d,\"errors\":%d,\"attempts\":0,\"score\":1,\"wpm\":%.1f,\"raw_wpm\":45.5,\"accuracy\":96.2,\"backspaces\":3,\"pace_consistency\":81.4,\"completed\":true,\"success\":true}\n", ts, k % 300, d, 80 + k % 9, k % 5, 40 + (k % 400) / 10
      else if (k % 4 == 1)
        printf "{\"ts_unix\":%d,\"activity\":\"quiz\",\"prompt_id\":\"git-basics/q%d\",\"prompt_text\":\"Which command shows the commits that touched a file, following renames?\",\"answer_text\":\"git log --follow -- path\",\"difficulty\":\"easy\",\"duration_ms\":%d,\"errors\":%d,\"attempts\":1,\"score\":%d,\"completed\":true,\"success\":%s}\n", ts, k % 120, d, (k % 3 ? 0 : 1), (k % 3 ? 1 : 0), (k % 3 ? "true" : "false")
      else if (k % 4 == 2)
        printf "{\"ts_unix\":%d,\"activity\":\"chess\",\"prompt_id\":\"mate-%d\",\"prompt_text\":\"fen\\nWhite to move\",\"answer_text\":\"Qh7#\",\"duration_ms\":%d,\"errors\":0,\"attempts\":1,\"score\":1,\"chess_mode\":\"puzzle\",\"chess_outcome\":\"puzzle_solved\",\"completed\":true,\"success\":true}\n", ts, k % 200, d
      else
        printf "{\"ts_unix\":%d,\"activity\":\"poker\",\"prompt_id\":\"poker-drill-%d\",\"prompt_text\":\"Button vs big blind, flop Ks 7d 2c, pot 12bb, villain bets 4bb. Your move?\",\"answer_text\":\"Call\",\"duration_ms\":%d,\"errors\":0,\"attempts\":1,\"score\":3,\"poker_decision\":{\"mode\":\"pot_odds\",\"street\":\"flop\",\"position\":\"button\",\"quality_band\":\"optimal\",\"strategy_version\":\"kelpyard-training-heuristic-v1\",\"method\":\"pot odds versus equity\",\"recommended_action\":\"call\",\"acceptable_actions\":[\"call\",\"raise\"],\"selected_action\":\"call\",\"grade\":\"optimal\",\"confidence\":\"high\"},\"completed\":true,\"success\":true}\n", ts, k, d
    }
  }' >"$work/full/data/stats.jsonl"
fi
# Every line must be a record the program reads, or the comparison flatters it.
lines=$(wc -l <"$work/full/data/stats.jsonl")
read_back=$(KELPYARD_DATA_DIR="$work/full/data" HOME="$work/home" "$bin" stats --json --last "$lines" |
  sed -n 's/^  "records": \([0-9]*\),*$/\1/p' | head -1)
if [ "$read_back" != "$lines" ]; then
  echo "the program reads $read_back of $lines records" >&2
  exit 1
fi

# One start: "cpu_seconds max_rss_kib wall_seconds", up to the first frame.
start() {
  KELPYARD_DATA_DIR="$1" HOME="$work/home" "$work/first_frame" "$work/t" "$bin" </dev/null >/dev/null 2>&1 ||
    { echo "no first frame from $bin" >&2; exit 1; }
  cat "$work/t"
}
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: >"$work/rounds"
cp "$work/full/data/stats.jsonl" "$work/cold/data/stats.jsonl"
start "$work/full/data" >/dev/null  # leaves the summary the warm starts find
cold() {
  rm -f "$work/cold/data/stats.summary"
  start "$work/cold/data"
}
for ((i = 0; i < rounds; i++)); do
  case $((i % 3)) in
    0) e=$(start "$work/empty/data"); w=$(start "$work/full/data"); c=$(cold) ;;
    1) w=$(start "$work/full/data"); c=$(cold); e=$(start "$work/empty/data") ;;
    2) c=$(cold); e=$(start "$work/empty/data"); w=$(start "$work/full/data") ;;
  esac
  echo "$e $w $c" >>"$work/rounds"
done
# Columns: per start (empty, warm, cold) cpu, rss, wall.
col() { awk -v k="$1" '{ print $k }' "$work/rounds" | median; }
ratio() { awk -v a="$1" -v b="$2" '{ print ($a > 0 ? $a : 0.000001) / ($b > 0 ? $b : 0.000001) }' "$work/rounds" | median; }
printf 'records: %s\n' "$lines"
printf 'records: over %s days\n' "$days"
printf 'empty history:        cpu %s s, max rss %s KiB, wall %s s (medians of %d)\n' "$(col 1)" "$(col 2)" "$(col 3)" "$rounds"
printf 'full history, warm:   cpu %s s, max rss %s KiB, wall %s s\n' "$(col 4)" "$(col 5)" "$(col 6)"
printf 'full history, cold:   cpu %s s, max rss %s KiB, wall %s s\n' "$(col 7)" "$(col 8)" "$(col 9)"
printf 'cpu warm / empty: %.2f (median of paired ratios; goal <= %s)\n' "$(ratio 4 1)" "$goal"
printf 'cpu cold / empty: %.2f (once after an upgrade or a reset; no goal)\n' "$(ratio 7 1)"
printf 'rss warm / empty: %.2f (goal <= %s)\n' "$(ratio 5 2)" "$goal"
printf 'rss cold / empty: %.2f\n' "$(ratio 8 2)"
