#!/usr/bin/env bash
# The package in a private system, as root: it is built (and checked by lintian), installed,
# listed, run from its own unit's command line, upgraded over itself, removed and purged.
#
# Everything happens in a private mount and network namespace in which /etc, /usr and /var are
# overlays whose upper layers live on a tmpfs and /run is a tmpfs of its own: dpkg, its
# database, the group database and the installed files are the namespace's, and the host's
# stay untouched. pkcheck is replaced there by one that allows (no polkit daemon runs here).
#   package_rig_test.sh BUILD_DIR     the build tree whose programs are packaged
# Exit code 77 means the machine cannot run it (reported as skipped).
set -euo pipefail
build_dir=$(realpath "$1")
source_dir=$(realpath "$(dirname "$0")/..")

skip() { echo "SKIPPED: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root"
unshare --mount --net --propagation private true 2>/dev/null || skip "no private namespaces"
grep -q $'\toverlay$' /proc/filesystems || skip "no overlay file system"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
chmod 0755 "$tmp"
deb=$("$source_dir/scripts/package" --build-dir "$build_dir" --out "$tmp/out")
[ -f "$deb" ] || { echo "FAIL: scripts/package made no package"; exit 1; }

export deb tmp source_dir
unshare --mount --net --propagation private bash -euo pipefail -c '
fail() { echo "FAIL: $*"; exit 1; }
layers=$tmp/layers
mkdir -m 0755 $layers
mount -t tmpfs -o mode=0755 tmpfs $layers
for d in etc usr var; do
  mkdir -m 0755 $layers/$d $layers/$d/up $layers/$d/work
  mount -t overlay overlay -o lowerdir=/$d,upperdir=$layers/$d/up,workdir=$layers/$d/work /$d
done
mount -t tmpfs -o mode=0755 tmpfs /run
printf "#!/bin/sh\nexit 0\n" >/usr/bin/pkcheck

# What the system holds before, to compare with after the purge. The package database, logs
# and caches record the history and are left out.
snapshot() {
  find /etc /usr /var -xdev \( -path /var/lib/dpkg -o -path /var/log -o -path /var/cache \
    -o -path /usr/share/applications/mimeinfo.cache \) -prune -o -print | sort
}
snapshot >$tmp/before

dpkg -i "$deb" >$tmp/dpkg.log 2>&1 || { cat $tmp/dpkg.log; fail "dpkg -i"; }

# Every file of the installed layout, and nothing the list does not expect.
expected="/lib/systemd/system/lumitrove-helper.service
/usr/bin/lumitrove-desktop
/usr/lib/lumitrove/LumitroveBroker
/usr/lib/lumitrove/lumitrove-broker
/usr/lib/lumitrove/lumitrove-desktop
/usr/lib/lumitrove/lumitrove-helper
/usr/lib/sysusers.d/lumitrove.conf
/usr/share/applications/net.lumitrove.vpn.desktop
/usr/share/doc/lumitrove/README.md
/usr/share/doc/lumitrove/changelog.gz
/usr/share/doc/lumitrove/copyright
/usr/share/lumitrove/mimeapps.list
/usr/share/polkit-1/actions/net.lumitrove.update.policy
/usr/share/polkit-1/actions/net.lumitrove.vpn.policy
/usr/lib/lumitrove/data/assets/assets/fonts/lumitrove-fonts.conf
/usr/lib/lumitrove/data/assets/assets/fonts/roboto_license.txt"
listed=$(dpkg -L lumitrove)
for f in $expected; do
  grep -qxF "$f" <<<"$listed" || fail "dpkg -L does not list $f"
  [ -e "$f" ] || fail "$f is listed but missing"
done
grep -q "^/usr/lib/lumitrove/data/assets/assets/images/.*\.png$" <<<"$listed" ||
  fail "dpkg -L lists no image asset"
if [ -e /usr/lib/lumitrove/lib/lumitrove-app.so ] || grep -q lumitrove-app <<<"$listed"; then
  grep -qxF /usr/lib/lumitrove/lib/lumitrove-app.so <<<"$listed" || fail "application library"
fi
while read -r f; do
  [ -d "$f" ] && continue
  [ -e "$f" ] || fail "dpkg -L lists $f, which is not there"
  [ -L "$f" ] && continue
  [ "$(stat -c %U:%G "$f")" = root:root ] || fail "$f is not root-owned"
  mode=$(stat -c %a "$f")
  case "$f" in
    /usr/lib/lumitrove/lumitrove-helper|/usr/lib/lumitrove/LumitroveBroker|\
/usr/lib/lumitrove/lumitrove-desktop) [ "$mode" = 755 ] || fail "$f has mode $mode" ;;
    *) [ "$mode" = 644 ] || fail "$f has mode $mode" ;;
  esac
done <<<"$listed"
[ "$(readlink /usr/lib/lumitrove/lumitrove-broker)" = LumitroveBroker ] || fail "broker link"
[ "$(readlink -f /usr/bin/lumitrove-desktop)" = /usr/lib/lumitrove/lumitrove-desktop ] ||
  fail "desktop link"
for d in /usr/lib/lumitrove /usr/lib /usr; do
  [ "$(stat -c %U:%a "$d")" = root:755 ] || fail "$d is not root-owned 0755"
done

# What the package scripts did.
gid=$(getent group lumitrove | cut -d: -f3) || fail "no group lumitrove"
[ -L /etc/systemd/system/multi-user.target.wants/lumitrove-helper.service ] ||
  fail "the helper service is not enabled"
grep -qxF x-scheme-handler/lumitrove=net.lumitrove.vpn.desktop \
  /usr/share/applications/mimeapps.list || fail "mimeapps.list has no lumitrove handler"
desktop-file-validate /usr/share/applications/net.lumitrove.vpn.desktop ||
  fail "desktop-file-validate"

# The helper started as the installed unit starts it.
exec_start=$(sed -n "s/^ExecStart=//p" /lib/systemd/system/lumitrove-helper.service)
$exec_start 2>$tmp/helper.log &
helper=$!
# A failing check must not leave the helper holding the namespace.
trap "kill -KILL $helper 2>/dev/null || true" EXIT
for _ in $(seq 200); do
  grep -q "listening on" $tmp/helper.log && break
  sleep 0.05
done
grep -q "listening on /run/lumitrove/helper.sock" $tmp/helper.log ||
  { cat $tmp/helper.log; fail "the helper is not listening"; }
[ "$(stat -c %U:%G:%a /run/lumitrove/helper.sock)" = root:lumitrove:660 ] ||
  fail "socket owner or mode"

# A user of the group asks the helper to disconnect through a broker run from the given
# executable (a request the broker cannot answer without the helper); prints the reply.
uid=$((61000 + $$ % 4000))
home=$tmp/home
mkdir -m 0700 $home && chown $uid:$uid $home
. $source_dir/tests/rigs/broker_frames.sh
ask_disconnect() {
  broker_open $tmp env HOME=$home XDG_DATA_HOME=$home/data \
    setpriv --reuid=$uid --regid=$uid --groups=$gid "$1" --stdio
  broker_send "{\"id\":7,\"channel\":\"lumitrove/vpn\",\"method\":\"disconnect\"}"
  broker_reply 7 20 || echo "no reply"
  broker_close
}
admitted=$(ask_disconnect /usr/lib/lumitrove/lumitrove-broker)
grep -q "\"stage\":\"disconnected\"" <<<"$admitted" ||
  fail "the installed broker was not served: $admitted"
grep -q "\"error\"" <<<"$admitted" && fail "the installed broker got an error: $admitted"
mkdir -m 0755 $tmp/other && cp /usr/lib/lumitrove/LumitroveBroker $tmp/other/LumitroveBroker
refused=$(ask_disconnect $tmp/other/LumitroveBroker)
grep -q "\"code\":\"access_denied\"" <<<"$refused" || fail "another executable was served: $refused"
[ "$(grep -c "session opened uid=$uid" $tmp/helper.log)" = 1 ] ||
  { cat $tmp/helper.log; fail "the helper did not open exactly one session"; }
kill -TERM $helper
wait $helper || fail "the helper ended with $?"
[ ! -e /run/lumitrove/helper.sock ] || fail "the socket outlived the helper"

# Upgrade over itself.
dpkg -i "$deb" >$tmp/dpkg.log 2>&1 || { cat $tmp/dpkg.log; fail "upgrade"; }
[ -x /usr/lib/lumitrove/lumitrove-helper ] || fail "the helper is gone after the upgrade"
[ -L /etc/systemd/system/multi-user.target.wants/lumitrove-helper.service ] ||
  fail "the upgrade disabled the helper service"
[ "$(grep -c lumitrove /usr/share/applications/mimeapps.list)" = 1 ] ||
  fail "the upgrade doubled the handler line"

# Removal keeps the helper state; purging removes it and leaves the system as it was.
install -d -m 0700 /var/lib/lumitrove/users/$uid && touch /var/lib/lumitrove/users/$uid/tunnel.lock
dpkg -r lumitrove >$tmp/dpkg.log 2>&1 || { cat $tmp/dpkg.log; fail "dpkg -r"; }
[ ! -e /usr/lib/lumitrove/lumitrove-helper ] || fail "dpkg -r left the helper"
[ ! -e /etc/systemd/system/multi-user.target.wants/lumitrove-helper.service ] ||
  fail "dpkg -r left the service enabled"
[ -e /var/lib/lumitrove/users/$uid/tunnel.lock ] || fail "dpkg -r removed the helper state"
dpkg -P lumitrove >$tmp/dpkg.log 2>&1 || { cat $tmp/dpkg.log; fail "dpkg -P"; }
dpkg-query -W -f="\${Status}" lumitrove 2>/dev/null | grep -q installed &&
  fail "the package is still known to dpkg"
# The group stays: files and memberships may still name it (with the group database, its
# backups and its lock file).
group_files="^/etc/\(group\|gshadow\|\.pwd\.lock\)"
snapshot | grep -v "$group_files" >$tmp/after
grep -v "$group_files" $tmp/before | diff - $tmp/after ||
  fail "the purge left the system changed"
echo "package rig test passed"
'
