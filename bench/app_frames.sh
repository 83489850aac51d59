#!/usr/bin/env bash
# The application's first frame, frame times and resident memory in the default theme and the
# six material themes, headless through the toolkit (bench/app_frames_bench.cpp says what each
# figure measures). The themes run in interleaved rounds, so that each material theme is judged
# against the default theme of its own round, under the same load; every run prints the load
# average beside it, and the summary gives min / median / max over the rounds.
#
#   bench/app_frames.sh [--no-build] [--binary PATH] [--rounds N] [--frames N] [BUILD_DIR]
#
# BUILD_DIR defaults to build/default (configured with tests and benchmarks); its bench is built
# first unless --no-build is given or --binary names a prebuilt one. Goals: a material theme's
# first frame within 1.5 times the default theme's of the same round, every first frame under
# 300 ms on a quiet machine (the quietest run is the one judged), under 60 MB resident, frame
# p95 under 8 ms. On a busy machine the CPU time to the first frame is the steadier figure.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/default
binary=
rounds=3
frames=600
do_build=1
while [ $# -gt 0 ]; do
  case $1 in
    --no-build) do_build=0 ;;
    --binary) binary=$2; do_build=0; shift ;;
    --rounds) rounds=$2; shift ;;
    --frames) frames=$2; shift ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) build=$1 ;;
  esac
  shift
done
binary=${binary:-$build/bench/app_frames_bench}
[ $do_build = 0 ] || cmake --build "$build" -j4 --target app_frames_bench >/dev/null
[ -x "$binary" ] || { echo "no bench at $binary" >&2; exit 1; }

themes=(lumitrove lavenderCloud roseSatin crystalCloud natureGlass paperSketch saddleLeather)
results=$(mktemp)
trap 'rm -f "$results"' EXIT
for round in $(seq "$rounds"); do
  for theme in "${themes[@]}"; do
    load=$(cut -d' ' -f1 /proc/loadavg)
    line=$("$binary" "$frames" "$theme" | grep '^result ')
    echo "round $round load $load $line" >>"$results"
    echo "round $round  load $load  ${line#result }"
  done
done

awk -v default_theme="${themes[0]}" '
  function field(name,   i, kv) {
    for (i = 1; i <= NF; ++i) { split($i, kv, "="); if (kv[1] == name) return kv[2] }
    return ""
  }
  function sort(a, n,   i, j, t) {
    for (i = 2; i <= n; ++i) for (j = i; j > 1 && a[j - 1] > a[j]; --j) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
  }
  # "min / median / max" of the n values of list name k.
  function spread(values, k, n, format,   a, i) {
    for (i = 1; i <= n; ++i) a[i] = values[k, i]
    sort(a, n)
    return sprintf(format " / " format " / " format, a[1], a[int((n + 1) / 2)], a[n])
  }
  function median(values, k, n,   a, i) {
    for (i = 1; i <= n; ++i) a[i] = values[k, i]
    sort(a, n)
    return a[int((n + 1) / 2)]
  }
  {
    round = $2; load[round, field("theme")] = $4
    theme = field("theme"); n[theme]++
    if (!(theme in seen)) { seen[theme] = 1; order[++themes] = theme }
    first[theme, n[theme]] = field("first_ms"); cpu[theme, n[theme]] = field("first_cpu_ms")
    ring[theme, n[theme]] = field("ring_p95_ms"); scroll[theme, n[theme]] = field("scroll_p95_ms")
    rss[theme, n[theme]] = field("rss_mb"); full[theme, n[theme]] = field("full_decodes")
    first_of[round, theme] = field("first_ms"); cpu_of[round, theme] = field("first_cpu_ms")
    loads[theme, n[theme]] = $4
    if (!quiet[theme] || $4 + 0 < quiet_load[theme] + 0) { quiet[theme] = field("first_ms"); quiet_load[theme] = $4 }
    rounds = round
  }
  END {
    printf "\n%-14s %-24s %-24s %-20s %-17s %-10s %-10s %s\n", "theme", "first frame ms", "CPU to first frame ms",
           "ratio to default", "load", "RSS MB max", "p95 ms max", "full decodes"
    for (t = 1; t <= themes; ++t) {
      theme = order[t]; m = n[theme]
      for (r = 1; r <= rounds; ++r) {
        ratio[theme, r] = first_of[r, theme] / first_of[r, default_theme]
        cpu_ratio[theme, r] = cpu_of[r, theme] / cpu_of[r, default_theme]
      }
      worst_rss = 0; worst_p95 = 0; fulls = 0
      for (i = 1; i <= m; ++i) {
        if (rss[theme, i] > worst_rss) worst_rss = rss[theme, i]
        if (ring[theme, i] > worst_p95) worst_p95 = ring[theme, i]
        if (scroll[theme, i] > worst_p95) worst_p95 = scroll[theme, i]
        if (full[theme, i] > fulls) fulls = full[theme, i]
      }
      printf "%-14s %-24s %-24s %-20s %-17s %-10.1f %-10.2f %d\n", theme, spread(first, theme, m, "%.0f"),
             spread(cpu, theme, m, "%.0f"), theme == default_theme ? "-" : spread(ratio, theme, rounds, "%.2f"),
             spread(loads, theme, m, "%.1f"), worst_rss, worst_p95, fulls
      verdict_ratio[theme] = median(ratio, theme, rounds) <= 1.5
      verdict_cpu_ratio[theme] = median(cpu_ratio, theme, rounds) <= 1.5
      verdict_quiet[theme] = quiet[theme] < 300
      verdict_rss[theme] = worst_rss < 60
      p95_ring = median(ring, theme, m); p95_scroll = median(scroll, theme, m)
      verdict_p95[theme] = p95_ring < 8 && p95_scroll < 8
    }
    printf "\n%-14s %-22s %-22s %-26s %-12s %s\n", "theme", "ratio <= 1.5 (median)", "CPU ratio <= 1.5",
           "< 300 ms (quietest run)", "RSS < 60 MB", "p95 < 8 ms (median)"
    for (t = 1; t <= themes; ++t) {
      theme = order[t]
      printf "%-14s %-22s %-22s %-26s %-12s %s\n", theme,
             theme == default_theme ? "-" : (verdict_ratio[theme] ? "met" : "MISSED"),
             theme == default_theme ? "-" : (verdict_cpu_ratio[theme] ? "met" : "MISSED"),
             sprintf("%s (%.0f ms, load %s)", verdict_quiet[theme] ? "met" : "MISSED", quiet[theme], quiet_load[theme]),
             verdict_rss[theme] ? "met" : "MISSED", verdict_p95[theme] ? "met" : "MISSED"
    }
  }' "$results"
