#!/usr/bin/env bash
# TCP throughput through the packet engine, side by side in one run on one two-namespace rig with
# wireguard-go as the server: the bare veth, wireguard-go as the client, and the engine (its
# runner on a TUN interface) as the client, each with one flow and with 8 flows. The last line
# is the engine's single-flow throughput as a multiple of wireguard-go's.
#
#   sudo bench/engine_throughput.sh [RUNNER] [SECONDS]
#
# RUNNER defaults to build/default/internal/tunnel/engine_runner. Needs root.
set -euo pipefail
cd "$(dirname "$0")/.."
runner=$(realpath "${1:-build/default/internal/tunnel/engine_runner}")
seconds=${2:-10}
. bench/lib/tunnel_rig.sh

tunnel_rig engb
iperf_servers

for streams in 1 8; do
  read -r bps _ nbytes < <(measure bare 192.168.88.2 5202 "" "$streams")
  report "bare veth x$streams" "$bps" 0 "$nbytes"
  [ "$streams" = 1 ] && bare_bps=$bps
done

start_client "bwc$$" wireguard-go -f
for streams in 1 8; do
  read -r bps cpu nbytes < <(measure wireguard-go 10.88.0.1 5201 "$client_pid" "$streams")
  report "wireguard-go x$streams" "$bps" "$cpu" "$nbytes"
  [ "$streams" = 1 ] && wg_bps=$bps
done
stop_client

engine_client
for streams in 1 8; do
  read -r bps cpu nbytes < <(measure engine 10.88.0.1 5201 "$client_pid" "$streams")
  report "engine x$streams" "$bps" "$cpu" "$nbytes"
  [ "$streams" = 1 ] && our_bps=$bps
done
stop_client

python3 -c '
import sys
ours, wg, bare = map(float, sys.argv[1:4])
print("engine / bare veth: %.3f" % (ours / bare))
print("engine / wireguard-go: %.2f" % (ours / wg))' "$our_bps" "$wg_bps" "$bare_bps"
