# Shell side of the namespace rigs, for benchmark and demonstration scripts:
#   . tests/rigs/rig.sh
#   rig_netns ns cli             # $ns: a fresh namespace with loopback up, removed at exit
#   rig_link "$ns_a" veth0 "$ns_b" veth1
#   rig_spawn "$ns" iperf3 -s    # background process inside, killed at exit
#   rig_uplink hbc hbs           # $cli and $srv: the client's one uplink to a server
#   rig_awg_server "$ns" "$runner" awgs   # our device as an obfuscating tunnel server
# Everything made through these functions is removed when the script exits, also on failure.

rig_suffix="$$"
rig_namespaces=()
rig_pids=()

rig_cleanup() {
  local pid ns
  for pid in "${rig_pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  for ns in "${rig_namespaces[@]}"; do
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
    ip netns del "$ns" 2>/dev/null || true
  done
}
trap rig_cleanup EXIT

# rig_netns VAR TAG: a new namespace "TAG-PID-N", its name stored in VAR. (Not called in a
# command substitution: the list of what to remove at exit must stay in this shell.)
rig_netns() {
  local name="$2-$rig_suffix-${#rig_namespaces[@]}"
  ip netns add "$name" && ip -n "$name" link set lo up || return 1
  rig_namespaces+=("$name")
  printf -v "$1" '%s' "$name"
}

# rig_link NS_A IF_A NS_B IF_B: a veth pair between two namespaces, both ends up.
rig_link() {
  ip link add "$2" netns "$1" type veth peer name "$4" netns "$3" &&
    ip -n "$1" link set "$2" up && ip -n "$3" link set "$4" up
}

# rig_uplink CLI SRV: namespaces $cli and $srv (named after CLI and SRV), the client's only
# uplink 10.88.0.2/24 with its default route to the server's 10.88.0.1, and the tunnel check's
# fixed outside targets 1.1.1.1 and 9.9.9.9 on the server, reached through the tunnel.
rig_uplink() {
  rig_netns cli "$1" && rig_netns srv "$2" && rig_link "$cli" up0 "$srv" dn0 || return 1
  ip -n "$cli" addr add 10.88.0.2/24 dev up0 &&
    ip -n "$cli" route add default via 10.88.0.1 &&
    ip -n "$srv" addr add 10.88.0.1/24 dev dn0 &&
    ip -n "$srv" addr add 1.1.1.1/32 dev lo &&
    ip -n "$srv" addr add 9.9.9.9/32 dev lo
}

# rig_spawn NS COMMAND...: starts COMMAND inside NS in the background; killed at exit.
rig_spawn() {
  local ns="$1"
  shift
  ip netns exec "$ns" "$@" &
  rig_pids+=("$!")
}

# The junk packets, padding and header values rig_awg_server's device runs with, as the service
# hands them out (the protocol's second version pads every message type); a client of it sets
# the same.
rig_awg_obfuscation='jc=4\njmin=40\njmax=70\ns1=17\ns2=33\ns3=21\ns4=9\nh1=1011\nh2=2022\nh3=3033\nh4=4044\n'

# rig_awg_server NS RUNNER IFACE: the device runner as interface IFACE in NS (MTU 1380), once
# its control socket is up, with rig_awg_obfuscation. Keys, peers and addresses are the
# caller's. Fails, saying why, when it does not start or refuses them.
rig_awg_server() {
  local ns="$1" runner="$2" iface="$3"
  local socket="/run/wireguard/$iface.sock"
  rig_spawn "$ns" "$runner" "$iface" --mtu 1380
  for _ in $(seq 200); do [ -S "$socket" ] && break; sleep 0.05; done
  [ -S "$socket" ] || { echo "the tunnel server did not start" >&2; return 1; }
  printf "set=1\n${rig_awg_obfuscation}\n" | ip netns exec "$ns" python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
s.sendall(sys.stdin.buffer.read())
sys.exit(0 if b"errno=0" in s.recv(100) else 1)' "$socket" ||
    { echo "the tunnel server refused the obfuscation" >&2; return 1; }
}
