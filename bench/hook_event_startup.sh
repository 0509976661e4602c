#!/usr/bin/env bash
# What one agent event costs: `kelpyard hook-event` against an empty
# dynamically linked C++ program and against the shell appending the same
# line, run in alternating rounds (each round runs all three, so they share
# the machine's load, in an order that turns every round) and reported as
# medians of the per-round ratios. Each run is timed around the shell's fork,
# exec and wait, as an agent's hook is started. Then the stricter count of
# bench/spawn_pair.c: each program started straight with posix_spawn, no shell
# between, in alternating pairs, with wall and CPU time.
#
#   bench/hook_event_startup.sh [path/to/kelpyard] [rounds]
set -euo pipefail
bin=${1:-build/kelpyard}
rounds=${2:-300}
[ -x "$bin" ] || { echo "missing $bin" >&2; exit 1; }
work=$(mktemp -d /tmp/ky-hook-XXXXXX)
trap 'rm -rf "$work"' EXIT
printf 'int main() { return 0; }\n' >"$work/empty.cpp"
g++ -O2 -o "$work/empty" "$work/empty.cpp"
${CC:-cc} -O2 -o "$work/spawn_pair" "$(dirname "$0")/spawn_pair.c"
export KELPYARD_EVENT_FILE="$work/events.tsv" KELPYARD_DATA_DIR="$work/data"

# Microseconds taken by one run of the command.
run_us() {
  local t0=$EPOCHREALTIME
  "$@" </dev/null >/dev/null
  local t1=$EPOCHREALTIME
  echo $(( (${t1/./} - ${t0/./}) ))
}
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: >"$work/ratios"
run_empty() { run_us "$work/empty"; }
run_hook() { run_us "$bin" hook-event --event Stop; }
run_sh() { run_us sh -c 'printf "%s\t%s\n" 1 Stop >> "$KELPYARD_EVENT_FILE"'; }
for ((i = 0; i < rounds; i++)); do
  # The order turns every round, so no program always runs first or last.
  if ((i % 2 == 0)); then
    e=$(run_empty); k=$(run_hook); s=$(run_sh)
  else
    s=$(run_sh); k=$(run_hook); e=$(run_empty)
  fi
  echo "$e $k $s" >>"$work/ratios"
done
awk '{ print $1 }' "$work/ratios" | median >"$work/e"
awk '{ print $2 }' "$work/ratios" | median >"$work/k"
awk '{ print $3 }' "$work/ratios" | median >"$work/s"
printf 'medians: empty C++ %s us, hook-event %s us, sh printf %s us\n' "$(cat "$work/e")" "$(cat "$work/k")" "$(cat "$work/s")"
printf 'hook-event / empty C++ program: %.2f (median of %d paired ratios)\n' \
  "$(awk '{ print $2 / $1 }' "$work/ratios" | median)" "$rounds"
printf 'hook-event / sh printf >> file:  %.2f\n' "$(awk '{ print $2 / $3 }' "$work/ratios" | median)"
echo "posix_spawn, no shell between ($((rounds * 5)) pairs each):"
printf '  hook-event / empty C++ program: '
"$work/spawn_pair" $((rounds * 5)) "$bin" hook-event --event Stop -- "$work/empty" | tail -1
printf '  hook-event / sh printf >> file:  '
"$work/spawn_pair" $((rounds * 5)) "$bin" hook-event --event Stop -- /bin/sh -c 'printf "%s\t%s\n" 1 Stop >> "$KELPYARD_EVENT_FILE"' | tail -1
