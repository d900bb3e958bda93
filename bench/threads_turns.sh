#!/usr/bin/env bash
# All threads against one in the same process: morvath-frames on the simulated 16 ms clock with
# --threads 1,all, the two counts taking turns of TURN ticks, so the host's spells of noise (longer
# than a turn, shorter than a run) reach both alike; which count starts alternates by round. Short
# turns (10) suit the sizes drawn straight, where no other thread takes part; from 1280 x 720 up
# a turn of all threads after one of one thread first wakes their cores, which needs longer turns
# (200). The
# same run with --threads 1,1 is the control: what two turns of one and the same count differ by.
# One line per round:
#   size round kind first_median_ms second_median_ms ratio
# (kind "all/1": all threads' tick over one thread's; "1/1": the control, second turn over first),
# then a summary per size and kind: the median ratio and its quartiles.
# The figures are the tick alone, painting the frame into the window left out.
# Usage: bench/threads_turns.sh BUILD CORES ROUNDS TICKS TURN [SIZE...]
#   e.g. bench/threads_turns.sh build/default 1-7 16 4000 10 320x240 640x494
set -uo pipefail
build=$1 cores=$2 rounds=$3 ticks=$4 turn=$5
shift 5
sizes=("$@")
((${#sizes[@]})) || sizes=(320x240 640x494)

medians() {  # size counts -> the median_ms of each timing line, in the order printed
  taskset -c "$cores" "$build/tools/morvath-frames" --ticks "$ticks" --sim-ms 16 --size "$1" --threads "$2" --turn "$turn" \
    2>/dev/null | awk '/^ticks / { for (i = 1; i < NF; i++) if ($i == "median_ms") printf "%s ", $(i + 1) }'
}

out=$(mktemp)
trap 'rm -f "$out"' EXIT
for size in "${sizes[@]}"; do
  for ((round = 1; round <= rounds; round++)); do
    if ((round % 2)); then counts=1,all; else counts=all,1; fi
    read -r a b <<<"$(medians "$size" "$counts")"
    [[ -n ${b:-} ]] || { echo "$size $round: no timing" >&2; continue; }
    # Lines come in the order the counts were given.
    if [[ $counts == 1,all ]]; then one=$a all=$b; else one=$b all=$a; fi
    awk -v s="$size" -v r="$round" -v o="$one" -v a="$all" 'BEGIN { printf "%s %d all/1 %s %s %.4f\n", s, r, o, a, a / o }' | tee -a "$out"
    read -r a b <<<"$(medians "$size" 1,1)"
    [[ -n ${b:-} ]] || continue
    awk -v s="$size" -v r="$round" -v x="$a" -v y="$b" 'BEGIN { printf "%s %d 1/1 %s %s %.4f\n", s, r, x, y, y / x }' | tee -a "$out"
  done
done

echo "# size kind rounds median_ratio q1 q3"
for size in "${sizes[@]}"; do
  for kind in all/1 1/1; do
    awk -v s="$size" -v k="$kind" '$1 == s && $3 == k { print $6 }' "$out" | sort -g |
      awk -v s="$size" -v k="$kind" '{ v[NR] = $1 }
        function at(p,  x, i) { x = 1 + p * (NR - 1); i = int(x); return v[i] + (x - i) * (v[i + 1] - v[i]) }
        END { if (NR) printf "%s %s %d %.4f %.4f %.4f\n", s, k, NR, at(0.5), at(0.25), at(0.75) }'
  done
done
