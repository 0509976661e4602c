#!/usr/bin/env bash
# Runs perft on the standard test positions with our generator (the
# chess_perft helper built from bench/chess_bench.cpp, --perft mode) and with
# Stockfish's own `go perft`, and prints both node counts, both times and the
# ratio beside the goal (ours within 3 times Stockfish's time on every
# position, with the same counts). Stockfish is only an outside yardstick
# here; nothing links it.
#
# Usage: [PAIRS=15] bench/perft_vs_stockfish.sh [path/to/chess_bench] [stockfish]
set -euo pipefail
ours=${1:-build-bench/chess_bench}
sf=${2:-/usr/games/stockfish}
[ -x "$ours" ] || { echo "missing $ours (make bench builds it)" >&2; exit 1; }
[ -x "$sf" ] || { echo "missing $sf" >&2; exit 1; }

positions=(
  "start|rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1|6"
  "kiwipete|r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1|5"
  "position3|8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1|7"
  "position4|r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1|6"
  "position5|rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8|5"
  "position6|r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10|5"
)
if [ -n "${PERFT_EXTRA:-}" ]; then
  # More "name|fen|depth" entries, separated by newlines.
  while IFS= read -r line; do [ -n "$line" ] && positions+=("$line"); done <<<"$PERFT_EXTRA"
fi

now() { date +%s.%N; }
# Stockfish's perft alone: it is started and asked "isready" first (loading
# its network is start-up), then the clock runs from "go perft" to its count.
# Prints "nodes seconds".
sf_perft() {
  coproc SF { "$sf" 2>/dev/null; }
  local line t0 t1 nodes=""
  printf 'uci\nisready\n' >&"${SF[1]}"
  while IFS= read -r line <&"${SF[0]}"; do [[ $line == readyok* ]] && break; done
  printf 'position fen %s\n' "$1" >&"${SF[1]}"
  t0=$(now)
  printf 'go perft %s\n' "$2" >&"${SF[1]}"
  while IFS= read -r line <&"${SF[0]}"; do
    if [[ $line == "Nodes searched"* ]]; then nodes=${line##* }; break; fi
  done
  t1=$(now)
  printf 'quit\n' >&"${SF[1]}"
  wait "$SF_PID" 2>/dev/null || true
  echo "$nodes $(echo "$t1 - $t0" | bc -l)"
}
# Ours: the helper prints the count, and its perft's own time on stderr.
ours_perft() {
  local out
  out=$("$ours" --perft "$1" "$2" 2>"$tmp/err")
  echo "$out $(cat "$tmp/err")"
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# Each position runs ours and Stockfish PAIRS times after one warm-up run of
# each; the pairs take turns in which runs first, and the ratio is the median
# of the per-pair ratios, so the two runs of a pair see the same load.
# Start-up is outside both timings.
# 15 pairs: a median that one run slowed by the machine's load cannot move.
pairs=${PAIRS:-15}
goal=3
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
printf '%-12s %5s %14s %14s %9s %9s %7s %s\n' position depth ours stockfish ours_s sf_s ratio "goal <= $goal"
status=0
for entry in "${positions[@]}"; do
  IFS='|' read -r name fen depth <<<"$entry"
  ours_perft "$fen" "$depth" >/dev/null
  sf_perft "$fen" "$depth" >/dev/null
  ours_times=() sf_times=() ratios=()
  for ((i = 0; i < pairs; i++)); do
    if ((i % 2 == 0)); then
      read -r n_ours o < <(ours_perft "$fen" "$depth")
      read -r n_sf f < <(sf_perft "$fen" "$depth")
    else
      read -r n_sf f < <(sf_perft "$fen" "$depth")
      read -r n_ours o < <(ours_perft "$fen" "$depth")
    fi
    ours_times+=("$o") sf_times+=("$f") ratios+=("$(echo "$o / $f" | bc -l)")
  done
  ours_s=$(printf '%s\n' "${ours_times[@]}" | median)
  sf_s=$(printf '%s\n' "${sf_times[@]}" | median)
  ratio=$(printf '%s\n' "${ratios[@]}" | median)
  verdict=$(echo "$ratio <= $goal" | bc -l | sed 's/1/met/; s/0/missed/')
  printf '%-12s %5s %14s %14s %9.3f %9.3f %7.2f %s\n' "$name" "$depth" "$n_ours" "$n_sf" "$ours_s" "$sf_s" "$ratio" "$verdict"
  [ "$n_ours" = "$n_sf" ] || { echo "  node counts differ for $name" >&2; status=1; }
done
echo "ratio: median of $pairs paired runs (ours / stockfish), after a warm-up, start-up excluded from both"
exit $status
