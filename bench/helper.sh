#!/usr/bin/env bash
# The installed helper itself: the package installed into a private system (as the demo
# installs it), the helper started as its unit starts it in a client network namespace, and a
# tunnel brought up through the installed broker, for a user of the group lumitrove, to our own
# device as the server (junk, prefixes and ranged header values on, as the demo's server). In
# rounds: the helper's resident memory with the tunnel up and idle and with 256 TCP flows of the
# user open through it, and the helper's CPU time per gigabyte the user's iperf3 sends through
# the tunnel with one flow and with eight, each figure with the load average. The summary gives
# each figure's minimum, median and maximum over the rounds.
#
#   sudo bench/helper.sh [--build-dir DIR] [SECONDS] [ROUNDS]
#
# --build-dir: package the programs of an existing build tree (else the default build's helper,
# broker, desktop host and assets are built, as the demo builds them). SECONDS per iperf3 run
# defaults to 10, ROUNDS to 3. Needs root, nginx and iperf3; everything it makes goes when it
# ends.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

if [ "${1:-}" = --in-private-system ]; then
  . tests/rigs/rig.sh
  . tests/rigs/private_system.sh
  . tests/rigs/user_session.sh
  . tests/rigs/broker_frames.sh
  . bench/lib/figures.sh
  trap '{ rig_cleanup; wait; } 2>/dev/null' EXIT
  say() { echo "helper bench: $*" >&2; }
  die() { say "$*"; exit 1; }

  # -- the private system: the package over overlays that vanish with the mount namespace
  rig_private_system "$work"
  rig_install_package "$work" "$deb" || die "dpkg -i failed"
  gid=$(getent group lumitrove | cut -d: -f3)
  # No systemd-resolved here: the tunnel's DNS settings are only recorded.
  printf '#!/bin/sh\necho "$*" >>%s/resolvectl.log\n' "$work" >/usr/local/bin/resolvectl
  chmod 0755 /usr/local/bin/resolvectl

  # -- the networks: the client's uplink 10.88.0.2 -> the server 10.88.0.1; inside the tunnel
  # the server is 10.99.0.1 and the tunnel check's fixed targets live there too
  rig_uplink hbc hbs || die "cannot make the networks"
  mkdir -p /run/systemd/resolve
  printf 'nameserver 10.88.0.1\n' >/run/systemd/resolve/resolv.conf

  # -- the server: our device, nginx (the tunnel check's targets and the flows' far side) and
  # iperf3
  runner=$build_dir/dataplane/awg/testing/lumitrove-awg-runner
  [ -x "$runner" ] || die "no $runner"
  rig_awg_server "$srv" "$runner" hbs0 || die "no tunnel server"
  (umask 077 && wg genkey >"$work/server.key" && wg genkey >"$work/client.key")
  # The server's public key, as the client's settings name it.
  wg pubkey <"$work/server.key" >"$work/server.pub.key"
  ip netns exec "$srv" wg set hbs0 private-key "$work/server.key" listen-port 51820 \
    peer "$(wg pubkey <"$work/client.key")" allowed-ips 10.99.0.2/32
  ip -n "$srv" addr add 10.99.0.1/24 dev hbs0
  ip -n "$srv" link set hbs0 up
  mkdir -p "$work/web"
  cat >"$work/web/nginx.conf" <<CONF
worker_processes 2;
daemon off;
pid $work/web/nginx.pid;
error_log $work/web/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_timeout 600;
  client_body_temp_path $work/web/body;
  proxy_temp_path $work/web/proxy;
  fastcgi_temp_path $work/web/fastcgi;
  uwsgi_temp_path $work/web/uwsgi;
  scgi_temp_path $work/web/scgi;
  server {
    listen 1.1.1.1:443;
    listen 9.9.9.9:443;
    listen 10.99.0.1:8080;
    location / { return 200 "ok\n"; }
  }
}
CONF
  rig_spawn "$srv" nginx -e "$work/web/error.log" -p "$work/web" -c "$work/web/nginx.conf"
  rig_spawn "$srv" sh -c 'exec iperf3 -s -B 10.99.0.1 >/dev/null 2>&1'

  # -- the helper, started as its unit starts it; the user's programs and the helper join the
  # client's network namespace with nsenter, which keeps the mount namespace that admission
  # compares
  exec_start=$(sed -n 's/^ExecStart=//p' /lib/systemd/system/lumitrove-helper.service)
  nsenter --net="/run/netns/$cli" -- env PATH="/usr/local/bin:$PATH" $exec_start \
    2>"$work/helper.log" &
  helper_pid=$!
  rig_pids+=("$helper_pid")
  for _ in $(seq 200); do grep -q "listening on" "$work/helper.log" && break; sleep 0.05; done
  grep -q "listening on" "$work/helper.log" || { cat "$work/helper.log" >&2; die "no helper"; }
  # The user: a home, session bus and keyring of the bench's own (the broker keeps the user's
  # state, site settings included, under a key in the keyring).
  uid=$((61000 + $$ % 4000))
  home=$work/home
  getent passwd "$uid" >/dev/null ||
    useradd --no-create-home --home-dir "$home" --uid "$uid" --user-group lumitrove-bench
  install -d -m 0700 -o "$uid" -g "$uid" "$home" "$home/run"
  as_user() {
    nsenter --net="/run/netns/$cli" -- setpriv --reuid="$uid" --regid="$uid" --groups="$gid" \
      env -i HOME="$home" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run" \
      PATH=/usr/bin:/bin DBUS_SESSION_BUS_ADDRESS="unix:path=$home/run/bus" "$@"
  }
  rig_user_session "$home" bench

  # -- the tunnel, through the installed broker
  connect=$(python3 -c '
import base64, json, sys
key = lambda path: base64.b64decode(open(path).read()).hex()
settings = "private_key=%s\n%sreplace_peers=true\npublic_key=%s\nallowed_ip=0.0.0.0/0\n" \
    "endpoint=10.88.0.1:51820\npersistent_keepalive_interval=25\n" % (
        key(sys.argv[1]), sys.argv[3].replace("\\n", "\n"), key(sys.argv[2]))
payload = {"settings": settings, "addresses": ["10.99.0.2/32"], "routes": ["0.0.0.0/0"],
           "dnsServers": ["10.99.0.1"], "mtu": 1380}
print(json.dumps({"id": 1, "channel": "lumitrove/vpn", "method": "connect",
                  "args": {"profileId": "bench", "profileName": "bench", "protocol": "awg",
                           "runtimeConfigPayload": json.dumps(payload)}}))' \
    "$work/client.key" "$work/server.pub.key" "$rig_awg_obfuscation")
  broker_open "$work" as_user /usr/lib/lumitrove/lumitrove-broker --stdio
  broker_send "$connect"
  reply=$(broker_reply 1 60) || { cat "$work/helper.log" >&2; die "no answer to connect"; }
  grep -q '"error":null\|"result":{' <<<"$reply" || die "connect refused: $reply"
  connected=0
  for n in $(seq 2 200); do
    broker_send "{\"id\":$n,\"channel\":\"lumitrove/vpn\",\"method\":\"status\"}"
    if broker_reply "$n" 10 | grep -q '"stage":"connected"'; then connected=1; break; fi
    sleep 0.3
  done
  [ "$connected" = 1 ] || { tail -n 20 "$work/helper.log" >&2; die "the tunnel did not come up"; }

  rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$helper_pid/status"; }
  # flows_rss N: the helper's resident memory while N TCP connections of the user through the
  # tunnel stay open (each has sent a request and read its answer, so both sides are set up).
  flows_rss() {
    as_user python3 -c 'import socket, sys
conns = []
for _ in range(int(sys.argv[1])):
    c = socket.create_connection(("10.99.0.1", 8080), timeout=10)
    c.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
    c.recv(1)
    conns.append(c)
print(open("/proc/%s/status" % sys.argv[2]).read().split("VmRSS:")[1].split()[0])' "$1" "$helper_pid"
  }
  cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
  # carry STREAMS: the user's iperf3 to the server for $seconds; prints "gbit_per_s s_per_gb".
  carry() {
    local before after json
    before=$(cpu_ticks "$helper_pid")
    json=$(as_user iperf3 -c 10.99.0.1 -t "$seconds" -P "$1" -J)
    after=$(cpu_ticks "$helper_pid")
    python3 -c '
import json, sys
r = json.loads(sys.argv[1])["end"]["sum_received"]
cpu = (int(sys.argv[2]) - int(sys.argv[3])) / float(sys.argv[4])
print(r["bits_per_second"] / 1e9, cpu / (r["bytes"] / 1e9))' "$json" "$after" "$before" \
      "$(getconf CLK_TCK)"
  }
  load() { cut -d' ' -f1 /proc/loadavg; }

  figures_start "$work"
  for round in $(seq "$rounds"); do
    echo "round $round, load average $(cut -d' ' -f1-3 /proc/loadavg)"
    rss=$(rss_kib)
    printf 'helper resident memory, tunnel up and idle %7d KiB  load %s\n' "$rss" "$(load)"
    figure "resident memory, tunnel idle" KiB "$rss"
    rss=$(flows_rss 256)
    printf 'helper resident memory, 256 flows open     %7d KiB  load %s\n' "$rss" "$(load)"
    figure "resident memory, 256 flows" KiB "$rss"
    for streams in 1 8; do
      read -r gbps cpu < <(carry "$streams")
      printf 'through the tunnel x%d  %6.2f Gbit/s  helper CPU %5.2f s/GB  load %s\n' \
        "$streams" "$gbps" "$cpu" "$(load)"
      figure "through the tunnel x$streams" Gbit/s "$gbps"
      figure "through the tunnel x$streams" "helper s/GB" "$cpu"
    done
  done
  summarise
  broker_send '{"id":999,"channel":"lumitrove/vpn","method":"disconnect"}'
  broker_reply 999 30 >/dev/null || true
  broker_close
  exit 0
fi

build_dir=
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build_dir=$(realpath "$2"); shift 2 ;;
    *) break ;;
  esac
done
seconds=${1:-10}
rounds=${2:-3}
[ "$(id -u)" -eq 0 ] || { echo "helper bench: run as root" >&2; exit 1; }
if [ -z "$build_dir" ]; then
  export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
  export CCACHE_BASEDIR=$root
  cmake --preset default >/dev/null
  targets=(lumitrove-helper lumitrove-broker lumitrove-desktop lumitrove_app_assets
           lumitrove-awg-runner)
  if cmake --build --preset default --target help | grep -q '^lumitrove-app:'; then
    targets+=(lumitrove-app)
  fi
  cmake --build --preset default -j "${JOBS:-4}" --target "${targets[@]}" >&2
  build_dir=$root/build/default
fi
work=$(mktemp -d /tmp/lumitrove-helper-bench.XXXXXX)
chmod 0755 "$work"
trap 'rm -rf "$work"' EXIT
deb=$(scripts/package --build-dir "$build_dir" --out "$work/package" --no-lint)
export work deb build_dir seconds rounds
unshare --mount --propagation private "$root/bench/helper.sh" --in-private-system
