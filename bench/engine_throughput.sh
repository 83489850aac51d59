#!/usr/bin/env bash
# TCP throughput through the packet engine, side by side in one run on one two-namespace rig: the
# bare veth, then wireguard-go as the client and the engine (its runner on a TUN interface) as
# the client, each with one flow and with 8 flows, against wireguard-go as the server and again
# against our own device as the server; then one flow the other way (the server sends), with the
# client's writes into TUN devices per gigabyte beside its CPU. The last lines are the engine's
# single-flow throughput as a multiple of wireguard-go's for each server; the very last, for the
# faster server.
#
#   sudo bench/engine_throughput.sh [RUNNER] [SECONDS] [DEVICE_RUNNER]
#
# RUNNER defaults to build/default/helper/tunnel/testing/engine_runner, DEVICE_RUNNER (our device as
# the second server) to build/default/dataplane/awg/testing/lumitrove-awg-runner. Needs root and
# perf.
set -euo pipefail
cd "$(dirname "$0")/.."
runner=$(realpath "${1:-build/default/helper/tunnel/testing/engine_runner}")
seconds=${2:-10}
device_runner=$(realpath "${3:-build/default/dataplane/awg/testing/lumitrove-awg-runner}")
. bench/lib/tunnel_rig.sh

tunnel_rig engb
iperf_servers

for streams in 1 8; do
  read -r bps nbytes _ _ < <(measure bare 192.168.88.2 5202 "" "$streams")
  report "bare veth x$streams" "$bps" "$nbytes"
  [ "$streams" = 1 ] && bare_bps=$bps
done

# download LABEL: one flow from the server to the client ($client_pid) for $seconds, with the
# client's CPU and its writes into TUN devices (write and writev calls, perf stat) per gigabyte:
# how many packets out of the tunnel it still writes one at a time.
download() {
  local counts before after json
  counts=$(mktemp -p "$keydir")
  perf stat -x, -e syscalls:sys_enter_write,syscalls:sys_enter_writev -p "$client_pid" \
    -o "$counts" >/dev/null 2>&1 &
  local stat_pid=$!
  before=$(cpu_ticks "$client_pid")
  json=$(ip netns exec "$cli" iperf3 -c 10.88.0.1 -p 5201 -t "$seconds" -R -J)
  after=$(cpu_ticks "$client_pid")
  kill -INT "$stat_pid"
  wait "$stat_pid" || true
  python3 -c '
import json, sys
r = json.loads(sys.argv[2])["end"]["sum_received"]
gb = r["bytes"] / 1e9
writes = 0
for line in open(sys.argv[5]):
    fields = line.strip().split(",")
    if len(fields) > 2 and fields[0].isdigit():
        writes += int(fields[0])
print("%-30s %6.2f Gbit/s  client %5.2f s/GB  %8.0f writes/GB  load %s" % (
    sys.argv[1], r["bits_per_second"] / 1e9, int(sys.argv[3]) / float(sys.argv[4]) / gb,
    writes / gb, open("/proc/loadavg").read().split()[0]))' "$1" "$json" $((after - before)) \
    "$(getconf CLK_TCK)" "$counts"
  rm -f "$counts"
}

# clients SERVER: both clients through the tunnel to the server now running.
clients() {
  start_client "bwc$$" wireguard-go -f
  for streams in 1 8; do
    read -r bps nbytes cpu _ < <(measure wireguard-go 10.88.0.1 5201 "$client_pid" "$streams")
    report "wireguard-go x$streams" "$bps" "$nbytes" "$cpu"
    [ "$streams" = 1 ] && wg_bps[$1]=$bps
  done
  download "wireguard-go download"
  stop_client

  engine_client
  for streams in 1 8; do
    read -r bps nbytes cpu _ < <(measure engine 10.88.0.1 5201 "$client_pid" "$streams")
    report "engine x$streams" "$bps" "$nbytes" "$cpu"
    [ "$streams" = 1 ] && our_bps[$1]=$bps
  done
  download "engine download"
  stop_client
}

declare -A wg_bps our_bps
echo "server: wireguard-go"
clients wireguard-go
# A server that is itself the bottleneck caps both clients at one figure: our own device
# serves the same clients again.
start_server "$device_runner"
echo "server: our device"
clients device

python3 -c '
import sys
bare = float(sys.argv[1])
runs = {}
for server, ours, wg in zip(sys.argv[2::3], sys.argv[3::3], sys.argv[4::3]):
    runs[server] = (float(ours), float(wg))
    print("engine / bare veth, %s server: %.3f" % (server, float(ours) / bare))
for server, (ours, wg) in runs.items():
    print("engine / wireguard-go, %s server: %.2f" % (server, ours / wg))
# The faster server is the one that let the two clients carry more.
server, (ours, wg) = max(runs.items(), key=lambda r: sum(r[1]))
print("engine / wireguard-go, faster server (%s): %.2f" % (server, ours / wg))' "$bare_bps" \
  wireguard-go "${our_bps[wireguard-go]}" "${wg_bps[wireguard-go]}" \
  device "${our_bps[device]}" "${wg_bps[device]}"
