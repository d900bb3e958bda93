#!/usr/bin/env bash
# Soak: flies the demo headless for many ticks on the simulated clock and watches its resident
# memory. Prints the resident size after the first 1000 ticks and the largest one after them.
# Usage: bench/soak.sh [TICKS] [BUILD_DIR]     (defaults: 200000, build/default)
set -euo pipefail
cd "$(dirname "$0")/.."
ticks=${1:-200000}
build=${2:-build/default}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A flight that keeps turning, climbing and changing speed: one line per tick.
awk -v n="$ticks" 'BEGIN {
  for (i = 0; i < n; i++) {
    x = int(20000 * sin(i / 370.0)); y = int(12000 * sin(i / 530.0)); z = int(-30000 * (0.5 + 0.5 * sin(i / 910.0)));
    print x, y, z
  }
}' > "$work/flight.txt"

"$build/tools/morvath-frames" --ticks "$ticks" --sim-ms 10 --flight "$work/flight.txt" > "$work/out.txt" 2>&1 &
pid=$!
baseline=""; peak=0; start=$(date +%s.%N)
# The first thousand ticks take a few seconds; the baseline is the first sample after them.
while kill -0 "$pid" 2>/dev/null; do
  rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
  [[ -n $rss ]] || break
  now=$(date +%s.%N)
  if [[ -z $baseline ]]; then
    if awk -v s="$start" -v n="$now" 'BEGIN { exit !(n - s > 5) }'; then baseline=$rss; fi
  elif ((rss > peak)); then
    peak=$rss
  fi
  sleep 0.5
done
wait "$pid"
tail -1 "$work/out.txt"
echo "rss_after_warmup_kb ${baseline:-0} rss_peak_kb $peak growth_kb $(( ${peak:-0} - ${baseline:-0} ))"
