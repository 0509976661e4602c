#!/usr/bin/env bash
# The sidecar's start up to its first frame (`kelpyard pane` on a
# pseudo-terminal, timed by bench/first_frame.c to the moment its first frame
# is out) with an empty telemetry log against a long one, in rounds that take
# turns in their order so all share the machine's load. The start reads the
# log back for its wait samples and appends its own events to it.
#
# The long log holds `lines` events (300,000 when not given, about 115 MB)
# and no wait of the agent (one event in ten is a change of wait state that
# is no wait: the reader parses it and finds no sample), so the reader never
# finds its 40 samples and nothing but a bound stops it. It is
# put back before every start, so each start meets the same log. A third
# start meets a mid-sized log (about 4 MiB).
#
# Reports the medians of CPU time (every thread's run time to the
# microsecond) and wall time to the first frame, and the medians of the
# per-round CPU ratios (long / empty) beside the goal.
#
#   bench/pane_start_telemetry.sh [path/to/kelpyard] [rounds] [lines]
#
# Needs a C compiler.
set -euo pipefail
bin=${1:-build/kelpyard}
rounds=${2:-20}
lines=${3:-300000}
goal=1.2
[ -x "$bin" ] || { echo "missing $bin" >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/ky-pane-telemetry-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/empty/data" "$work/long/data" "$work/capped/data" "$work/home"
${CC:-cc} -O2 -o "$work/first_frame" "$here/first_frame.c" -lutil

# Events as the program writes them (one compact object a line, the fields in
# their order), cycling through the kinds a pane writes most.
events() {
  awk -v n="$1" -v first="$(($(date +%s) - 86400 * 365))" 'BEGIN {
    inst = "0b5f8f52-8f0a-4a57-9d7e-3c1f6a2b9e10"
    for (k = 0; k < n; k++) {
      ts = first + k * 90; s = int(k / 40)
      sess = sprintf("5f1c%04x-3a2b-4c5d-8e6f-%012d", s % 65536, s)
      id = sprintf("8d1f3b9e-2c4a-4b7e-9f00-%012d", k)
      m = k % 5
      if (k % 10 == 9) { name = "wait_state_changed"; props = "{\"agent\":\"codex\",\"campaign_bucket\":\"unknown\",\"previous_wait_state\":\"idle\",\"wait_state\":\"approval_needed\"}" }
      else if (m == 0) { name = "pane_started"; props = "{\"activity\":\"recommended\",\"agent\":\"codex\",\"campaign_bucket\":\"unknown\",\"mode\":\"pane\"}" }
      else if (m == 1) { name = "terminal_geometry_seen"; props = "{\"agent\":\"codex\",\"campaign_bucket\":\"unknown\",\"terminal_height\":30,\"terminal_width\":60}" }
      else if (m == 2) { name = "recommendation_shown"; props = "{\"activity\":\"typing\",\"agent\":\"codex\",\"campaign_bucket\":\"unknown\",\"reason\":\"short_wait\",\"wait_budget_seconds\":45}" }
      else if (m == 3) { name = "activity_started"; props = "{\"activity\":\"quiz\",\"agent\":\"codex\",\"campaign_bucket\":\"unknown\",\"source\":\"recommendation\"}" }
      else { name = "activity_completed"; props = "{\"activity\":\"quiz\",\"agent\":\"codex\",\"campaign_bucket\":\"unknown\",\"completed\":true,\"duration_ms\":41250,\"success\":true}" }
      printf "{\"schema_version\":1,\"event_id\":\"%s\",\"install_id\":\"%s\",\"session_id\":\"%s\",\"ts_unix\":%d,\"app_version\":\"0.2.4\",\"os\":\"linux\",\"arch\":\"x86_64\",\"event_name\":\"%s\",\"properties\":%s}\n", id, inst, sess, ts, name, props
    }
  }'
}
events "$lines" >"$work/long.jsonl"
# A mid-sized log, about 4 MiB.
events 12000 >"$work/capped.all"
head -c $((4 * 1024 * 1024 - 16 * 1024)) "$work/capped.all" | sed '$d' >"$work/capped.jsonl"
printf 'long log: %s lines, %s bytes; capped log: %s bytes\n' "$(wc -l <"$work/long.jsonl")" \
  "$(wc -c <"$work/long.jsonl")" "$(wc -c <"$work/capped.jsonl")"

# One start: "cpu_seconds max_rss_kib wall_seconds", up to the first frame.
start() {
  KELPYARD_DATA_DIR="$1" HOME="$work/home" "$work/first_frame" "$work/t" "$bin" </dev/null >/dev/null 2>&1 ||
    { echo "no first frame from $bin" >&2; exit 1; }
  cat "$work/t"
}
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
empty() {
  rm -f "$work/empty/data/telemetry.jsonl"
  start "$work/empty/data"
}
long() {
  cp "$work/long.jsonl" "$work/long/data/telemetry.jsonl"
  start "$work/long/data"
}
capped() {
  cp "$work/capped.jsonl" "$work/capped/data/telemetry.jsonl"
  start "$work/capped/data"
}

: >"$work/rounds"
empty >/dev/null  # the installation identity, made once as on any machine
cp "$work/empty/data/installation.json" "$work/long/data/"
cp "$work/empty/data/installation.json" "$work/capped/data/"
for ((i = 0; i < rounds; i++)); do
  case $((i % 3)) in
    0) e=$(empty); l=$(long); c=$(capped) ;;
    1) l=$(long); c=$(capped); e=$(empty) ;;
    2) c=$(capped); e=$(empty); l=$(long) ;;
  esac
  echo "$e $l $c" >>"$work/rounds"
done
# The long log is only appended to by its start.
printf 'long log after a start: %s bytes\n' "$(wc -c <"$work/long/data/telemetry.jsonl")"
# Columns: per start (empty, long, capped) cpu, rss, wall.
col() { awk -v k="$1" '{ print $k }' "$work/rounds" | median; }
ratio() { awk -v a="$1" -v b="$2" '{ print ($a > 0 ? $a : 0.000001) / ($b > 0 ? $b : 0.000001) }' "$work/rounds" | median; }
printf 'empty log:   cpu %s s, wall %s s (medians of %d)\n' "$(col 1)" "$(col 3)" "$rounds"
printf 'long log:    cpu %s s, wall %s s\n' "$(col 4)" "$(col 6)"
printf 'capped log:  cpu %s s, wall %s s\n' "$(col 7)" "$(col 9)"
printf 'cpu long / empty:   %.2f (median of paired ratios; goal <= %s)\n' "$(ratio 4 1)" "$goal"
printf 'cpu capped / empty: %.2f (goal <= %s)\n' "$(ratio 7 1)" "$goal"
