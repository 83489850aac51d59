#!/usr/bin/env bash
# New TCP connections per second and DNS queries per second, side by side in one run on one
# two-namespace rig with wireguard-go as the server: the bare veth, wireguard-go as the client,
# and the engine (its runner on a TUN interface) as the client.
#
# - connections: ab, one HTTP/1.0 request per connection (connect, request, answer, close) to
#   nginx in the server namespace, one at a time (x1) and 8 at once (x8);
# - DNS: dnsperf, A queries cycling over 100 names from one socket (x1) and from 8 (x8), each
#   with up to 16 queries outstanding, to the tunnel's DNS address (10.88.0.1). The engine answers them
#   itself: tunnel names through the tunnel's dnsmasq, direct names (listed as direct sites)
#   through the physical network's dnsmasq and then with a synthetic address. Without the engine
#   both kinds go to the tunnel's dnsmasq (the bare veth: to the physical network's one).
#
# Beside the client tunnel's CPU time per operation, its system calls and context switches per
# operation (perf stat over the whole process): on a guest where each costs microseconds, what
# an operation cannot do with fewer of them is its floor.
#
# Before its rates, the engine runner's resident memory idle, with one flow and with 256 flows.
# The measures are interleaved in rounds (ROUNDS, default 3), each line with the load average;
# the summary gives every figure's minimum, median and maximum over the rounds, then the
# engine's figures as multiples of wireguard-go's and its eight sockets or clients against one.
#
#   sudo [ROUNDS=N] bench/engine_rates.sh [RUNNER] [SECONDS] [OTHER_RUNNER...]
#
# RUNNER defaults to build/default/helper/tunnel/testing/engine_runner. Each OTHER_RUNNER (an
# earlier build, say) is measured after it in every round, under its file name, with its ratios.
# ENGINE_RATES_WHAT names the measures to take (default "connections tunnel direct"), to look at
# one of them without waiting for the others. With ENGINE_PERF_DIR set, perf records the engine
# runner's call stacks during each of its measures into that folder (LABEL-WHAT-xN.data), to see
# where a connection's or a query's time goes: perf report -i FILE --no-children. With
# ENGINE_SYSCALLS=1 a line of its commonest system calls per operation comes before every
# tunnel's line, to see which calls an operation still makes.
# Needs root, ab (apache2-utils), dnsperf, nginx and perf.
set -euo pipefail
cd "$(dirname "$0")/.."
runner=$(realpath "${1:-build/default/helper/tunnel/testing/engine_runner}")
seconds=${2:-10}
rounds=${ROUNDS:-3}
others=()
read -r -a measures <<<"${ENGINE_RATES_WHAT:-connections tunnel direct}"
# wanted WHAT: whether WHAT is one of the measures to take.
wanted() { [[ " ${measures[*]} " == *" $1 "* ]]; }
for other in "${@:3}"; do others+=("$(realpath "$other")"); done
. bench/lib/tunnel_rig.sh
. bench/lib/figures.sh

tunnel_rig engr
# Tens of thousands of short connections a run: room for their ports on both sides.
for ns in "$cli" "$srv"; do
  ip netns exec "$ns" sysctl -q -w net.ipv4.ip_local_port_range="1024 65000" \
    net.ipv4.tcp_tw_reuse=1
done

web=$(mktemp -d -p "$keydir")
cat >"$web/nginx.conf" <<CONF
worker_processes 2;
daemon off;
pid $web/nginx.pid;
error_log $web/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $web/body;
  proxy_temp_path $web/proxy;
  fastcgi_temp_path $web/fastcgi;
  uwsgi_temp_path $web/uwsgi;
  scgi_temp_path $web/scgi;
  server {
    listen 10.88.0.1:8080;
    listen 192.168.88.2:8080;
    location / { return 200 "ok\n"; }
  }
}
CONF
rig_spawn "$srv" nginx -e "$web/error.log" -p "$web" -c "$web/nginx.conf"

# dnsmasq LISTEN RECORDS...: answers every name below each listed domain from its records.
dnsmasq_on() {
  local listen="$1"
  shift
  rig_spawn "$srv" dnsmasq --keep-in-foreground --no-resolv --no-hosts --bind-interfaces \
    --conf-file=/dev/null --pid-file= --user=root --listen-address="$listen" "$@"
}
dnsmasq_on 10.88.0.1 --address=/tunnel-site.com/10.88.0.1 --address=/direct-site.com/192.168.88.2
dnsmasq_on 192.168.88.2 --address=/tunnel-site.com/10.88.0.1 \
  --address=/direct-site.com/192.168.88.2

for kind in tunnel direct; do
  for i in $(seq 100); do echo "n$i.$kind-site.com A"; done >"$keydir/$kind.queries"
done
figures_start "$keydir"

servers_listen() {
  ip netns exec "$srv" ss -lnt | grep -q '10.88.0.1:8080' &&
    ip netns exec "$srv" ss -lnu | grep -q '10.88.0.1:53' &&
    ip netns exec "$srv" ss -lnu | grep -q '192.168.88.2:53'
}
for _ in $(seq 100); do servers_listen && break; sleep 0.1; done
servers_listen || { echo "nginx or dnsmasq did not start" >&2; exit 1; }

# The calls ENGINE_SYSCALLS counts: all of them would take a descriptor per call and thread.
syscall_events=$(printf 'syscalls:sys_enter_%s,' read write readv writev recvmsg sendmsg \
  recvmmsg sendmmsg recvfrom sendto poll ppoll epoll_wait epoll_pwait epoll_ctl futex accept4 \
  connect socket close shutdown setsockopt getsockopt getsockname fcntl ioctl nanosleep \
  sched_yield eventfd2 mmap munmap madvise)
syscall_events=${syscall_events%,}

# with_cpu PID COMMAND...: runs COMMAND, whose output ends in "RATE FAILED", and adds PID's
# CPU microseconds, system calls and context switches per operation (0 without a PID).
# $profile names the perf file, if any.
with_cpu() {
  local pid="$1" before=0 after=0 rate failed counts calls perf_pid='' stat_pid='' calls_pid=''
  shift
  counts=$(mktemp -p "$keydir")
  calls=$(mktemp -p "$keydir")
  if [ -n "$pid" ] && [ -n "${profile:-}" ]; then
    perf record -q -F 499 --call-graph dwarf,8192 -p "$pid" -o "$profile" >/dev/null 2>&1 &
    perf_pid=$!
  fi
  if [ -n "$pid" ]; then
    perf stat -x, -e raw_syscalls:sys_enter,context-switches -p "$pid" -o "$counts" \
      >/dev/null 2>&1 &
    stat_pid=$!
    if [ -n "${ENGINE_SYSCALLS:-}" ]; then
      perf stat -x, -e "$syscall_events" -p "$pid" -o "$calls" >/dev/null 2>&1 &
      calls_pid=$!
    fi
    before=$(cpu_ticks "$pid")
  fi
  read -r rate failed < <("$@")
  [ -n "$pid" ] && after=$(cpu_ticks "$pid")
  for p in $perf_pid $stat_pid $calls_pid; do
    kill -INT "$p"
    wait "$p" || true
  done
  python3 -c 'import sys
rate, ticks, hz, seconds = (float(a) for a in [sys.argv[1]] + sys.argv[3:6])
operations = max(rate * seconds, 1)
count = {}
for line in open(sys.argv[6]):
    fields = line.strip().split(",")
    if len(fields) > 2 and fields[0].isdigit():
        count[fields[2]] = int(fields[0])
print(sys.argv[1], sys.argv[2], ticks / hz / operations * 1e6,
      count.get("raw_syscalls:sys_enter", 0) / operations,
      count.get("context-switches", 0) / operations)
calls = {}
for line in open(sys.argv[7]):
    fields = line.strip().split(",")
    if len(fields) > 2 and fields[0].isdigit() and int(fields[0]) > 0:
        calls[fields[2].replace("syscalls:sys_enter_", "")] = int(fields[0]) / operations
if calls:
    top = sorted(calls.items(), key=lambda c: -c[1])[:12]
    print("  per operation: " + ", ".join("%s %.1f" % c for c in top), file=sys.stderr)' \
    "$rate" "$failed" $((after - before)) "$(getconf CLK_TCK)" "$seconds" "$counts" "$calls"
  rm -f "$counts" "$calls"
}

# connections TARGET PARALLEL: new connections per second (each one request) and the failures.
connections() {
  ip netns exec "$cli" ab -q -r -s 10 -t "$seconds" -n 100000000 -c "$2" "http://$1:8080/" |
    awk '/^Requests per second:/ {rate = $4} /^Failed requests:/ {failed = $3}
         END {printf "%.0f %d\n", rate, failed}'
}

# queries SERVER KIND SOCKETS: DNS queries answered per second, each socket keeping up to 16
# queries outstanding, and the queries lost.
queries() {
  ip netns exec "$cli" dnsperf -s "$1" -d "$keydir/$2.queries" -l "$seconds" -c "$3" \
    -T $(($3 > 1 ? 2 : 1)) -q $(($3 * 16)) -t 2 |
    awk '/Queries lost:/ {lost = $3} /Queries per second:/ {rate = $4}
         END {printf "%.0f %d\n", rate, lost}'
}

# measure_path LABEL WEB DNS [PID]: one line per measure, the client tunnel's CPU time per
# operation where PID is given; keeps the figures for the summary.
measure_path() {
  local label="$1" pid="${4:-}" rate failed cpu calls switches profile=
  # profile_for WHAT N: the perf file of one of the engine's measures, when asked for.
  profile_for() {
    profile=
    [[ -n "${ENGINE_PERF_DIR:-}" && "$label" != "bare veth" && "$label" != wireguard-go ]] &&
      profile="$ENGINE_PERF_DIR/${label// /_}-$1-x$2-round$round.data"
    return 0
  }
  for parallel in 1 8; do
    wanted connections || break
    profile_for connections "$parallel"
    read -r rate failed cpu calls switches < <(with_cpu "$pid" connections "$2" "$parallel")
    figure "$label connections x$parallel" "per s" "$rate"
    printf '%-13s TCP connections/s x%d %7d  failed %-3d' "$label" "$parallel" "$rate" "$failed"
    if [ -n "$pid" ]; then
      printf '  client tunnel CPU %4.0f us, %4.0f system calls, %4.0f switches per connection' \
        "$cpu" "$calls" "$switches"
      figure "$label connections x$parallel" "us CPU" "$cpu"
      figure "$label connections x$parallel" "system calls" "$calls"
      figure "$label connections x$parallel" "switches" "$switches"
    fi
    echo "  load $(cut -d' ' -f1 /proc/loadavg)"
  done
  for kind in tunnel direct; do
    wanted "$kind" || continue
    for sockets in 1 8; do
      profile_for "$kind" "$sockets"
      read -r rate failed cpu calls switches < <(with_cpu "$pid" queries "$3" "$kind" "$sockets")
      figure "$label $kind x$sockets" "per s" "$rate"
      printf '%-13s DNS %s names/s x%d %7d  lost %-5d' "$label" "$kind" "$sockets" "$rate" \
        "$failed"
      if [ -n "$pid" ]; then
        printf '  client tunnel CPU %4.0f us, %4.1f system calls, %4.2f switches per query' \
          "$cpu" "$calls" "$switches"
        figure "$label $kind x$sockets" "us CPU" "$cpu"
        figure "$label $kind x$sockets" "system calls" "$calls"
        figure "$label $kind x$sockets" "switches" "$switches"
      fi
      echo "  load $(cut -d' ' -f1 /proc/loadavg)"
    done
  done
}

# resident_memory FLOWS: the runner's resident set while FLOWS TCP connections through it stay
# open (each has sent a request and read its answer's first bytes, so both sides are set up).
resident_memory() {
  local flows="$1" rss
  if [ "$flows" = 0 ]; then
    rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$client_pid/status")
  else
    rss=$(ip netns exec "$cli" python3 -c 'import socket, sys
conns = []
for _ in range(int(sys.argv[1])):
    c = socket.create_connection(("10.88.0.1", 8080), timeout=10)
    c.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
    c.recv(1)
    conns.append(c)
print(open("/proc/%s/status" % sys.argv[2]).read().split("VmRSS:")[1].split()[0])' \
      "$flows" "$client_pid")
  fi
  printf 'engine        resident memory with %3d flows %7d KiB  load %s\n' "$flows" "$rss" \
    "$(cut -d' ' -f1 /proc/loadavg)"
  figure "engine resident memory, $flows flows" KiB "$rss"
}

labels=(engine)
for other in "${others[@]}"; do labels+=("$(basename "$other")"); done
engine_fields=',"PhysicalDNS":["192.168.88.2"],"Domains":["direct-site.com"]'
main_runner=$runner
for round in $(seq "$rounds"); do
  echo "round $round, load average $(cut -d' ' -f1-3 /proc/loadavg)"
  measure_path "bare veth" 192.168.88.2 192.168.88.2

  start_client "bwc$$" wireguard-go -f
  measure_path wireguard-go 10.88.0.1 10.88.0.1 "$client_pid"
  stop_client

  runner=$main_runner
  engine_client "$engine_fields"
  for flows in 0 1 256; do resident_memory "$flows"; done
  stop_client
  # The rates on a runner of their own: the 256 flows' teardown would fall into the first.
  engine_client "$engine_fields"
  measure_path engine 10.88.0.1 10.88.0.1 "$client_pid"
  stop_client
  for i in "${!others[@]}"; do
    runner=${others[i]}
    engine_client "$engine_fields"
    measure_path "${labels[i + 1]}" 10.88.0.1 10.88.0.1 "$client_pid"
    stop_client
  done
done

ratios=()
for label in "${labels[@]}"; do
  for what in "${measures[@]}"; do
    for n in 1 8; do
      ratios+=("$label / wireguard-go, $what x$n|$label $what x$n|per s|wireguard-go $what x$n|per s")
    done
    ratios+=("$label, $what x8 / x1|$label $what x8|per s|$label $what x1|per s")
  done
done
summarise "${ratios[@]}"
