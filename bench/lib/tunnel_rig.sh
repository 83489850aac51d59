# shellcheck shell=bash
# Shared rig of the tunnel benchmarks: two namespaces joined by a veth, wireguard-go as the
# tunnel server, and the ways to start a client tunnel on the client side.
#
#   . bench/lib/tunnel_rig.sh
#   tunnel_rig TAG           # namespaces $cli and $srv, keys in $keydir, server up
#   start_server COMMAND...  # another server device in its place (wireguard-go -f at first)
#   tunnel_obfuscation=TEXT  # (our devices only) obfuscation keys the next devices start with
#   start_client NAME wireguard-go -f   # a client tunnel device; its pid in $client_pid
#   engine_client [ENGINE_FIELDS]       # or the engine's runner on a TUN interface
#   stop_client
#
#   client: bv0 192.168.88.1/24, tunnel 10.88.0.2
#   server: bv1 192.168.88.2/24, wireguard-go bws<pid> 10.88.0.1/24, port 51820
#
# Everything is removed when the script exits, also on failure. Needs root.

. tests/rigs/rig.sh

# tunnel_rig TAG: builds the rig; namespaces "TAGc-..." and "TAGs-...".
tunnel_rig() {
  rig_netns cli "${1}c"
  rig_netns srv "${1}s"
  rig_link "$cli" bv0 "$srv" bv1
  ip -n "$cli" addr add 192.168.88.1/24 dev bv0
  ip -n "$srv" addr add 192.168.88.2/24 dev bv1

  keydir=$(mktemp -d)
  trap tunnel_rig_cleanup EXIT
  (umask 077 && wg genkey >"$keydir/srv" && wg genkey >"$keydir/cli")
  srv_pub=$(wg pubkey <"$keydir/srv")
  cli_pub=$(wg pubkey <"$keydir/cli")

  start_server wireguard-go -f
}

# start_server COMMAND...: the tunnel server device made by COMMAND bws<pid>, in place of the
# one running (wireguard-go by default), with the same keys, addresses and port.
start_server() {
  local srv_if="bws$$"
  if [ -n "${server_pid:-}" ]; then
    kill "$server_pid"
    wait "$server_pid" 2>/dev/null || true
    while ip -n "$srv" link show "$srv_if" >/dev/null 2>&1; do sleep 0.05; done
    rm -f "/var/run/wireguard/$srv_if.sock"
  fi
  rig_spawn "$srv" sh -c "exec $* $srv_if >/dev/null 2>&1"
  server_pid=$!
  wait_socket "$srv_if"
  if [ -n "${tunnel_obfuscation:-}" ]; then uapi_set "$srv" "$srv_if" "$tunnel_obfuscation"; fi
  ip netns exec "$srv" wg set "$srv_if" private-key "$keydir/srv" listen-port 51820 \
    peer "$cli_pub" allowed-ips 10.88.0.2/32
  ip -n "$srv" addr add 10.88.0.1/24 dev "$srv_if"
  ip -n "$srv" link set "$srv_if" up
}

# A killed wireguard-go leaves its configuration socket behind, on the host's path.
tunnel_rig_cleanup() {
  {
    rig_cleanup
    wait
  } 2>/dev/null
  rm -rf "$keydir"
  rm -f /var/run/wireguard/b[wo][sc]$$.sock
}

wait_socket() {
  for _ in $(seq 100); do [ -S "/var/run/wireguard/$1.sock" ] && return 0; sleep 0.05; done
  echo "no configuration socket for $1" >&2
  return 1
}

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# iperf_servers: iperf3 in the server namespace, through the tunnel (10.88.0.1:5201) and on the
# bare veth (192.168.88.2:5202).
iperf_servers() {
  rig_spawn "$srv" sh -c 'exec iperf3 -s -B 10.88.0.1 >/dev/null 2>&1'
  rig_spawn "$srv" sh -c 'exec iperf3 -s -B 192.168.88.2 -p 5202 >/dev/null 2>&1'
  sleep 0.5
}

# measure LABEL TARGET PORT [PID [STREAMS [PID2]]]: iperf3 for $seconds from the client
# namespace; prints "bits_per_second bytes cpu_seconds cpu2_seconds", the CPU times being PID's
# and PID2's over the run (0 without them).
measure() {
  local pid="${4:-}" pid2="${6:-}" before=0 after=0 before2=0 after2=0 json
  [ -n "$pid" ] && before=$(cpu_ticks "$pid")
  [ -n "$pid2" ] && before2=$(cpu_ticks "$pid2")
  json=$(ip netns exec "$cli" iperf3 -c "$2" -p "$3" -t "$seconds" -P "${5:-1}" -J)
  [ -n "$pid" ] && after=$(cpu_ticks "$pid")
  [ -n "$pid2" ] && after2=$(cpu_ticks "$pid2")
  python3 -c '
import json, sys
r = json.loads(sys.argv[1])["end"]["sum_received"]
hz = float(sys.argv[6])
print(r["bits_per_second"], r["bytes"], (int(sys.argv[2]) - int(sys.argv[3])) / hz,
      (int(sys.argv[4]) - int(sys.argv[5])) / hz)' "$json" "$after" "$before" "$after2" "$before2" \
    "$(getconf CLK_TCK)"
}

# report LABEL BITS_PER_SECOND BYTES [CPU_SECONDS [CPU2_SECONDS]]: one line with the load
# average, the client's (and the server's) tunnel CPU per gigabyte where measured.
report() {
  python3 -c '
import sys
label, bps, nbytes = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
cpu = [float(c) for c in sys.argv[4:6]]
line = "%-30s %6.2f Gbit/s" % (label, bps / 1e9)
for side, c in zip(("client", "server"), cpu):
    if c > 0:
        line += "  %s %5.2f s/GB" % (side, c / (nbytes / 1e9))
print(line + "  load %s" % open("/proc/loadavg").read().split()[0])' "$@"
}

# uapi_set NS INTERFACE TEXT: applies a configuration text (lines with "\n" for line breaks) to
# the tunnel device INTERFACE in NS, as `wg` does for the keys it knows.
uapi_set() {
  printf "set=1\n${3}\n\n" | ip netns exec "$1" python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.connect("/var/run/wireguard/%s.sock" % sys.argv[1])
s.sendall(sys.stdin.buffer.read())
sys.exit(0 if b"errno=0" in s.recv(100) else 1)' "$2"
}

# start_client NAME COMMAND...: a client tunnel device made by COMMAND NAME, configured towards
# the server and answering pings; its pid in $client_pid.
start_client() {
  local name="$1"
  shift
  ip netns exec "$cli" "$@" "$name" >/dev/null 2>&1 &
  client_pid=$!
  rig_pids+=("$client_pid")
  wait_socket "$name"
  if [ -n "${tunnel_obfuscation:-}" ]; then uapi_set "$cli" "$name" "$tunnel_obfuscation"; fi
  ip netns exec "$cli" wg set "$name" private-key "$keydir/cli" \
    peer "$srv_pub" allowed-ips 10.88.0.0/24 endpoint 192.168.88.2:51820
  ip -n "$cli" addr add 10.88.0.2/24 dev "$name"
  ip -n "$cli" link set "$name" up
  ip netns exec "$cli" ping -c 2 -W 2 10.88.0.1 >/dev/null
}

# engine_client [ENGINE_FIELDS]: the engine's runner ($runner) on a new TUN interface
# bec<pid> routed to 10.88.0.0/24; ENGINE_FIELDS (',"Key":value...') join its engine
# configuration. Returns once the runner's probe passed; its pid in $client_pid.
engine_client() {
  local tun="bec$$" dir settings
  dir=$(mktemp -d -p "$keydir")
  ip -n "$cli" tuntap add dev "$tun" mode tun
  engine_tun=$tun
  ip -n "$cli" addr add 10.88.0.2/32 dev "$tun"
  ip -n "$cli" link set "$tun" mtu 1420 up
  ip -n "$cli" route add 10.88.0.0/24 dev "$tun"
  hex() { base64 -d | od -An -tx1 | tr -d ' \n'; }
  settings="private_key=$(hex <"$keydir/cli")\\npublic_key=$(echo "$srv_pub" | hex)"
  settings+="\\nendpoint=192.168.88.2:51820\\nallowed_ip=10.88.0.0/24\\n"
  # The probe targets lie outside the allowed IPs: it passes on the handshake, dialling nothing.
  cat >"$dir/engine.json" <<JSON
{"tun":"$tun","settings":"$settings","physical":{"name":"bv0","v4":true},
 "engine":{"Version":1,"MTU":1420,"Addresses":["10.88.0.2/32"],"TunnelDNS":["10.88.0.1"],
 "MappingPath":"$dir/site-map-v2.jsonl"${1:-}}}
JSON
  ip netns exec "$cli" "$runner" "$dir/engine.json" >"$dir/out" 2>&1 &
  client_pid=$!
  rig_pids+=("$client_pid")
  for _ in $(seq 100); do grep -q '^probe' "$dir/out" && break; sleep 0.1; done
  grep -q 'probe ok' "$dir/out" || { cat "$dir/out" >&2; return 1; }
}

# The engine's TUN interface is persistent: it goes too, and its route with it.
stop_client() {
  kill "$client_pid"
  wait "$client_pid" 2>/dev/null || true
  if [ -n "${engine_tun:-}" ]; then
    ip -n "$cli" link del "$engine_tun"
    engine_tun=
  fi
  sleep 0.3
}
