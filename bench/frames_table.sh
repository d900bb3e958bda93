#!/usr/bin/env bash
# The frame-time table: morvath-frames on the simulated 16 ms clock (the same recycling scene in
# every run), builds A and B alternated round by round, each at every size with all threads and
# with one, on the cores given; Mesa's llvmpipe as the hardware device in the same rounds (build B,
# LP_NUM_THREADS 1 and each count given). One line per run:
#   round cores build size threads median_ms loop_median_ms cpu_ms cpu_loop_ms serial_median_ms
# (cpu and serial figures only from builds that print them; "-" otherwise).
# Usage: bench/frames_table.sh BUILD_A BUILD_B CORES ROUNDS TICKS "LP_COUNTS" [SIZE...]
#   e.g. bench/frames_table.sh old/build/default build/default 1-7 5 600 "2 4 7" 320x240 1920x1080
set -uo pipefail
a=$1 b=$2 cores=$3 rounds=$4 ticks=$5 lp=$6
shift 6
sizes=("$@")
((${#sizes[@]})) || sizes=(320x240 640x494 1024x768 1920x1080 2560x1440 3840x2160)

run() {  # build label size threads [extra args...]
  local dir=$1 label=$2 size=$3 threads=$4
  shift 4
  local args=(--ticks "$ticks" --sim-ms 16 --size "$size")
  [[ $threads == all ]] || args+=(--threads "$threads")
  local line
  line=$(taskset -c "$cores" "$dir/tools/morvath-frames" "${args[@]}" "$@" 2>/dev/null | grep '^ticks ')
  awk -v r="$round" -v c="$cores" -v b="$label" -v s="$size" -v t="$threads" '
    { m = "-"; l = "-"; cpu = "-"; cl = "-"; se = "-"
      for (i = 1; i < NF; i++) {
        if ($i == "median_ms") m = $(i + 1); if ($i == "loop_median_ms") l = $(i + 1)
        if ($i == "cpu_ms") cpu = $(i + 1); if ($i == "cpu_loop_ms") cl = $(i + 1)
        if ($i == "serial_median_ms") se = $(i + 1) }
      print r, c, b, s, t, m, l, cpu, cl, se }' <<<"$line"
}

for ((round = 1; round <= rounds; round++)); do
  for size in "${sizes[@]}"; do
    # Alternate which build goes first, so neither always runs on a warmer machine.
    if ((round % 2)); then order=("$a:A" "$b:B"); else order=("$b:B" "$a:A"); fi
    # And which thread count: the host's noise comes in spells longer than a run.
    if ((round % 2)); then counts=(all 1); else counts=(1 all); fi
    for entry in "${order[@]}"; do
      for threads in "${counts[@]}"; do run "${entry%:*}" "${entry##*:}" "$size" "$threads"; done
    done
    for n in 1 $lp; do
      LP_NUM_THREADS=$n run "$b" "llvmpipe$n" "$size" all --accept-software-gl --setup hardware=1
    done
  done
done
