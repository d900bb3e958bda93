#!/usr/bin/env bash
# Full screen against windowed on Wayland, the same 640 x 480 32-bit picture: morvath-frames on
# the simulated 16 ms clock through a headless weston of its own (1920 x 1080 output, pixman or
# GL renderer), the two modes alternated round by round. One line per run:
#   round renderer mode median_ms loop_median_ms cpu_ms
# then, per renderer, the medians and the median of the rounds' full-screen / windowed ratios.
# The tick leaves the paint out; loop_median_ms has it, with Qt's own work on its buffers.
# Usage: bench/wayland_fullscreen.sh BUILD CORES ROUNDS TICKS [pixman|gl ...]
#   e.g. bench/wayland_fullscreen.sh build/default 1-7 10 600 pixman gl
set -uo pipefail
build=$1 cores=$2 rounds=$3 ticks=$4
shift 4
renderers=("$@")
((${#renderers[@]})) || renderers=(pixman gl)
frames=$build/tools/morvath-frames
runtime=$(mktemp -d)
chmod 700 "$runtime"
trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$runtime"' EXIT

run() {  # round renderer mode
  local setup=driver=0,mode=3,hardware=0 size=()
  if [[ $3 == fullscreen ]]; then setup+=,fullscreen=1; else setup+=,fullscreen=0; size=(--size 640x480); fi
  XDG_RUNTIME_DIR=$runtime WAYLAND_DISPLAY=bench-$2 taskset -c "$cores" "$frames" --platform wayland \
    --sim-ms 16 --ticks "$ticks" --setup "$setup" "${size[@]}" 2>/dev/null |
    awk -v r="$1" -v k="$2" -v m="$3" '/^ticks / { print r, k, m, $4, $10, $12 }'
}

lines=$(mktemp -p "$runtime")
for renderer in "${renderers[@]}"; do
  XDG_RUNTIME_DIR=$runtime weston --backend=headless-backend.so --use-"$renderer" --width=1920 --height=1080 \
    --socket=bench-"$renderer" --idle-time=0 >"$runtime/weston-$renderer.log" 2>&1 &
  weston=$!
  for _ in $(seq 50); do [[ -S $runtime/bench-$renderer ]] && break; sleep 0.1; done
  [[ -S $runtime/bench-$renderer ]] || { echo "weston ($renderer) did not start" >&2; cat "$runtime/weston-$renderer.log" >&2; exit 1; }
  for ((round = 1; round <= rounds; round++)); do
    if ((round % 2)); then order=(fullscreen windowed); else order=(windowed fullscreen); fi
    for mode in "${order[@]}"; do run "$round" "$renderer" "$mode"; done
  done | tee -a "$lines"
  kill "$weston" 2>/dev/null
  wait "$weston" 2>/dev/null
done

awk '
  function median(list,   n, a, i, j, t) {
    n = split(list, a, " ")
    for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j] + 0 < a[j - 1] + 0; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    return n % 2 ? a[(n + 1) / 2] : sprintf("%.4f", (a[n / 2] + a[n / 2 + 1]) / 2)
  }
  { v[$2, $1, $3] = $4; lp[$2, $1, $3] = $5; seen[$2] = 1
    if ($3 == "fullscreen") { ft[$2] = ft[$2] " " $4; fl[$2] = fl[$2] " " $5 } else { wt[$2] = wt[$2] " " $4; wl[$2] = wl[$2] " " $5 } }
  END {
    for (k in seen) {
      r = ""; rl = ""
      for (key in v) { split(key, p, SUBSEP); if (p[1] == k && p[3] == "fullscreen" && ((k, p[2], "windowed") in v)) {
        r = r " " v[key] / v[k, p[2], "windowed"]; rl = rl " " lp[key] / lp[k, p[2], "windowed"] } }
      printf "%s: tick full screen %s windowed %s, per round %s; loop full screen %s windowed %s, per round %s\n",
        k, median(ft[k]), median(wt[k]), median(r), median(fl[k]), median(wl[k]), median(rl)
    }
  }' "$lines"
