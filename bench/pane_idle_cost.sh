#!/bin/sh
# What an idle wait-aware sidecar costs while the agent works and nothing
# happens: CPU time of the sidecar, of the tmux client processes it starts
# (reaped children, counted in its cutime/cstime, and any still running)
# and of the tmux server, over a measured interval, as a percentage
# of one core.
#
# Each round measures, one after the other and each in its own private tmux
# server, the sidecar and an anchor: a bare C loop (bench/idle_anchor.c) in
# the same place that waits 100 ms for input, stats the event file and asks
# the terminal size, ten times a second. The machine's load moves both alike,
# so the ratio of the two is the figure to compare; the rounds alternate
# which of them runs first. KY_IDLE_OTHER=path/to/another/kelpyard adds a
# third contender to every round (an older build, say).
#
# KY_IDLE_EVENTS=N has the agent's hooks write N events a second while it
# measures (alternating tool events, so the agent stays "working"), and
# KY_IDLE_EVENT_LINES=M fills the event file with M older events first; both
# are plain appends, not `hook-event`, so the file keeps the size asked for.
#
#   bench/pane_idle_cost.sh [path/to/kelpyard] [seconds] [rounds]
set -eu
BIN=${1:-build/kelpyard}
SECONDS_TO_MEASURE=${2:-20}
ROUNDS=${3:-3}
abs() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
BIN=$(abs "$BIN")
OTHER=${KY_IDLE_OTHER:-}
[ -n "$OTHER" ] && OTHER=$(abs "$OTHER")
HERE=$(cd "$(dirname "$0")" && pwd)

WORK=$(mktemp -d /tmp/ky-idle-XXXXXX)
SOCK=
t() { tmux -S "$SOCK" -f /dev/null "$@"; }
cleanup() {
  # Most servers are gone already; a failed kill must not stop the clean-up.
  for s in "$WORK"/*/tmux.sock; do [ -S "$s" ] && tmux -S "$s" kill-server 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT INT TERM
${CC:-cc} -O2 -o "$WORK/idle_anchor" "$HERE/idle_anchor.c"
unset TMUX TMUX_PANE
TCK=$(getconf CLK_TCK)
# CPU time in nanoseconds: the run time of every thread of the process (its
# scheduler statistics), plus, with a second argument, the tmux clients it
# waited for (reaped children: cutime + cstime, in clock ticks).
cpu_ns() {
  n=$(cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%.0f", s }')
  if [ -n "${2:-}" ]; then
    n=$(awk -v n="$n" -v tck="$TCK" '{ printf "%.0f", n + ($16 + $17) * 1e9 / tck }' /proc/"$1"/stat)
  fi
  echo "$n"
}

# measure NAME PROGRAM...: one run in a fresh private server; prints
# "NAME ROUND pane-and-clients% server% pane-alone%".
measure() {
  name=$1
  shift
  dir="$WORK/$name-$round"
  mkdir -p "$dir/home" "$dir/data"
  SOCK="$dir/tmux.sock"
  export HOME="$dir/home" KELPYARD_DATA_DIR="$dir/data" KELPYARD_EVENT_FILE="$dir/events.tsv"
  t new-session -d -x 120 -y 40 "exec sleep 100000"
  AGENT=$(t display-message -p '#{pane_id}')
  if [ -n "${KY_IDLE_EVENT_LINES:-}" ]; then
    awk -v n="$KY_IDLE_EVENT_LINES" 'BEGIN { for (i = 0; i < n; i++) printf "%d\tPostToolUse\n", 1700000000 + i }' \
      >"$KELPYARD_EVENT_FILE"
  fi
  if [ "$name" = anchor ]; then
    [ -n "${KY_IDLE_EVENT_LINES:-}" ] || : >"$KELPYARD_EVENT_FILE"
    PANE=$(t split-window -v -l 10 -t "$AGENT" -P -F '#{pane_id}' "exec '$WORK/idle_anchor' '$KELPYARD_EVENT_FILE'")
  else
    # The pane starts at 3 rows: the sidecar itself grows it to its 10
    # expanded rows once it has started (its history loaded) and seen the
    # agent working, which is the settled state measured below.
    PANE=$(t split-window -v -l 3 -t "$AGENT" -P -F '#{pane_id}' "exec '$1' pane --wait-aware --activity quiz")
    # The agent starts working (appended as the hook would, without its
    # rotation, so a filled file keeps its size).
    printf '%s\tUserPromptSubmit\n' "$(date +%s)" >>"$KELPYARD_EVENT_FILE"
    i=0
    while [ "$(t display-message -p -t "$PANE" '#{pane_height}')" != 10 ]; do
      i=$((i + 1))
      if [ $i -gt 600 ]; then echo "the sidecar never settled at 10 rows" >&2; exit 1; fi
      sleep 0.1
    done
  fi
  SERVER_PID=$(t display-message -p '#{pid}')
  PANE_PID=$(t display-message -p -t "$PANE" '#{pane_pid}')
  # Live children (a tmux command under way) are not in cutime until reaped.
  live() { m=0; for c in $(pgrep -P "$PANE_PID" || true); do m=$((m + $(cpu_ns "$c"))); done; echo $m; }
  EVENTS_PID=
  if [ -n "${KY_IDLE_EVENTS:-}" ]; then
    (
      k=0
      while :; do
        if [ $((k % 2)) = 0 ]; then e=PreToolUse; else e=PostToolUse; fi
        printf '%s\t%s\n' "$(date +%s)" "$e" >>"$KELPYARD_EVENT_FILE"
        k=$((k + 1))
        sleep "$(awk -v n="$KY_IDLE_EVENTS" 'BEGIN { print 1 / n }')"
      done
    ) &
    EVENTS_PID=$!
  fi
  # Past the settling passes.
  sleep 1
  O0=$(cpu_ns "$PANE_PID"); S0=$(cpu_ns "$PANE_PID" kids); L0=$(live); V0=$(cpu_ns "$SERVER_PID"); T0=$(date +%s.%N)
  sleep "$SECONDS_TO_MEASURE"
  O1=$(cpu_ns "$PANE_PID"); S1=$(cpu_ns "$PANE_PID" kids); L1=$(live); V1=$(cpu_ns "$SERVER_PID"); T1=$(date +%s.%N)
  if [ -n "$EVENTS_PID" ]; then kill "$EVENTS_PID" 2>/dev/null || true; wait "$EVENTS_PID" 2>/dev/null || true; fi
  t kill-server 2>/dev/null || true
  awk -v name="$name" -v own=$((O1 - O0)) -v s=$((S1 - S0 + L1 - L0)) -v v=$((V1 - V0)) -v t0="$T0" -v t1="$T1" \
    -v round="$round" 'BEGIN {
    wall = t1 - t0
    printf "%s %d %.3f %.3f %.3f\n", name, round, 100 * s / 1e9 / wall, 100 * v / 1e9 / wall, 100 * own / 1e9 / wall
  }'
}

: >"$WORK/results"
round=1
while [ $round -le "$ROUNDS" ]; do
  if [ $((round % 2)) = 1 ]; then
    measure sidecar "$BIN" >>"$WORK/results"
    [ -n "$OTHER" ] && measure other "$OTHER" >>"$WORK/results"
    measure anchor >>"$WORK/results"
  else
    measure anchor >>"$WORK/results"
    [ -n "$OTHER" ] && measure other "$OTHER" >>"$WORK/results"
    measure sidecar "$BIN" >>"$WORK/results"
  fi
  tail -n $([ -n "$OTHER" ] && echo 3 || echo 2) "$WORK/results" | sed "s/^/round $round: /"
  round=$((round + 1))
done

# Per round: the contender's total (pane, its clients and the server) over the
# anchor's total; the medians of those ratios and of the absolute figures.
awk -v rounds="$ROUNDS" -v secs="$SECONDS_TO_MEASURE" '
  function median(a, n,   i, j, x) {
    for (i = 2; i <= n; i++) { x = a[i]; for (j = i - 1; j >= 1 && a[j] > x; j--) a[j + 1] = a[j]; a[j + 1] = x }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  { pane[$1, $2] = $3; server[$1, $2] = $4; own[$1, $2] = $5; seen[$1] = 1 }
  END {
    printf "%d rounds of %d s; %% of one core, medians\n", rounds, secs
    for (who in seen) {
      n = 0
      for (r = 1; r <= rounds; r++) {
        n++
        tot[n] = pane[who, r] + server[who, r]; p[n] = pane[who, r]; sv[n] = server[who, r]; o[n] = own[who, r]
        at = pane["anchor", r] + server["anchor", r]
        ratio[n] = at > 0 ? tot[n] / at : 0
      }
      printf "%-8s total %.2f%%  (pane + clients %.2f%%, alone %.2f%%; tmux server %.2f%%)", who, median(tot, n), median(p, n), median(o, n), median(sv, n)
      if (who != "anchor") printf "  total / anchor total: %.2f", median(ratio, n)
      printf "\n"
    }
  }' "$WORK/results"
