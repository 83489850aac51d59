#!/usr/bin/env bash
# How long the desktop host's main loop is held during the application's start, in the real
# host with the real application and the real broker: the host started as a user starts it,
# with a stored library of 50 locations, until the home tab lists them and three seconds more
# (the images arriving, the first status reads). Every stretch in which the main thread kept its
# GLib loop from polling for longer than a frame (16 ms) is listed with the processor time the
# thread used in it (bench/main_loop_stretches.cpp); on a busy machine the length grows with the
# wait for a core, the processor time much less. The stretch before the loop first polls is the
# host's own set-up (GTK and the window), before the application is loaded; it is shown apart.
#
#   bench/app_startup.sh [BUILD_DIR] [RUNS] [THEME...]
#
# BUILD_DIR defaults to build/default; RUNS to 3 per theme; the themes (stored names) to the
# default theme and a light material one. APP_STARTUP_OTHER_BUILDS names further build trees (an
# earlier commit's, say), each measured in the same run, its runs taking turns with this one's.
# Each run has its own Xvfb display, D-Bus session bus and gnome-keyring, as the window tests set
# them up; the library is stored beforehand through the broker's own request stream.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/default}")
runs=${2:-3}
shift $(($# < 2 ? $# : 2))
themes=("$@")
[ ${#themes[@]} -gt 0 ] || themes=(lumitrove lavenderCloud)
read -r -a others <<<"${APP_STARTUP_OTHER_BUILDS:-}"
cmake --build "$build" -j4 --target lumitrove-desktop lumitrove-broker lumitrove-app \
  lumitrove_app_assets main_loop_stretches >/dev/null
shim=$build/bench/main_loop_stretches.so

work=$(mktemp -d /tmp/lumitrove-app-startup.XXXXXX)
pids=()
cleanup() {
  {
    for pid in "${pids[@]}"; do kill -9 "$pid" || true; done
    wait || true
  } 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# make_host BUILD HOST: the host of a build tree as it is installed: the program, with the
# application, its assets and the broker beside it.
make_host() {
  mkdir -p "$2/lib" "$2/data"
  cp "$1/cmd/lumitrove-desktop/lumitrove-desktop" "$2/"
  ln -s "$1/cmd/lumitrove-desktop/lib/lumitrove-app.so" "$2/lib/"
  ln -s "$1/data/assets" "$2/data/assets"
  ln -s "$1/cmd/lumitrove-broker/lumitrove-broker" "$2/"
}
builds=("$build")
for other in "${others[@]}"; do builds+=("$(realpath "$other")"); done
for i in "${!builds[@]}"; do make_host "${builds[$i]}" "$work/host-$i"; done

# store_library BROKER THEME: a library of 50 subscription locations in ten countries, saved
# through a broker of its own (a request frame on its standard input, its answer awaited).
store_library() {
  python3 - "$1" "$2" <<'PY'
import json, socket, struct, subprocess, sys
broker, theme = sys.argv[1], sys.argv[2]
countries = ["FI", "DE", "NL", "SE", "EE", "CZ", "KZ", "BG", "US", "RU"]
profiles = [{
    "id": "awg2-%d" % i, "name": "%s | %d" % (countries[i % 10], i), "protocol": "awg2",
    "endpoint": "203.0.113.%d:51820" % (i + 1), "addresses": ["10.8.0.%d/32" % (i + 2)],
    "dnsServers": ["10.8.0.1"], "mtu": 1280,
    "settingsPayload": json.dumps({"settings": "private_key=%064x\n" % i}),
    "createdAt": "2025-01-01T00:00:00.000000Z", "source": "subscription",
    "remoteProfileId": str(i), "revision": 1, "countryCode": countries[i % 10], "telemetry": None}
    for i in range(50)]
library = {"format": "lumitrove-client-library", "version": 2, "selectedProfileId": "awg2-0",
           "profiles": profiles, "awg2Session": None, "accentTheme": theme}
ours_in, theirs_in = socket.socketpair()
ours_out, theirs_out = socket.socketpair()
broker = subprocess.Popen([broker, "--stdio"], stdin=theirs_in, stdout=theirs_out,
                          stderr=subprocess.DEVNULL)
theirs_in.close()
theirs_out.close()
request = json.dumps({"args": json.dumps(library), "channel": "lumitrove/session", "id": 1,
                      "method": "save"}).encode()
ours_in.sendall(struct.pack("<I", len(request)) + request)
ours_out.settimeout(60)
reply = b""
while len(reply) < 4 or len(reply) < 4 + struct.unpack("<I", reply[:4])[0]:
    chunk = ours_out.recv(65536)
    if not chunk:
        sys.exit("the broker ended without answering")
    reply += chunk
answer = json.loads(reply[4:])
if "error" in answer and answer["error"]:
    sys.exit("the broker refused the library: %s" % answer["error"])
ours_in.close()
broker.wait(timeout=30)
PY
}

# one_run HOST THEME OUT: starts the host in a fresh session and writes its stretches to OUT;
# prints how long the home tab took to list the locations.
one_run() {
  local host=$1 theme=$2 out=$3 run=$work/run
  rm -rf "$run"
  mkdir -p "$run/home" "$run/data" "$run/config" "$run/cache"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$run/display" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 200); do [ -s "$run/display" ] && break; sleep 0.05; done
  local bus
  bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
  pids+=("$(sed -n 2p <<<"$bus")")
  (
    export DISPLAY=:$(cat "$run/display") DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus")
    export HOME=$run/home XDG_DATA_HOME=$run/data XDG_CONFIG_HOME=$run/config
    export XDG_CACHE_HOME=$run/cache XDG_RUNTIME_DIR=$run GDK_BACKEND=x11 NO_AT_BRIDGE=1
    export GTK_USE_PORTAL=0
    printf %s lumitrove-bench | gnome-keyring-daemon --foreground --unlock \
      --components=secrets >/dev/null 2>&1 &
    local keyring=$!
    for _ in $(seq 200); do
      dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
        grep -q 'boolean true' && break
      sleep 0.05
    done
    store_library "$host/lumitrove-broker" "$theme"
    STRETCHES_PROGRAM=lumitrove-desktop STRETCHES_LOG=$out \
      LD_PRELOAD=$shim \
      LUMITROVE_UI_LAYOUT_REPORT=$run/layout "$host/lumitrove-desktop" >/dev/null 2>&1 &
    local desktop=$! start shown=""
    start=$(date +%s%N)
    while [ $(($(date +%s%N) - start)) -lt 60000000000 ]; do
      if grep -q 'subscription-location:awg2-0' "$run/layout" 2>/dev/null; then
        shown="home listed after $((($(date +%s%N) - start) / 1000000)) ms"
        break
      fi
      if grep -q 'import-link-field' "$run/layout" 2>/dev/null; then
        shown="the import screen: the stored library was not read"
        break
      fi
      sleep 0.1
    done
    echo "${shown:-nothing shown within 60 s}"
    sleep 3
    kill -9 "$desktop" "$keyring" 2>/dev/null
    wait "$desktop" "$keyring" 2>/dev/null || true
  )
  {
    kill -9 "${pids[@]}" || true
    wait || true
  } 2>/dev/null
  pids=()
}

for theme in "${themes[@]}"; do
  declare -A longest=()
  for run in $(seq "$runs"); do
    for i in "${!builds[@]}"; do
      echo "theme $theme, run $run, ${builds[$i]}, load average: $(cut -d' ' -f1-3 /proc/loadavg)"
      out=$work/stretches-$theme-$run-$i
      one_run "$work/host-$i" "$theme" "$out"
      awk 'NR == 1 { printf "  %-28s %8.0f ms, %6.0f ms of processor\n", "host set-up before the loop", $2, $3; next }
           { printf "  stretch at %6.0f ms          %8.0f ms, %6.0f ms of processor\n", $1, $2, $3 }' "$out"
      longest[$i]+=" [$(awk 'NR > 1 && $2 > m { m = $2; c = $3 } END { printf "%.0f, %.0f", m, c }' "$out")]"
    done
  done
  for i in "${!builds[@]}"; do
    echo "$theme, ${builds[$i]}: longest stretch of each run (ms, ms of processor):${longest[$i]}"
  done
  unset longest
done
