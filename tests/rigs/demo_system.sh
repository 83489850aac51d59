# The demo's private system, sourced by scripts/demo inside a private mount namespace of its
# own (as root, from the repository root) with work, deb, headless, check_all, user, xauthority
# and build_dir set.
# Everything it starts is stopped, and every namespace removed, when it exits, also on Ctrl-C.
set -euo pipefail
. tests/rigs/rig.sh
. tests/rigs/private_system.sh
. tests/rigs/user_session.sh

say() { echo "demo: $*" >&2; }
display_number=
# Xvfb is killed with the rest and cannot remove its socket and lock in the host's /tmp.
demo_cleanup() {
  { rig_cleanup; wait; } 2>/dev/null
  if [ -n "$display_number" ]; then
    rm -f "/tmp/.X11-unix/X$display_number" "/tmp/.X$display_number-lock"
  fi
}
trap demo_cleanup EXIT
trap 'exit 130' INT TERM
die() { say "$*"; exit 1; }

# -- the private system: the package installed over overlays that vanish with the namespace
rig_private_system "$work"
rig_install_package "$work" "$deb" || die "dpkg -i failed"
gid=$(getent group lumitrove | cut -d: -f3)
# No systemd-resolved runs here: the tunnel's DNS settings are recorded and applied as the
# resolver would apply them: while the tunnel's link has servers, every name is asked of them;
# once they are reverted, the uplink's server again.
cat >/usr/local/bin/resolvectl <<EOF
#!/bin/sh
echo "\$*" >>"$work/resolvectl.log"
case "\$1" in
  dns) shift 2; [ \$# -eq 0 ] || printf 'nameserver %s\\n' "\$@" >/etc/resolv.conf ;;
  revert) printf 'nameserver 10.88.0.1\\n' >/etc/resolv.conf ;;
esac
EOF
chmod 0755 /usr/local/bin/resolvectl

# -- the networks: client uplink 10.88.0.2 -> server 10.88.0.1, with the tunnel check's targets
rig_uplink lt-cli lt-srv || die "cannot make the networks"
# The site the user sends past the tunnel: also on the server, so that both ways reach it.
site=direct.lumitrove.test
site_address=203.0.113.7
ip -n "$srv" addr add "$site_address/32" dev lo
ip netns exec "$srv" sysctl -qw net.ipv4.ip_forward=1

host=service.lumitrove.test
code_prefix=tdact_
code=${code_prefix}DemoDemoDemoDemoDemoDemoDemoDemoDemoDemo_-0
printf 'nameserver 10.88.0.1\n' >/etc/resolv.conf
# The resolver's own list of the uplink's servers, where the helper looks for them first.
mkdir -p /run/systemd/resolve
cp /etc/resolv.conf /run/systemd/resolve/resolv.conf

# -- the AmneziaWG server: our own device, junk packets, padding and header obfuscation on
runner=$(find "$build_dir" -name lumitrove-awg-runner -type f -perm -u+x | head -n1)
[ -n "$runner" ] || die "lumitrove-awg-runner is not built"
rig_awg_server "$srv" "$runner" awgs || die "no tunnel server"
umask 077
wg genkey >"$work/server.key"
server_public=$(wg pubkey <"$work/server.key")
ip netns exec "$srv" wg set awgs private-key "$work/server.key" listen-port 51820
ip -n "$srv" addr add 10.99.0.1/24 dev awgs
ip -n "$srv" link set awgs up

# -- the subscription: three locations, one client key each
locations=("de:Германия, Франкфурт" "nl:Нидерланды, Амстердам" "fi:Финляндия, Хельсинки")
profiles=
n=0
for location in "${locations[@]}"; do
  n=$((n + 1))
  key=$(wg genkey)
  ip netns exec "$srv" wg set awgs peer "$(printf %s "$key" | wg pubkey)" \
    allowed-ips "10.99.0.$((n + 1))/32"
  config="[Interface]
PrivateKey = $key
Address = 10.99.0.$((n + 1))/32
DNS = 10.99.0.1
Jc = 4
Jmin = 40
Jmax = 70
S1 = 17
S2 = 33
S3 = 21
S4 = 9
H1 = 1011
H2 = 2022
H3 = 3033
H4 = 4044

[Peer]
PublicKey = $server_public
Endpoint = 10.88.0.1:51820
AllowedIPs = 0.0.0.0/0, ::/0
PersistentKeepalive = 25"
  profiles+=$(python3 -c 'import json, sys
print(json.dumps({"id": "demo-" + sys.argv[1], "name": sys.argv[3], "config": sys.argv[4],
                  "country_code": sys.argv[2], "revision": 1}, ensure_ascii=False))' \
    "$n" "${location%%:*}" "${location#*:}" "$config"),
done
umask 022
expires=$(date -u -d '+30 days' +%Y-%m-%dT%H:%M:%SZ)
cat >"$work/service.json" <<EOF
{"routes": {
  "POST /api/awg2/activate": [{"status": 200, "json": {"success": true,
    "device_token": "tdtok_DemoDeviceTokenDemoDeviceTokenDemoDeviceTok", "owner_email": "demo@lumitrove.test",
    "device": {"id": "demo-device", "subscription_id": "demo-subscription",
               "status": "active", "expires_at": "$expires"}}}],
  "GET /api/awg2/manifest": [{"status": 200, "json": {"success": true,
    "owner_email": "demo@lumitrove.test", "catalog_count": ${#locations[@]},
    "subscription": {"status": "active", "expires_at": "$expires"},
    "profiles": [${profiles%,}]}}]
}}
EOF

# -- the service stand-in, its name server, and the tunnel's name server. The networks have no
# IPv6: AAAA questions get an empty answer. Without an upstream they would be refused, and a
# refusal fails the lookup for the service's client and for the helper's direct dial alike.
# --filter-AAAA only empties answers: an AAAA question for a name that only --address gives
# would still go to the missing upstream, so the whole test zone is answered here.
tests/fakeservice/make-test-ca.sh "$work/ca" "$host"
cat "$work/ca/ca.pem" >>/etc/ssl/certs/ca-certificates.crt
rig_spawn "$srv" python3 tests/fakeservice/fakeservice.py --cert "$work/ca/server.pem" \
  --key "$work/ca/server.key" --listen 10.88.0.1:443 --listen 1.1.1.1:443 \
  --listen 9.9.9.9:443 --listen "$site_address:443" --script "$work/service.json" --log "$work/service.log" \
  --ready "$work/service.ready"
rig_spawn "$srv" dnsmasq --keep-in-foreground --no-resolv --no-hosts --bind-interfaces \
  --listen-address=10.88.0.1,10.99.0.1 --pid-file= --host-record="$host,10.88.0.1" \
  --filter-AAAA --local=/lumitrove.test/ \
  --address=/lumitrove.test/10.88.0.1 --address="/$site/$site_address"
for _ in $(seq 200); do [ -e "$work/service.ready" ] && break; sleep 0.05; done
[ -e "$work/service.ready" ] || die "the service stand-in did not start"

# -- the helper, started as its unit starts it
exec_start=$(sed -n 's/^ExecStart=//p' /lib/systemd/system/lumitrove-helper.service)
# The helper and the user's programs join the client's network namespace with nsenter, not
# `ip netns exec`: that gives each command a mount namespace of its own, and the helper admits
# only brokers in its own mount namespace, as they are on a real system.
in_client_ns() { nsenter --net="/run/netns/$cli" -- "$@"; }
# lines_in FILE TEXT: how many lines of FILE hold TEXT.
lines_in() { if [ -e "$1" ]; then grep -cF -- "$2" "$1" || true; else echo 0; fi; }
# start_helper: one more run of the helper, its log appended, once it listens.
start_helper() {
  local before _
  before=$(lines_in "$work/helper.log" "listening on")
  in_client_ns env PATH="/usr/local/bin:$PATH" $exec_start 2>>"$work/helper.log" &
  helper_launch=$!
  rig_pids+=("$helper_launch")
  for _ in $(seq 200); do
    [ "$(lines_in "$work/helper.log" "listening on")" -gt "$before" ] && return 0
    sleep 0.05
  done
  cat "$work/helper.log" >&2
  return 1
}
start_helper || die "no helper"
# descendant_of PID PATTERN: the outermost process below PID whose command line matches PATTERN
# (the helper, not the peer examiner it forks, which has the same command line).
descendant_of() {
  ps -e -o pid=,ppid=,args= | awk -v root="$1" -v pattern="$2" '
    { parent[$1] = $2; line[$1] = $0 }
    END {
      for (pid in parent) {
        if (line[pid] !~ pattern || line[parent[pid]] ~ pattern) continue
        for (p = pid; p > 1; p = parent[p]) if (p == root) { print pid; exit }
      }
    }'
}

# -- the user's session: home, bus and keyring of the demo's own
home=$work/home
# The session bus wants a user database entry for the user it serves.
getent passwd "$user" >/dev/null ||
  useradd --no-create-home --home-dir "$home" --uid "$user" --user-group lumitrove-demo
install -d -m 0700 -o "$user" -g "$user" "$home" "$home/run"
as_user() {
  in_client_ns setpriv --reuid="$user" --regid="$user" --groups="$gid" \
    env -i HOME="$home" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run" \
    PATH=/usr/bin:/bin LANG=C.UTF-8 DBUS_SESSION_BUS_ADDRESS="unix:path=$home/run/bus" \
    DISPLAY="$display" XAUTHORITY="$user_xauthority" GDK_BACKEND=x11 "$@"
}
display=${DISPLAY:-}
user_xauthority=
if [ "$headless" -eq 1 ]; then
  for n in $(seq 90 130); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display_number=$n; break; }
  done
  [ -n "$display_number" ] || die "no free X display number"
  display=:$display_number
  say "the window's display: $display"
  # Never reset: a reset when the last client leaves cuts off a window still opening the display.
  rig_spawn "$cli" Xvfb "$display" -noreset -screen 0 1280x1280x24 -nolisten tcp
  for _ in $(seq 200); do [ -e "/tmp/.X11-unix/X$display_number" ] && break; sleep 0.05; done
elif [ -n "$xauthority" ] && [ -r "$xauthority" ]; then
  user_xauthority=$home/.Xauthority
  install -m 0600 -o "$user" "$xauthority" "$user_xauthority"
fi
rig_user_session "$home" demo

# -- the window. Watched by a person, it opens with the demo's activation link. Headless, it
# reports its layout, and is driven from outside as a person would: the code typed into its
# import screen, the power control pressed.
if [ "$headless" -eq 0 ]; then
  as_user /usr/bin/lumitrove-desktop "lumitrove://connect?code=$code" >"$work/desktop.log" 2>&1 &
  rig_pids+=("$!")
  say "activation code: $code"
  say "the window is open; Ctrl-C ends the demo and removes everything it made"
  wait "${rig_pids[-1]}" || true
  exit 0
fi
. tests/rigs/window_driver.sh
window_report=$home/run/layout
window_x=(as_user)
as_user env LUMITROVE_UI_LAYOUT_REPORT="$window_report" /usr/bin/lumitrove-desktop \
  >"$work/desktop.log" 2>&1 &
window_pid=$!
rig_pids+=("$window_pid")
window_id=
for _ in $(seq 400); do
  window_id=$(as_user xdotool search --name '^Lumitrove$' 2>/dev/null | head -n1) || true
  [ -n "$window_id" ] && as_user xwininfo -id "$window_id" 2>/dev/null | grep -q IsViewable &&
    break
  sleep 0.05
done
[ -n "$window_id" ] || { cat "$work/desktop.log" >&2; die "no window"; }

# step WHAT COMMAND...: one step of the walk; a failed one ends the demo with what the window
# showed and said.
step() {
  local what=$1
  shift
  say "$what"
  "$@" && return 0
  say "the helper's log ends:"
  tail -n 15 "$work/helper.log" >&2
  say "the window's log ends:"
  tail -n 15 "$work/desktop.log" >&2
  say "the window shows: $(window_texts | tr '\n' '|')"
  die "$what: failed"
}

# The address the service saw the request for PATH come from; nothing when it saw none.
peer_of() {
  python3 -c 'import json, sys
peers = [e["peer"] for e in map(json.loads, open(sys.argv[1], encoding="utf-8"))
         if e["path"] == sys.argv[2]]
print(peers[-1] if peers else "")' "$work/service.log" "$1"
}
# reached_from HOST PREFIX [SECONDS]: waits until a request of the window's user to HOST reaches
# the service from an address beginning with PREFIX (the tunnel's or the uplink's).
probe=0
reached_from() {
  local deadline=$((SECONDS + ${3:-30})) peer= said=
  while :; do
    probe=$((probe + 1))
    said=$(as_user curl -sSk -o /dev/null -m 5 "https://$1/demo-probe-$probe" 2>&1) || true
    peer=$(peer_of "/demo-probe-$probe")
    case "$peer" in "$2"*) return 0 ;; esac
    [ "$SECONDS" -lt "$deadline" ] || { say "$1 was reached from '$peer' ($said)"; return 1; }
    sleep 0.2
  done
}
tunnel_net=10.99.0.
uplink=10.88.0.2
# resolves_to HOST PATTERN [SECONDS]: waits until the window's user looks HOST up as an address
# that matches the shell PATTERN.
resolves_to() {
  local deadline=$((SECONDS + ${3:-30})) address=
  while :; do
    address=$(as_user getent ahostsv4 "$1" | awk 'NR == 1 { print $1 }') || address=
    case "$address" in $2) return 0 ;; esac
    [ "$SECONDS" -lt "$deadline" ] || { say "$1 was looked up as '$address'"; return 1; }
    sleep 0.2
  done
}
# The addresses the tunnel's name service hands out for the sites it sends past the tunnel.
synthetic='198.1[89].*'

# window_png PATH: a picture of the window as the screen shows it. The screen is read and cut
# to the window: reading the window itself fails once it is larger than the screen (BadMatch).
window_png() {
  local left top width height
  read -r left top width height < <(as_user xwininfo -id "$window_id" | awk '
    /Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
    /^ *Width/ {w = $NF} /^ *Height/ {h = $NF} END {print x, y, w, h}')
  as_user xwd -silent -root | xwdtopnm 2>/dev/null |
    pamcut -left "$left" -top "$top" -width "$width" -height "$height" -pad | pnmtopng >"$1"
}

step "entering the activation code" window_click key import-link-field
step "typing it" window_type "$code"
step "importing it" window_click key import-main-button
# The home screen names each location by its country.
for location in "${locations[@]}"; do
  country=${location#*:}
  step "waiting for the location ${country%%,*}" window_wait text "${country%%,*}" 60
done
step "switching protection on" window_click key power-control
step "waiting for the connected state" window_wait text 'Соединение\nактивно' 60
# The user's own traffic: a host that both the tunnel and the uplink reach, seen from the
# tunnel's side.
step "checking that traffic leaves through the tunnel" reached_from 1.1.1.1 "$tunnel_net"
say "connected: $(ip netns exec "$srv" wg show awgs latest-handshakes | grep -vc $'\t0$') peer(s) \
with a handshake"

shot=$build_dir/demo/lumitrove-window.png
mkdir -p "$(dirname "$shot")"
window_png "$shot"

if [ "$check_all" -eq 1 ]; then
  # -- a site exception. Before it, the site is looked up through the tunnel as its own address
  # and reached through the tunnel.
  step "looking the site up through the tunnel" resolves_to "$site" "$site_address"
  step "checking that the site still goes through the tunnel" reached_from "$site" "$tunnel_net"
  step "opening the profile tab" window_click key 'nav-item:Профиль'
  step "opening the settings" window_click key profile-settings
  step "opening the site exceptions" window_click key site-routing-entry
  step "waiting for the site exceptions" window_wait key site-routing-domain-input 60
  step "switching site exceptions on" window_click key site-routing-enabled
  step "entering the site" window_click key site-routing-domain-input
  step "typing it" window_type "$site"
  step "adding it" window_click key site-routing-add
  step "waiting for it on the list" window_wait key "site-routing-remove-$site" 60
  window_png "$(dirname "$shot")/lumitrove-sites.png"
  # Saved while connected, the list is applied at once: the tunnel is rebuilt with it. All the
  # while the user sends to an outside address from one socket (one flow), and not one of those
  # datagrams may reach it other than through the tunnel.
  ip netns exec "$srv" nft -f - <<'NFT'
table inet demo_watch {
  chain in {
    type filter hook input priority 0;
    iifname "dn0" ip daddr 1.1.1.1 udp dport 9 counter
  }
}
NFT
  as_user bash -c 'exec 3>/dev/udp/1.1.1.1/9; while :; do echo x >&3; sleep 0.005; done 2>/dev/null' &
  sender=$!
  rig_pids+=("$sender")
  step "saving the list" window_click key site-routing-save
  step "waiting for the reconnect it announces" \
    window_wait text 'Настройки сайтов сохранены. Переподключаем VPN.' 60
  step "waiting for the site exceptions to close" window_wait_gone key site-routing-save 60
  step "leaving the settings" window_click key settings-back
  step "opening the home tab" window_click key 'nav-item:Главная'
  step "waiting for the connected state" window_wait text 'Соединение\nактивно' 60
  # With it, the helper's name service answers for the site itself, with an address of its
  # own for the site: the helper holds the site on its list of sites past the tunnel.
  step "checking that the helper sends the site past the tunnel" resolves_to "$site" "$synthetic"
  # The user's request to it then reaches the site from the uplink, as does one to a name under
  # it, which the exception covers too.
  step "checking that the site is reached past the tunnel" reached_from "$site" "$uplink"
  step "checking that a name under the site is reached past the tunnel" \
    reached_from "www.$site" "$uplink"
  step "checking that other traffic still leaves through the tunnel" \
    reached_from 1.1.1.1 "$tunnel_net"
  passed_by() {
    ip netns exec "$srv" nft list chain inet demo_watch in |
      sed -n 's/.*counter packets \([0-9]*\).*/\1/p'
  }
  leaked=$(passed_by)
  say "the user's datagrams that reached the outside address past the tunnel: ${leaked:-none}"
  [ "${leaked:-1}" = 0 ] || die "datagrams left outside the tunnel while it was rebuilt"

  step "switching protection off" window_click key power-control
  step "waiting for the disconnected state" window_wait text 'Отключено' 60
  step "checking that traffic no longer goes through the tunnel" reached_from 1.1.1.1 "$uplink"
  # The watch itself sees the same datagrams once they go past the tunnel.
  seen_past() {
    local _
    for _ in $(seq 100); do
      [ "$(passed_by)" -gt 0 ] && return 0
      sleep 0.1
    done
    return 1
  }
  step "seeing the user's datagrams past the tunnel now" seen_past
  kill "$sender"
  wait "$sender" 2>/dev/null || true

  # -- a connect the server never answers: the error offers the attempt's account, whose lines
  # say how far it got.
  ip netns exec "$srv" nft add table inet demo_block
  ip netns exec "$srv" nft add chain inet demo_block in '{ type filter hook input priority 0; }'
  ip netns exec "$srv" nft add rule inet demo_block in udp dport 51820 drop
  step "switching protection on towards a silent server" window_click key power-control
  step "waiting for the failed connect" window_wait key connection-error-details 90
  step "opening its details" window_click key connection-error-details
  step "waiting for the details" window_wait key connection-details-sheet 30
  for line in 'Этап: ожидание ответа сервера' 'Причина: ответ сервера не получен вовремя' \
    'Адреса: 10.88.0.1:51820' 'Версия: 1.1.54 (62)'; do
    step "reading '$line' in them" eval 'window_texts | grep -qF -- "$line"'
  done
  window_png "$(dirname "$shot")/lumitrove-details.png"
  step "closing the details" window_click key connection-details-close
  ip netns exec "$srv" nft delete table inet demo_block

  # -- the helper stopped (its unit stopped, or no systemd to start it): the broker refuses the
  # connect and goes on answering a plain "disconnected", and the window keeps the connect's
  # error in view; then the helper starts again and the broker finds it.
  helper=$(descendant_of "$helper_launch" '^ *[0-9]+ +[0-9]+ +[^ ]*lumitrove-helper')
  [ -n "$helper" ] || die "the helper is not running"
  kill -TERM "$helper"
  helper_gone() {
    local _
    for _ in $(seq 300); do
      # Ended, or ended and not yet waited for by the shell that started it.
      grep -qs '^State:.*Z' "/proc/$helper/status" || [ ! -e "/proc/$helper" ] && return 0
      sleep 0.1
    done
    return 1
  }
  step "stopping the helper" helper_gone
  step "switching protection on without the helper" window_click key power-control
  step "waiting for the failed connect" window_wait text 'Служба подключения недоступна' 60
  # What the window shows a user who reads it: it is still there five seconds later.
  sleep 5
  step "reading the error five seconds later" window_wait text 'Служба подключения недоступна' 1
  step "checking that it does not say disconnected instead" \
    window_wait_gone text 'Нажмите кнопку, чтобы включить.' 1
  sessions=$(lines_in "$work/helper.log" "session opened")
  step "starting the helper again" start_helper
  broker_back() {
    local _
    for _ in $(seq 300); do
      [ "$(lines_in "$work/helper.log" "session opened")" -gt "$sessions" ] && return 0
      sleep 0.1
    done
    return 1
  }
  step "waiting for the broker to find it" broker_back

  # -- the physical network gone for longer than the recovery's attempts: the tunnel and its
  # fail-closed rules are removed, the window says so and offers the last attempt's account,
  # and once the network is back the user's traffic leaves without the tunnel.
  step "switching protection on again" window_click key power-control
  step "waiting for the connected state" window_wait text 'Соединение\nактивно' 60
  step "checking that traffic leaves through the tunnel" reached_from 1.1.1.1 "$tunnel_net"
  ip -n "$cli" link set up0 down
  step "waiting for the recovery to give up" \
    window_wait text 'Не удалось восстановить соединение. Попробуйте подключиться снова' 60
  step "opening its details" window_click key connection-error-details
  step "waiting for the details" window_wait key connection-details-sheet 30
  for line in 'Этап: подготовка' 'Причина: сеть недоступна'; do
    step "reading '$line' in them" eval 'window_texts | grep -qF -- "$line"'
  done
  step "closing the details" window_click key connection-details-close
  ip -n "$cli" link set up0 up
  ip -n "$cli" route add default via 10.88.0.1
  step "checking that traffic now leaves past the tunnel" reached_from 1.1.1.1 "$uplink"

  # -- the broker killed while connected (as an out-of-memory kill ends it): the helper ends
  # the tunnel, and the window stops saying that the VPN is on. Last: the window's link to its
  # broker does not come back.
  step "switching protection on again" window_click key power-control
  step "waiting for the connected state" window_wait text 'Соединение\nактивно' 60
  step "checking that traffic leaves through the tunnel" reached_from 1.1.1.1 "$tunnel_net"
  broker=$(descendant_of "$window_pid" 'lumitrove-broker --stdio')
  [ -n "$broker" ] || die "the window's broker is not running"
  kill -KILL "$broker"
  step "waiting for the window to say the broker is gone" \
    window_wait text 'Служба подключения недоступна. Перезапустите приложение.' 15
  step "checking that the window no longer says the VPN is on" \
    window_wait_gone text 'Соединение\nактивно' 5
  step "checking that the helper ended the tunnel" reached_from 1.1.1.1 "$uplink"
  # A broker the window did not reap would stay a zombie, which still answers kill -0.
  broker_reaped() {
    local _
    for _ in $(seq 100); do
      kill -0 "$broker" 2>/dev/null || return 0
      sleep 0.1
    done
    return 1
  }
  step "checking that the window reaped its broker" broker_reaped
fi
echo "$shot"
