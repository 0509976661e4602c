#!/usr/bin/env bash
# Where the time of the local bot's reply goes: the measurement of
# bench/pane_reply_latency.sh (Enter to the reply's frame on the screen of a
# real sidecar on a pseudo-terminal) under a system-wide trace of the
# scheduler and of write(2). Each sample is split at the moment the sidecar's
# main thread last began writing to its terminal before the reply was read
# (the reply's frame):
#   program: Enter to that write, of which the main thread and the bot's worker
#            thread spent so long waiting for a CPU (runnable, not running);
#   outside: that write to the bench reading the frame (the terminal layer's
#            kernel worker and the bench process, both waiting for a CPU on a
#            loaded machine).
# Prints every sample slowest last, then the median and p99 of each column.
# Needs perf with tracepoints (root, or perf_event_paranoid at most 1) and a
# C compiler.
#
#   bench/pane_reply_trace.sh [samples] [path/to/kelpyard]
set -euo pipefail
samples=${1:-40}
bin=${2:-build/kelpyard}
[ -x "$bin" ] || { echo "missing $bin" >&2; exit 1; }
command -v perf >/dev/null || { echo "needs perf" >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/ky-reply-trace-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
${CC:-cc} -O2 -o "$work/reply_latency" "$here/reply_latency.c" -lutil
mkdir -p "$work/home" "$work/data"
unset TMUX TMUX_PANE
HOME="$work/home" KELPYARD_DATA_DIR="$work/data" REPLY_LATENCY_TIMES=1 \
  perf record -q -a -k CLOCK_MONOTONIC -m 4096 -o "$work/perf.data" \
  -e syscalls:sys_enter_write --filter 'fd == 1' -e sched:sched_switch -e sched:sched_wakeup -e sched:sched_wakeup_new -- \
  "$work/reply_latency" "$samples" "$bin" 2>"$work/samples" >"$work/summary"
cat "$work/summary"
grep '^sample ' "$work/samples" >"$work/times" || { echo "no samples" >&2; exit 1; }
perf script -i "$work/perf.data" -F pid,tid,time,event,trace 2>/dev/null |
  awk -v times="$work/times" '
  function field(name,   i) {  # the value of "name=value" in the record
    for (i = 1; i <= NF; i++) if (index($i, name "=") == 1) return substr($i, length(name) + 2)
    return ""
  }
  BEGIN {
    CONVFMT = "%.6f"  # times kept in text keep their microseconds
    while ((getline line < times) > 0) {
      split(line, f, " ")
      n++; spid[n] = f[2]; t0[n] = f[3]; t1[n] = f[4]; owner[f[2]] = f[2]; main[f[2]] = 1
    }
  }
  {
    split($1, ids, "/"); pid = ids[1]; tid = ids[2]; t = $2 + 0; ev = $3
    if (ev == "syscalls:sys_enter_write:") {
      # A frame: a write to standard output by a sidecar main thread.
      if ((pid in main) && pid == tid) writes[pid] = writes[pid] " " t
      next
    }
    if (ev == "sched:sched_wakeup_new:") {
      w = field("pid")
      if (pid in main) owner[w] = pid
      if (w in owner) queued[w] = t
    } else if (ev == "sched:sched_wakeup:") {
      w = field("pid")
      if (w in owner) queued[w] = t
    } else if (ev == "sched:sched_switch:") {
      p = field("prev_pid"); q = field("next_pid")
      if ((p in owner) && field("prev_state") ~ /^R/) queued[p] = t
      if ((q in owner) && (q in queued)) {
        who = (q == owner[q]) ? "main" : "worker"
        waits[owner[q], who] = waits[owner[q], who] " " queued[q] ":" t
        delete queued[q]
      }
    }
  }
  function overlap(list, a, b,   k, m, iv, s, e, sum) {
    sum = 0; m = split(list, iv, " ")
    for (k = 1; k <= m; k++) {
      split(iv[k], se, ":"); s = se[1] + 0; e = se[2] + 0
      if (s < a) s = a
      if (e > b) e = b
      if (e > s) sum += e - s
    }
    return sum
  }
  END {
    for (i = 1; i <= n; i++) {
      p = spid[i]; a = t0[i] + 0; b = t1[i] + 0; frame = -1
      m = split(writes[p], ws, " ")
      for (k = 1; k <= m; k++) if (ws[k] + 0 >= a && ws[k] + 0 <= b && ws[k] + 0 > frame) frame = ws[k] + 0
      if (frame < 0) continue
      printf "%.3f %.3f %.3f %.3f %.3f\n", (b - a) * 1e3, (frame - a) * 1e3, (b - frame) * 1e3,
        overlap(waits[p, "main"], a, frame) * 1e3, overlap(waits[p, "worker"], a, frame) * 1e3
    }
  }' | sort -g >"$work/split"
[ -s "$work/split" ] || { echo "no frame writes found in the trace" >&2; exit 1; }
printf '%9s %9s %9s %16s %18s\n' wall_ms program outside main_waits_cpu worker_waits_cpu
awk '{ printf "%9.2f %9.2f %9.2f %16.2f %18.2f\n", $1, $2, $3, $4, $5 }' "$work/split"
col() {
  awk -v k="$1" '{ print $k }' "$work/split" | sort -g |
    awk -v q="$2" '{ v[NR] = $1 } END { i = int((NR - 1) * q + 0.5) + 1; printf "%.2f", v[i] }'
}
for q in 0.5 0.99; do
  printf '%-6s wall %s ms = program %s + outside %s; program waits for a CPU: main %s, worker %s\n' \
    "p$(awk -v q=$q 'BEGIN { print q * 100 }')" "$(col 1 $q)" "$(col 2 $q)" "$(col 3 $q)" "$(col 4 $q)" "$(col 5 $q)"
done
echo "(each column's own percentile; the columns of one sample are on its line above)"
