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
. tests/rigs/rig.sh

rig_netns cli engbc
rig_netns srv engbs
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

# measure LABEL TARGET PORT PID STREAMS: prints "bits_per_second cpu_seconds bytes".
measure() {
  local pid="${4:-}" before=0 after=0 json
  [ -n "$pid" ] && before=$(cpu_ticks "$pid")
  json=$(ip netns exec "$cli" iperf3 -c "$2" -p "$3" -t "$seconds" -P "${5:-1}" -J)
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

engine_client() {
  local tun="bec$$" dir
  dir=$(mktemp -d -p "$keydir")
  ip -n "$cli" tuntap add dev "$tun" mode tun
  ip -n "$cli" addr add 10.88.0.2/32 dev "$tun"
  ip -n "$cli" link set "$tun" mtu 1420 up
  ip -n "$cli" route add 10.88.0.0/24 dev "$tun"
  hex() { base64 -d <"$1" | od -An -tx1 | tr -d ' \n'; }
  local settings
  settings="private_key=$(hex "$keydir/cli")\\npublic_key=$(echo "$srv_pub" | base64 -d | od -An -tx1 | tr -d ' \n')\\nendpoint=192.168.88.2:51820\\nallowed_ip=10.88.0.0/24\\n"
  # The probe targets lie outside the allowed IPs: it passes on the handshake, dialling nothing.
  cat >"$dir/engine.json" <<JSON
{"tun":"$tun","settings":"$settings","physical":{"name":"bv0","v4":true},
 "engine":{"Version":1,"MTU":1420,"Addresses":["10.88.0.2/32"],"TunnelDNS":["10.88.0.1"],
 "MappingPath":"$dir/site-map-v2.jsonl"}}
JSON
  ip netns exec "$cli" "$runner" "$dir/engine.json" >"$dir/out" 2>&1 &
  client_pid=$!
  rig_pids+=("$client_pid")
  for _ in $(seq 100); do grep -q '^probe' "$dir/out" && break; sleep 0.1; done
  grep -q 'probe ok' "$dir/out" || { cat "$dir/out" >&2; return 1; }
}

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
