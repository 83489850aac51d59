#!/usr/bin/env bash
# TCP throughput through the tunnel device, side by side in one run on one two-namespace rig
# with wireguard-go as the server: the bare veth, wireguard-go as the client, and our runner
# as the client. Reports CPU time of the client's tunnel process per gigabyte carried and, as
# the last line, our throughput as a multiple of wireguard-go's.
#
#   sudo bench/awg_throughput.sh [RUNNER] [SECONDS]
#
# RUNNER defaults to build/default/dataplane/awg/testing/lumitrove-awg-runner. Needs root.
set -euo pipefail
cd "$(dirname "$0")/.."
runner=$(realpath "${1:-build/default/dataplane/awg/testing/lumitrove-awg-runner}")
seconds=${2:-10}
. bench/lib/tunnel_rig.sh

tunnel_rig awgb
iperf_servers

read -r bare_bps _ bare_bytes < <(measure bare 192.168.88.2 5202)
report "bare veth" "$bare_bps" 0 "$bare_bytes"

start_client "bwc$$" wireguard-go -f
read -r wg_bps wg_cpu wg_bytes < <(measure wireguard-go 10.88.0.1 5201 "$client_pid")
report "wireguard-go client" "$wg_bps" "$wg_cpu" "$wg_bytes"
stop_client

start_client "boc$$" "$runner"
read -r our_bps our_cpu our_bytes < <(measure ours 10.88.0.1 5201 "$client_pid")
report "our client" "$our_bps" "$our_cpu" "$our_bytes"
stop_client

python3 -c '
import sys
ours, wg, bare = map(float, sys.argv[1:4])
print("ours / bare veth: %.3f" % (ours / bare))
print("ours / wireguard-go: %.2f" % (ours / wg))' "$our_bps" "$wg_bps" "$bare_bps"
