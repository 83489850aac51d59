#!/usr/bin/env bash
# TCP throughput through the tunnel device, side by side in one run on one two-namespace rig
# with wireguard-go as the server: the bare veth, wireguard-go as the client, and our runner
# as the client. Reports CPU time of the client's tunnel process per gigabyte carried and, as
# the last line, our throughput as a multiple of wireguard-go's.
#
#   sudo bench/awg_throughput.sh [RUNNER] [SECONDS]
#
# RUNNER defaults to build/default/platform/awg/tools/lumitrove-awg-runner. Needs root.
set -euo pipefail
cd "$(dirname "$0")/.."
runner=$(realpath "${1:-build/default/platform/awg/tools/lumitrove-awg-runner}")
seconds=${2:-10}
. tests/rigs/rig.sh

rig_netns cli awgbc
rig_netns srv awgbs
rig_link "$cli" bv0 "$srv" bv1
ip -n "$cli" addr add 192.168.88.1/24 dev bv0
ip -n "$srv" addr add 192.168.88.2/24 dev bv1

keydir=$(mktemp -d)
trap 'rig_cleanup; rm -rf "$keydir"' EXIT
wg genkey >"$keydir/srv"
wg genkey >"$keydir/cli"
srv_pub=$(wg pubkey <"$keydir/srv")
cli_pub=$(wg pubkey <"$keydir/cli")

wait_socket() {
  for _ in $(seq 100); do [ -S "/var/run/wireguard/$1.sock" ] && return 0; sleep 0.05; done
  echo "no configuration socket for $1" >&2
  return 1
}

# Server: wireguard-go, 10.88.0.1.
srv_if="bws$$"
rig_spawn "$srv" sh -c "exec wireguard-go -f $srv_if >/dev/null 2>&1"
wait_socket "$srv_if"
ip netns exec "$srv" wg set "$srv_if" private-key "$keydir/srv" listen-port 51820 \
  peer "$cli_pub" allowed-ips 10.88.0.2/32
ip -n "$srv" addr add 10.88.0.1/24 dev "$srv_if"
ip -n "$srv" link set "$srv_if" up
rig_spawn "$srv" sh -c 'exec iperf3 -s -B 10.88.0.1 >/dev/null 2>&1'
rig_spawn "$srv" sh -c 'exec iperf3 -s -B 192.168.88.2 -p 5202 >/dev/null 2>&1'
sleep 0.5

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# measure LABEL TARGET PORT [PID]: prints "bits_per_second cpu_seconds bytes".
measure() {
  local pid="${4:-}" before=0 after=0 json
  [ -n "$pid" ] && before=$(cpu_ticks "$pid")
  json=$(ip netns exec "$cli" iperf3 -c "$2" -p "$3" -t "$seconds" -J)
  [ -n "$pid" ] && after=$(cpu_ticks "$pid")
  python3 -c '
import json, sys
r = json.loads(sys.argv[1])["end"]["sum_received"]
ticks = (int(sys.argv[2]) - int(sys.argv[3])) / float(sys.argv[4])
print(r["bits_per_second"], ticks, r["bytes"])' "$json" "$after" "$before" "$(getconf CLK_TCK)"
}

# client_tunnel COMMAND...: starts a client tunnel interface and prints its pid.
start_client() {
  local name="$1"
  shift
  ip netns exec "$cli" "$@" "$name" >/dev/null 2>&1 &
  client_pid=$!
  rig_pids+=("$client_pid")
  wait_socket "$name"
  ip netns exec "$cli" wg set "$name" private-key "$keydir/cli" \
    peer "$srv_pub" allowed-ips 10.88.0.0/24 endpoint 192.168.88.2:51820
  ip -n "$cli" addr add 10.88.0.2/24 dev "$name"
  ip -n "$cli" link set "$name" up
  ip netns exec "$cli" ping -c 2 -W 2 10.88.0.1 >/dev/null
}

stop_client() {
  kill "$client_pid"
  wait "$client_pid" 2>/dev/null || true
  sleep 0.3
}

report() {
  python3 -c '
import sys
label, bps, cpu, nbytes = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
line = "%-22s %8.2f Gbit/s" % (label, bps / 1e9)
if cpu > 0:
    line += "   client tunnel CPU %.2f s per GB" % (cpu / (nbytes / 1e9))
print(line)' "$@"
}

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
