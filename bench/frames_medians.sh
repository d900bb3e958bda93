#!/usr/bin/env bash
# The medians over rounds of bench/frames_table.sh's lines (read on standard input), one line per
# cores, build, size and thread count:
#   cores build size threads rounds median_ms loop_median_ms cpu_ms cpu_loop_ms serial_median_ms
set -euo pipefail
sort -k2,2 -k3,3 -k4,4V -k5,5 | awk '
  function median(list,   n, a, i, j, t) {
    n = split(list, a, " ")
    for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j] + 0 < a[j - 1] + 0; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    if (n == 0 || a[1] == "-") return "-"
    return n % 2 ? a[(n + 1) / 2] : sprintf("%.4f", (a[n / 2] + a[n / 2 + 1]) / 2)
  }
  function flush() {
    if (key == "") return
    print key, rounds, median(m), median(l), median(c), median(cl), median(se)
  }
  { k = $2 " " $3 " " $4 " " $5
    if (k != key) { flush(); key = k; rounds = 0; m = l = c = cl = se = "" }
    rounds++; m = m " " $6; l = l " " $7; c = c " " $8; cl = cl " " $9; se = se " " ($10 == "" ? "-" : $10) }
  END { flush() }'
