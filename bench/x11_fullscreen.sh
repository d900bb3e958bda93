#!/usr/bin/env bash
# Full screen against windowed on X11, the same 640 x 480 32-bit picture: morvath-frames on the
# simulated 16 ms clock (or the real one with "real") through an Xvfb of its own (1920 x 1080)
# with openbox, the two modes alternated round by round. One line per run:
#   round mode median_ms loop_median_ms cpu_ms
# then the medians and the median of the rounds' full-screen / windowed ratios. The tick leaves
# the paint out; loop_median_ms has it. The server's copy of each frame into the screen runs
# beside the next tick, on the simulated clock once per tick; on the real clock full screen
# flips once per refresh.
# Usage: bench/x11_fullscreen.sh BUILD CORES ROUNDS TICKS [real]
set -uo pipefail
build=$1 cores=$2 rounds=$3 ticks=$4 clock=${5:-sim}
frames=$build/tools/morvath-frames
exec 3< <(exec Xvfb -displayfd 1 -nolisten tcp -screen 0 1920x1080x24 2>/dev/null)
xvfb=$!
read -r -t 20 number <&3 || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$number
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
trap 'kill $wm $xvfb 2>/dev/null; wait 2>/dev/null' EXIT
sleep 1
sim=(--sim-ms 16)
[[ $clock == real ]] && sim=()

run() {  # round mode
  local setup=driver=0,mode=3,hardware=0 size=()
  if [[ $2 == fullscreen ]]; then setup+=,fullscreen=1; else setup+=,fullscreen=0; size=(--size 640x480); fi
  taskset -c "$cores" "$frames" --platform xcb "${sim[@]}" --ticks "$ticks" --setup "$setup" "${size[@]}" 2>/dev/null |
    awk -v r="$1" -v m="$2" '/^ticks / { print r, m, $4, $10, $12 }'
}

lines=$(mktemp)
for ((round = 1; round <= rounds; round++)); do
  if ((round % 2)); then order=(fullscreen windowed); else order=(windowed fullscreen); fi
  for mode in "${order[@]}"; do run "$round" "$mode"; done
done | tee "$lines"

awk '
  function median(list,   n, a, i, j, t) {
    n = split(list, a, " ")
    for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j] + 0 < a[j - 1] + 0; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    return n % 2 ? a[(n + 1) / 2] : sprintf("%.4f", (a[n / 2] + a[n / 2 + 1]) / 2)
  }
  { v[$1, $2] = $3; lp[$1, $2] = $4; rounds[$1] = 1
    if ($2 == "fullscreen") { ft = ft " " $3; fl = fl " " $4 } else { wt = wt " " $3; wl = wl " " $4 } }
  END {
    for (r in rounds) if (((r, "fullscreen") in v) && ((r, "windowed") in v)) {
      rt = rt " " v[r, "fullscreen"] / v[r, "windowed"]; rl = rl " " lp[r, "fullscreen"] / lp[r, "windowed"] }
    printf "x11: tick full screen %s windowed %s, per round %s; loop full screen %s windowed %s, per round %s\n",
      median(ft), median(wt), median(rt), median(fl), median(wl), median(rl)
  }' "$lines"
rm -f "$lines"
