#!/bin/sh
# The local bot's reply on screen after Enter, in the real sidecar on a
# pseudo-terminal (bench/reply_latency.c): median, p99 and max over SAMPLES
# games, each a new process whose start-up is not timed. Give more than one
# executable (an older build, say) and they take turns, sample by sample.
# bench/pane_reply_trace.sh splits the same samples into the sidecar's part
# and the terminal's, and shows how long each thread waited for a CPU.
#
#   bench/pane_reply_latency.sh [samples] [path/to/kelpyard ...]
set -eu
SAMPLES=${1:-40}
[ $# -gt 0 ] && shift
[ $# -gt 0 ] || set -- build/kelpyard
HERE=$(cd "$(dirname "$0")" && pwd)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/ky-reply-XXXXXX")
trap 'rm -rf "$WORK"' EXIT INT TERM
${CC:-cc} -O2 -o "$WORK/reply_latency" "$HERE/reply_latency.c" -lutil
mkdir -p "$WORK/home" "$WORK/data"
unset TMUX TMUX_PANE
HOME="$WORK/home" KELPYARD_DATA_DIR="$WORK/data" "$WORK/reply_latency" "$SAMPLES" "$@"
