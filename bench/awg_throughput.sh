#!/usr/bin/env bash
# TCP throughput through the tunnel device, side by side on one two-namespace rig, the measures
# interleaved in rounds: the bare veth; wireguard-go at both ends; wireguard-go and our runner as
# the client of a wireguard-go server; and our runner at both ends, plain and with the
# obfuscation on (junk before each initiation, a random prefix on every message, a random header
# value from a range for every message), one flow and eight. The client sends. Every line has
# the load average and the CPU time of the tunnel processes per gigabyte carried (the client's,
# and the server's where it is ours); the resident memory of both ends is read after the eight
# flows. Each round also seals and opens packets on one core (awg_bench beside the first runner,
# the device's own session keys) and runs `openssl speed -evp chacha20-poly1305 -bytes 1420`
# (OpenSSL's cipher over one stream, no nonce or tag per record): the crypto floors under the
# device's CPU per gigabyte at that moment's load. The summary gives each figure's minimum,
# median and maximum over the rounds with the load averages it was measured under, then the
# ratios the same way: obfuscated against plain (throughput and the sender's CPU), eight flows
# against one, ours against wireguard-go and the bare veth, and our CPU per gigabyte and one
# flow's rate against the floors.
#
# "Our runner" is the device on a kernel TUN interface of its own and a plain UDP bind
# (dataplane/awg/testing), not the helper's packet path: the helper feeds the device through the
# packet engine (local TUN, the two stacks, the multiplexer) and sends on its bind to the
# physical interface, so these figures are the device's alone and never the helper's;
# bench/engine_throughput.sh measures through the engine, bench/helper.sh the installed helper.
#
#   sudo bench/awg_throughput.sh [RUNNER[,RUNNER...]] [SECONDS] [ROUNDS]
#
# RUNNER defaults to build/default/dataplane/awg/testing/lumitrove-awg-runner. Further runners
# (other builds, e.g. one step of a change each) are measured at both ends in the same rounds,
# under the names of their checkout and build tree. SECONDS defaults to 10, ROUNDS to 3.
# Needs root.
set -euo pipefail
cd "$(dirname "$0")/.."
IFS=, read -r -a runners <<<"${1:-build/default/dataplane/awg/testing/lumitrove-awg-runner}"
for i in "${!runners[@]}"; do runners[i]=$(realpath "${runners[i]}"); done
seconds=${2:-10}
rounds=${3:-3}
. bench/lib/tunnel_rig.sh
. bench/lib/figures.sh
rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }
# The tag of a runner in the figures' names: none when there is only one; the checkout and the
# build tree for a runner in a build tree (two checkouts' runners end in the same components),
# else its last two path components.
tag_of() {
  [ ${#runners[@]} -gt 1 ] || return 0
  echo " [$(echo "$1" | awk -F/ '{
    for (i = NF - 1; i > 1; i--) if ($i == "build") { print $(i - 1) "/" $(i + 1); exit }
    print $(NF - 1) "/" $NF }')]"
}

tunnel_rig awgb
iperf_servers
figures_start "$keydir"

# The obfuscation of the protocol's second version, as a subscription hands it out.
obfuscated='jc=4\njmin=40\njmax=70\ns1=17\ns2=33\ns3=21\ns4=9\nh1=100000-199999\nh2=200000-299999\nh3=300000-399999\nh4=400000-499999'

# record NAME BPS BYTES CLIENT_CPU SERVER_CPU: the report line and the figures.
record() {
  report "$@"
  figure "$1" Gbit/s "$(python3 -c "print($2 / 1e9)")"
  for side in client server; do
    local cpu=$4
    [ $side = server ] && cpu=$5
    if python3 -c "import sys; sys.exit(0 if $cpu > 0 else 1)"; then
      figure "$1" "$side s/GB" "$(python3 -c "print($cpu / ($3 / 1e9))")"
    fi
  done
}

floor_bench=$(dirname "$(dirname "${runners[0]}")")/awg_bench
# crypto_floor: CPU seconds per gigabyte of sealing and of opening full-size packets, now.
crypto_floor() {
  "$floor_bench" --benchmark_filter='BM_(Seal|Open)Packet' --benchmark_min_time=0.5 \
    --benchmark_format=json 2>/dev/null | python3 -c '
import json, sys
for b in json.load(sys.stdin)["benchmarks"]:
    print(b["name"], 1e9 / b["bytes_per_second"])'
}

# openssl_floor: CPU seconds per gigabyte of OpenSSL's ChaCha20-Poly1305 over 1,420-byte
# blocks of one stream on one core, now, and that rate in Gbit/s.
openssl_floor() {
  openssl speed -seconds 2 -evp chacha20-poly1305 -bytes 1420 2>/dev/null |
    awk '$1 == "ChaCha20-Poly1305" { k = $2 + 0; print 1e6 / k, k * 8 / 1e6 }'
}

for round in $(seq "$rounds"); do
  echo "round $round, load average $(cut -d' ' -f1-3 /proc/loadavg)"
  while read -r name floor; do
    printf '%-30s %5.2f s/GB  load %s\n' "crypto floor, ${name#BM_}" "$floor" \
      "$(cut -d' ' -f1 /proc/loadavg)"
    figure "crypto floor, ${name#BM_}" "s/GB" "$floor"
  done < <(crypto_floor)
  read -r floor floor_gbps < <(openssl_floor)
  printf '%-30s %5.2f s/GB  %5.2f Gbit/s  load %s\n' "crypto floor, openssl speed" "$floor" \
    "$floor_gbps" "$(cut -d' ' -f1 /proc/loadavg)"
  figure "crypto floor, openssl speed" "s/GB" "$floor"
  figure "crypto floor, openssl speed" "Gbit/s" "$floor_gbps"
  tunnel_obfuscation=
  start_server wireguard-go -f
  read -r bps bytes _ _ < <(measure bare 192.168.88.2 5202)
  record "bare veth" "$bps" "$bytes" 0 0

  start_client "bwc$$" wireguard-go -f
  read -r bps bytes cpu _ < <(measure wireguard-go 10.88.0.1 5201 "$client_pid")
  record "wireguard-go both ends" "$bps" "$bytes" "$cpu" 0
  read -r bps bytes cpu _ < <(measure wireguard-go 10.88.0.1 5201 "$client_pid" 8)
  record "wireguard-go both ends x8" "$bps" "$bytes" "$cpu" 0
  stop_client

  for r in "${runners[@]}"; do
    start_client "boc$$" "$r"
    read -r bps bytes cpu _ < <(measure ours 10.88.0.1 5201 "$client_pid")
    record "our client, wg server$(tag_of "$r")" "$bps" "$bytes" "$cpu" 0
    stop_client
  done

  for r in "${runners[@]}"; do
    for mode in plain obfuscated; do
      tunnel_obfuscation=
      [ "$mode" = obfuscated ] && tunnel_obfuscation=$obfuscated
      start_server "$r"
      start_client "boc$$" "$r"
      read -r bps bytes cpu cpu2 < <(measure ours 10.88.0.1 5201 "$client_pid" 1 "$server_pid")
      record "ours $mode$(tag_of "$r")" "$bps" "$bytes" "$cpu" "$cpu2"
      read -r bps bytes cpu cpu2 < <(measure ours 10.88.0.1 5201 "$client_pid" 8 "$server_pid")
      record "ours $mode x8$(tag_of "$r")" "$bps" "$bytes" "$cpu" "$cpu2"
      echo "  resident memory: client $(rss_kib "$client_pid") KiB, server $(rss_kib "$server_pid") KiB"
      stop_client
    done
  done
done

ratios=()
for r in "${runners[@]}"; do
  t=$(tag_of "$r")
  ratios+=(
    "obfuscated / plain, 1 flow$t|ours obfuscated$t|Gbit/s|ours plain$t|Gbit/s"
    "obfuscated / plain, 8 flows$t|ours obfuscated x8$t|Gbit/s|ours plain x8$t|Gbit/s"
    "obfuscated / plain, sender CPU per GB$t|ours obfuscated$t|client s/GB|ours plain$t|client s/GB"
    "ours, 8 flows / 1 flow$t|ours plain x8$t|Gbit/s|ours plain$t|Gbit/s"
    "ours / bare veth$t|ours plain$t|Gbit/s|bare veth|Gbit/s"
    "ours / wireguard-go, both ends$t|ours plain$t|Gbit/s|wireguard-go both ends|Gbit/s"
    "ours / wireguard-go, both ends, 8 flows$t|ours plain x8$t|Gbit/s|wireguard-go both ends x8|Gbit/s"
    "our client / wg client, wg server$t|our client, wg server$t|Gbit/s|wireguard-go both ends|Gbit/s"
    "our client, wg server / ours, client CPU$t|our client, wg server$t|client s/GB|ours plain$t|client s/GB"
    "ours, client CPU / seal floor$t|ours plain$t|client s/GB|crypto floor, SealPacket|s/GB"
    "ours, server CPU / open floor$t|ours plain$t|server s/GB|crypto floor, OpenPacket|s/GB"
    "ours, client CPU / openssl floor$t|ours plain$t|client s/GB|crypto floor, openssl speed|s/GB"
    "ours, server CPU / openssl floor$t|ours plain$t|server s/GB|crypto floor, openssl speed|s/GB"
    "ours, 1 flow / openssl floor's rate$t|ours plain$t|Gbit/s|crypto floor, openssl speed|Gbit/s"
  )
done
summarise "${ratios[@]}"
