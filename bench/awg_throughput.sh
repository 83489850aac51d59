#!/usr/bin/env bash
# TCP throughput through the tunnel device, side by side in one run on one two-namespace rig:
# the bare veth; wireguard-go as the client of a wireguard-go server; our runner as the client
# of that server; and both ends ours (our runner as the server too). The two-ends pairs run one
# flow and eight. Reports CPU time of the client's tunnel process per gigabyte carried and, as
# the last lines, the ratios (as ranges over the rounds): ours against wireguard-go and the bare
# veth, eight flows against one. The load average is printed with each round, since a busy
# machine leaves the threads of both ends fewer cores than they could use. The resident memory
# of both ends is read after the eight flows.
#
#   sudo bench/awg_throughput.sh [RUNNER[,RUNNER...]] [SECONDS] [ROUNDS]
#
# RUNNER defaults to build/default/dataplane/awg/testing/lumitrove-awg-runner. Further runners
# (other builds, e.g. one step of a change each) are measured at both ends in the same rounds
# and get ratio lines of their own. Needs root.
set -euo pipefail
cd "$(dirname "$0")/.."
IFS=, read -r -a runners <<<"${1:-build/default/dataplane/awg/testing/lumitrove-awg-runner}"
for i in "${!runners[@]}"; do runners[i]=$(realpath "${runners[i]}"); done
runner=${runners[0]}
seconds=${2:-10}
rounds=${3:-1}
. bench/lib/tunnel_rig.sh
rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }

tunnel_rig awgb
iperf_servers

results=()
for round in $(seq "$rounds"); do
  echo "round $round, load average $(cut -d' ' -f1-3 /proc/loadavg)"
  start_server wireguard-go -f
  read -r bare_bps _ bare_bytes < <(measure bare 192.168.88.2 5202)
  report "bare veth" "$bare_bps" 0 "$bare_bytes"

  start_client "bwc$$" wireguard-go -f
  read -r wg_bps wg_cpu wg_bytes < <(measure wireguard-go 10.88.0.1 5201 "$client_pid")
  report "wireguard-go both ends" "$wg_bps" "$wg_cpu" "$wg_bytes"
  read -r wg8_bps wg8_cpu wg8_bytes < <(measure wireguard-go 10.88.0.1 5201 "$client_pid" 8)
  report "  8 flows" "$wg8_bps" "$wg8_cpu" "$wg8_bytes"
  stop_client

  start_client "boc$$" "$runner"
  read -r our_bps our_cpu our_bytes < <(measure ours 10.88.0.1 5201 "$client_pid")
  report "our client, wg server" "$our_bps" "$our_cpu" "$our_bytes"
  stop_client

  pairs=""
  for r in "${runners[@]}"; do
    start_server "$r"
    start_client "boc$$" "$r"
    if [ ${#runners[@]} -gt 1 ]; then echo "$r"; fi
    read -r both_bps both_cpu both_bytes < <(measure ours 10.88.0.1 5201 "$client_pid")
    report "ours both ends" "$both_bps" "$both_cpu" "$both_bytes"
    read -r both8_bps both8_cpu both8_bytes < <(measure ours 10.88.0.1 5201 "$client_pid" 8)
    report "  8 flows" "$both8_bps" "$both8_cpu" "$both8_bytes"
    echo "  resident memory: client $(rss_kib "$client_pid") KiB, server $(rss_kib "$server_pid") KiB"
    stop_client
    pairs+=",$both_bps,$both8_bps"
  done

  results+=("$our_bps,$wg_bps,$wg8_bps,$bare_bps$pairs")
done

python3 -c '
import sys
names = sys.argv[1].split(",")
rounds = [list(map(float, r.split(","))) for r in sys.argv[2:]]
def line(label, f):
    values = [f(r) for r in rounds]
    low, high = min(values), max(values)
    fmt = "%.3f" if high < 0.1 else "%.2f"
    text = fmt % low if low == high else (fmt + "-" + fmt) % (low, high)
    print("%s: %s" % (label, text))
# Per round: our client, wireguard-go 1 and 8 flows, the bare veth, then each pair 1 and 8 flows.
line("our client / wireguard-go client", lambda r: r[0] / r[1])
for i, name in enumerate(names):
    tag = "" if len(names) == 1 else " [%s]" % "/".join(name.split("/")[-2:])
    b, b8 = 4 + 2 * i, 5 + 2 * i
    line("ours both ends / wireguard-go both ends, 1 flow" + tag, lambda r: r[b] / r[1])
    line("ours both ends / wireguard-go both ends, 8 flows" + tag, lambda r: r[b8] / r[2])
    line("ours both ends, 8 flows / 1 flow" + tag, lambda r: r[b8] / r[b])
    line("ours both ends / bare veth" + tag, lambda r: r[b] / r[3])' "$(IFS=,; echo "${runners[*]}")" "${results[@]}"
