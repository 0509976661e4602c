#!/bin/sh
# What an idle wait-aware sidecar costs while the agent works and nothing
# happens: CPU time of the sidecar, of the tmux client processes it starts
# (reaped children, counted in its cutime/cstime, and a live control-mode
# client) and of the tmux server, over
# a measured interval, as a percentage of one core.
#
#   bench/pane_idle_cost.sh [path/to/kelpyard] [seconds]
set -eu
BIN=${1:-build/kelpyard}
SECONDS_TO_MEASURE=${2:-20}
BIN=$(cd "$(dirname "$BIN")" && pwd)/$(basename "$BIN")

WORK=$(mktemp -d /tmp/ky-idle-XXXXXX)
SOCK="$WORK/tmux.sock"
export HOME="$WORK/home" KELPYARD_DATA_DIR="$WORK/data" KELPYARD_EVENT_FILE="$WORK/events.tsv"
mkdir -p "$HOME" "$KELPYARD_DATA_DIR"
unset TMUX TMUX_PANE
t() { tmux -S "$SOCK" -f /dev/null "$@"; }
cleanup() { t kill-server 2>/dev/null || true; rm -rf "$WORK"; }
trap cleanup EXIT INT TERM

t new-session -d -x 120 -y 40 "exec sleep 100000"
AGENT=$(t display-message -p '#{pane_id}')
# The pane starts at 3 rows: the sidecar itself grows it to its 10 expanded
# rows once it has started (its history loaded) and seen the agent working,
# which is the settled state measured below.
SIDECAR=$(t split-window -v -l 3 -t "$AGENT" -P -F '#{pane_id}' "exec '$BIN' pane --wait-aware --activity quiz")
"$BIN" hook-event --event UserPromptSubmit
i=0
while [ "$(t display-message -p -t "$SIDECAR" '#{pane_height}')" != 10 ]; do
  i=$((i + 1))
  if [ $i -gt 600 ]; then echo "the sidecar never settled at 10 rows" >&2; exit 1; fi
  sleep 0.1
done

SERVER_PID=$(t display-message -p '#{pid}')
PANE_PID=$(t display-message -p -t "$SIDECAR" '#{pane_pid}')
TCK=$(getconf CLK_TCK)
# utime + stime (+ cutime + cstime for the sidecar: the tmux clients it waited for).
ticks() { awk -v kids="$2" '{ s = $14 + $15; if (kids) s += $16 + $17; print s }' "/proc/$1/stat"; }

# Live children (a control-mode tmux client) are not in cutime until reaped.
live() { n=0; for c in $(pgrep -P "$PANE_PID" || true); do n=$((n + $(ticks "$c" 0))); done; echo $n; }
# Let a lazily started control client come up first.
sleep 1
O0=$(ticks "$PANE_PID" 0); S0=$(ticks "$PANE_PID" 1); L0=$(live); V0=$(ticks "$SERVER_PID" 0); T0=$(date +%s.%N)
sleep "$SECONDS_TO_MEASURE"
O1=$(ticks "$PANE_PID" 0); S1=$(ticks "$PANE_PID" 1); L1=$(live); V1=$(ticks "$SERVER_PID" 0); T1=$(date +%s.%N)

awk -v own=$((O1 - O0)) -v s=$((S1 - S0 + L1 - L0)) -v v=$((V1 - V0)) -v t0="$T0" -v t1="$T1" -v tck="$TCK" 'BEGIN {
  wall = t1 - t0
  printf "interval %.1f s\n", wall
  printf "sidecar + its tmux clients: %.2f%% of one core (sidecar alone %.2f%%)\n", 100 * s / tck / wall, 100 * own / tck / wall
  printf "tmux server:                %.2f%% of one core\n", 100 * v / tck / wall
  printf "total:                      %.2f%% of one core\n", 100 * (s + v) / tck / wall
}'
