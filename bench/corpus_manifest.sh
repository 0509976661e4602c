#!/usr/bin/env bash
# The public-domain manifest check over large manifests (20,000, 40,000 and
# 80,000 books): `decks public-domain build` reads and checks the manifest,
# then finds no book text and stops. Two executables run in alternating
# rounds (each round runs both, the order turning, so they share the
# machine's load); the report gives each one's median and the median of the
# per-round ratios. With one executable only its medians are given.
#
#   bench/corpus_manifest.sh path/to/kelpyard-a [path/to/kelpyard-b] [rounds]
set -euo pipefail
a=${1:?usage: corpus_manifest.sh kelpyard-a [kelpyard-b] [rounds]}
b=${2:-}
rounds=${3:-5}
[ -x "$a" ] || { echo "missing $a" >&2; exit 1; }
[ -z "$b" ] || [ -x "$b" ] || { echo "missing $b" >&2; exit 1; }
work=$(mktemp -d /tmp/ky-manifest-XXXXXX)
trap 'rm -rf "$work"' EXIT
export KELPYARD_DATA_DIR="$work/data" HOME="$work"
corpus="$work/corpus"
mkdir -p "$corpus/raw"

write_manifest() {
  awk -v n="$1" 'BEGIN {
    printf "{\n  \"schema_version\": 1,\n  \"corpus_id\": \"public_domain_books\",\n  \"books\": [\n"
    for (i = 0; i < n; i++) {
      printf "    {\"id\": \"book_%06d\", \"title\": \"Book %d\", \"author\": \"Author %d\", ", i, i, i
      printf "\"source_url\": \"https://example.org/%d.txt\", \"license\": \"Public domain\", ", i
      printf "\"license_url\": \"https://example.org/license\", \"local_text\": \"book-%06d.txt\"}%s\n", i, (i + 1 < n ? "," : "")
    }
    printf "  ]\n}\n"
  }' >"$corpus/manifest.json"
}

run_us() {
  local t0=$EPOCHREALTIME
  "$@" >/dev/null 2>&1 || true  # no book text: the build ends with an error after the check
  local t1=$EPOCHREALTIME
  echo $(( (${t1/./} - ${t0/./}) ))
}
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for n in 20000 40000 80000; do
  write_manifest "$n"
  # The check must pass, or the figures measure an early refusal.
  if "$a" decks public-domain build --corpus-dir "$corpus" 2>&1 | grep -q "manifest"; then
    echo "the manifest of $n books was refused" >&2; exit 1
  fi
  : >"$work/times"
  for ((i = 0; i < rounds; i++)); do
    ta=0; tb=0
    if ((i % 2 == 0)) || [ -z "$b" ]; then
      ta=$(run_us "$a" decks public-domain build --corpus-dir "$corpus")
      [ -z "$b" ] || tb=$(run_us "$b" decks public-domain build --corpus-dir "$corpus")
    else
      tb=$(run_us "$b" decks public-domain build --corpus-dir "$corpus")
      ta=$(run_us "$a" decks public-domain build --corpus-dir "$corpus")
    fi
    echo "$ta $tb" >>"$work/times"
  done
  ma=$(awk '{ print $1 / 1e6 }' "$work/times" | median)
  if [ -z "$b" ]; then
    printf '%6d books: %.3f s\n' "$n" "$ma"
  else
    mb=$(awk '{ print $2 / 1e6 }' "$work/times" | median)
    printf '%6d books: a %.3f s, b %.3f s, a / b %.1f (median of %d paired ratios)\n' "$n" "$ma" "$mb" \
      "$(awk '{ print $1 / $2 }' "$work/times" | median)" "$rounds"
  fi
done
