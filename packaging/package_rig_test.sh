#!/usr/bin/env bash
# The package in a private system, as root: it is built (checked by hardening-check and lintian
# --pedantic) twice to the same bytes, installed, listed, run under its own unit's confinement,
# upgraded to a new version (the helper restarted after the new files are in place, never
# stopped before), removed and purged.
#
# Everything happens in private mount, network and process namespaces in which /etc, /usr and
# /var are overlays whose upper layers live on a tmpfs and /run is a tmpfs of its own: dpkg, its
# database, the group database and the installed files are the namespace's, and the host's
# stay untouched. The rig's shell is PID 1 there, so its mount namespace is "the system's" to
# the helper's admission. pkcheck is replaced there by one that allows (no polkit daemon runs
# here), systemctl by one that records what the package scripts ask of systemd, and a
# dependency this machine does not have installed (systemd-resolved, which would take over the
# host's DNS) by a stand-in package.
#   package_rig_test.sh BUILD_DIR CONFINEMENT PROBE
# BUILD_DIR is the build tree whose programs are packaged; CONFINEMENT the program that runs
# another under a unit file's confinement; PROBE the program that makes one system call a
# confined helper could use to reach another process. Exit code 77 means the machine cannot run
# it.
set -euo pipefail
build_dir=$(realpath "$1")
confine=$(realpath "$2")
probe=$(realpath "$3")
source_dir=$(realpath "$(dirname "$0")/..")

skip() { echo "SKIPPED: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root"
unshare --mount --net --pid --fork --propagation private true 2>/dev/null ||
  skip "no private namespaces"
grep -q $'\toverlay$' /proc/filesystems || skip "no overlay file system"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
chmod 0755 "$tmp"
deb=$("$source_dir/scripts/package" --build-dir "$build_dir" --out "$tmp/out")
[ -f "$deb" ] || { echo "FAIL: scripts/package made no package"; exit 1; }
# The same programs packaged again, later, give the same bytes.
again=$("$source_dir/scripts/package" --build-dir "$build_dir" --out "$tmp/again" --no-lint)
if ! cmp "$deb" "$again"; then
  diff <(dpkg-deb -I "$deb" control md5sums; dpkg-deb -c "$deb") \
    <(dpkg-deb -I "$again" control md5sums; dpkg-deb -c "$again")
  echo "FAIL: packaging twice gave two different packages"
  exit 1
fi

# The next version, as an update brings it: these programs as a build of the next version makes
# them, the version they carry written over with a higher one of the same length (so nothing
# else in them moves), under that version.
dpkg-deb -R "$deb" "$tmp/next"
python3 - "$tmp/next" "$(dpkg-deb -f "$deb" Version)" <<'EOF'
import hashlib, pathlib, re, sys
root, version = pathlib.Path(sys.argv[1]), sys.argv[2]
parts = version.split(".")
parts[-1] = str(int(parts[-1]) + 1).zfill(len(parts[-1]))
higher = ".".join(parts)
if len(higher) != len(version):
    sys.exit(f"no next version of the length of {version}")
control = root / "DEBIAN/control"
control.write_text(re.sub(r"(?m)^Version: .*$", f"Version: {higher}", control.read_text()))
sums = root / "DEBIAN/md5sums"
lines = []
for line in sums.read_text().splitlines():
    name = line.split("  ", 1)[1]
    data = (root / name).read_bytes()
    if data.startswith(b"\x7fELF") and version.encode() in data:
        data = data.replace(version.encode(), higher.encode())
        (root / name).write_bytes(data)
    lines.append(f"{hashlib.md5(data).hexdigest()}  {name}\n")
sums.write_text("".join(lines))
EOF
next=$tmp/lumitrove_next.deb
dpkg-deb --root-owner-group -Zgzip --build "$tmp/next" "$next" >/dev/null

standin_debs=$("$source_dir/packaging/standin_packages.sh" "$tmp" systemd-resolved | tr '\n' ' ')

export deb next tmp source_dir confine probe
export standin_debs
unshare --mount --net --pid --fork --mount-proc --propagation private bash -euo pipefail -c '
fail() { echo "FAIL: $*"; exit 1; }
. "$source_dir/tests/rigs/private_system.sh"
rig_private_system "$tmp"
printf "#!/bin/sh\nexit 0\n" >/usr/bin/pkcheck
rm -f /usr/sbin/policy-rc.d
for p in $standin_debs; do dpkg -i "$p" >/dev/null; done

# What the system holds before, to compare with after the purge. The package database, logs
# and caches record the history and are left out, and so are the keymaps any X server on the
# machine compiles into /var/lib/xkb of the host (seen through the overlay while tests run).
snapshot() {
  find /etc /usr /var -xdev \( -path /var/lib/dpkg -o -path /var/log -o -path /var/cache \
    -o -path /var/lib/xkb \
    -o -path /usr/share/applications/mimeinfo.cache \
    -o -path /usr/share/icons/hicolor/icon-theme.cache \) -prune -o -print | sort
}
snapshot >$tmp/before

# systemd as the package scripts see it: running, and recording what they ask of it (with the
# package version installed at that moment). What only changes unit links goes to the real
# systemctl, on the files.
mkdir -p /run/systemd/system
mv /usr/bin/systemctl /usr/bin/systemctl.real
cat >/usr/bin/systemctl <<EOF
#!/bin/sh
echo "\$* \$(dpkg-query -W -f="\\\${Version}" lumitrove 2>/dev/null)" >>$tmp/systemctl.log
case " \$* " in
  *" preset "*|*" enable "*|*" disable "*|*" reenable "*|*" is-enabled "*|*" mask "*|*" unmask "*)
    exec /usr/bin/systemctl.real --root=/ "\$@" ;;
esac
exit 0
EOF
chmod 0755 /usr/bin/systemctl
asked() { grep -c -- "$1" $tmp/systemctl.log || true; }

dpkg -i "$deb" >$tmp/dpkg.log 2>&1 || { cat $tmp/dpkg.log; fail "dpkg -i"; }
version=$(dpkg-query -W -f="\${Version}" lumitrove)
[ "$(asked "start lumitrove-helper.service $version")" = 1 ] ||
  { cat $tmp/systemctl.log; fail "the first install did not start the helper once"; }

# Every file of the installed layout, and nothing the list does not expect.
expected="/lib/systemd/system/lumitrove-helper.service
/usr/bin/lumitrove-desktop
/usr/lib/lumitrove/LumitroveBroker
/usr/lib/lumitrove/lumitrove-broker
/usr/lib/lumitrove/lumitrove-desktop
/usr/lib/lumitrove/lumitrove-helper
/usr/lib/sysusers.d/lumitrove.conf
/usr/share/applications/net.lumitrove.vpn.desktop
/usr/share/metainfo/net.lumitrove.vpn.metainfo.xml
/usr/share/icons/hicolor/scalable/apps/net.lumitrove.vpn.svg
/usr/share/icons/hicolor/16x16/apps/net.lumitrove.vpn.png
/usr/share/icons/hicolor/48x48/apps/net.lumitrove.vpn.png
/usr/share/icons/hicolor/256x256/apps/net.lumitrove.vpn.png
/usr/share/man/man1/lumitrove-desktop.1.gz
/usr/share/man/man8/lumitrove-helper.8.gz
/usr/share/man/man8/lumitrove-broker.8.gz
/usr/share/lintian/overrides/lumitrove
/usr/share/doc/lumitrove/README.md
/usr/share/doc/lumitrove/changelog.gz
/usr/share/doc/lumitrove/copyright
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
for size in 16 22 24 32 48 64 128 256 512; do
  file -b /usr/share/icons/hicolor/${size}x${size}/apps/net.lumitrove.vpn.png |
    grep -q "PNG image data, $size x $size," || fail "the ${size}-pixel icon"
done

# What the package scripts did, and what they left alone.
gid=$(getent group lumitrove | cut -d: -f3) || fail "no group lumitrove"
[ -L /etc/systemd/system/multi-user.target.wants/lumitrove-helper.service ] ||
  fail "the helper service is not enabled"
[ ! -e /usr/share/applications/mimeapps.list ] || grep -q -v lumitrove /usr/share/applications/mimeapps.list ||
  fail "the package wrote into mimeapps.list"
desktop-file-validate /usr/share/applications/net.lumitrove.vpn.desktop ||
  fail "desktop-file-validate"
grep -qxF "Icon=net.lumitrove.vpn" /usr/share/applications/net.lumitrove.vpn.desktop ||
  fail "the desktop entry names no icon"
appstreamcli validate --no-net --pedantic /usr/share/metainfo/net.lumitrove.vpn.metainfo.xml \
  >$tmp/appstream.log 2>&1 || { cat $tmp/appstream.log; fail "appstreamcli validate"; }

# The helper as its unit runs it: the unit'"'"'s capabilities, system-call filter, address families
# and namespaces, in a mount namespace of its own where the system is read-only but for its
# state and runtime directories and the temporary directory is its own.
unit=/lib/systemd/system/lumitrove-helper.service
exec_start=$(sed -n "s/^ExecStart=//p" $unit)
install -d -m 0755 /var/lib/lumitrove /run/lumitrove
# The tool goes into the private /usr: the tmpfs on /tmp below hides a build tree kept there.
install -D -m 0755 $confine /usr/local/sbin/lumitrove-unit-confinement
unshare --mount --propagation slave sh -c "
  mount --bind /var/lib/lumitrove /var/lib/lumitrove && mount --bind /run/lumitrove /run/lumitrove &&
  for d in /usr /etc /var /run; do mount -o remount,bind,ro \$d; done &&
  mount -t tmpfs -o mode=1777 tmpfs /tmp &&
  exec /usr/local/sbin/lumitrove-unit-confinement $unit $exec_start" 2>$tmp/helper.log &
helper=$!
for _ in $(seq 200); do
  grep -q "listening on" $tmp/helper.log && break
  sleep 0.05
done
grep -q "listening on /run/lumitrove/helper.sock" $tmp/helper.log ||
  { cat $tmp/helper.log; fail "the helper is not listening"; }
[ "$(stat -c %U:%G:%a /run/lumitrove/helper.sock)" = root:lumitrove:660 ] ||
  fail "socket owner or mode"
[ "$(readlink /proc/$helper/ns/mnt)" != "$(readlink /proc/1/ns/mnt)" ] ||
  fail "the helper runs in the system'"'"'s mount namespace"
bounding=$(capsh --decode=$(sed -n "s/^CapBnd:\t//p" /proc/$helper/status) | sed "s/.*=//" | tr , "\n" | sort)
declared=$(sed -n "s/^CapabilityBoundingSet=//p" $unit | tr " " "\n" | tr A-Z a-z | sort)
[ "$bounding" = "$declared" ] ||
  fail "the helper runs with the capabilities $bounding, its unit names $declared"
grep -q "^Seccomp:.*2$" /proc/$helper/status || fail "the helper runs without a system-call filter"
# The capabilities that reach other processes are held by its peer examiner alone, its child.
permitted() { capsh --decode=$(sed -n "s/^CapPrm:\t//p" /proc/$1/status) | sed "s/.*=//"; }
case ",$(permitted $helper)," in
  *,cap_sys_ptrace,* | *,cap_dac_read_search,*) fail "the helper kept $(permitted $helper)" ;;
esac
examiner=$(cat /proc/$helper/task/*/children | tr " " "\n" | grep -x "[0-9]*" | head -n 1)
[ -n "$examiner" ] && [ "$(permitted $examiner)" = "cap_dac_read_search,cap_sys_ptrace" ] ||
  fail "the peer examiner runs with ${examiner:+$(permitted $examiner)}"
# What a compromised helper could try on another root process (the helper itself here) is
# refused under the installed unit: the filter kills the caller, or setns says no.
for call in process_vm_readv process_vm_writev kcmp pidfd_getfd open_by_handle_at \
    io_uring_setup userfaultfd mount; do
  status=0
  $confine $unit $probe $call $helper >$tmp/probe.log 2>&1 || status=$?
  [ $status = $((128 + 31)) ] || { cat $tmp/probe.log; fail "$call under the unit ended with $status"; }
done
[ "$($confine $unit $probe setns_mnt $helper)" = "returned -1 1" ] ||
  fail "setns into another mount namespace under the unit"
# Nor can it reach the memory of another process through /proc: of the helper or its examiner.
for target in $helper $examiner; do
  for call in proc_mem_read proc_mem_write; do
    [ "$($confine $unit $probe $call $target)" = "returned -1 13" ] ||
      fail "$call of $target under the unit"
  done
done

# A user of the group sends one request (channel and method, id 7) to a broker run from the
# given executable, under the given wrapper; prints the reply. A disconnect is a request the
# broker cannot answer without the helper.
uid=$((61000 + $$ % 4000))
home=$tmp/home
mkdir -m 0700 $home && chown $uid:$uid $home
. $source_dir/tests/rigs/broker_frames.sh
ask_broker() {
  local channel=$1 method=$2 exe=$3
  shift 3
  broker_open $tmp "$@" env HOME=$home XDG_DATA_HOME=$home/data \
    setpriv --reuid=$uid --regid=$uid --groups=$gid "$exe" --stdio
  broker_send "{\"id\":7,\"channel\":\"$channel\",\"method\":\"$method\"}"
  broker_reply 7 20 || echo "no reply"
  broker_close
}
ask_disconnect() { ask_broker lumitrove/vpn disconnect "$@"; }
# The installed programs are the version the package says it is: what the application shows
# and the update check compares is the version dpkg knows.
says=$(ask_broker lumitrove/update currentVersion /usr/lib/lumitrove/lumitrove-broker)
grep -qF "\"versionName\":\"$version\"" <<<"$says" ||
  fail "the package is version $version, its broker says $says"
# So are their manual pages.
for page in /usr/share/man/man1/lumitrove-desktop.1.gz /usr/share/man/man8/lumitrove-helper.8.gz \
  /usr/share/man/man8/lumitrove-broker.8.gz; do
  heading=$(zcat "$page" | grep "^\.TH ")
  grep -qF "\"Lumitrove $version\"" <<<"$heading" ||
    fail "the package is version $version, $page says: $heading"
done
# The installed broker in the system'"'"'s mount namespace is served by the helper in its own.
admitted=$(ask_disconnect /usr/lib/lumitrove/lumitrove-broker)
grep -q "\"stage\":\"disconnected\"" <<<"$admitted" ||
  { cat $tmp/helper.log; fail "the installed broker was not served: $admitted"; }
grep -q "\"error\"" <<<"$admitted" && fail "the installed broker got an error: $admitted"
# The same file in a mount namespace of its own might run with anything mounted under it.
refused=$(ask_disconnect /usr/lib/lumitrove/lumitrove-broker unshare --mount --propagation private)
grep -q "\"code\":\"access_denied\"" <<<"$refused" ||
  fail "a broker in another mount namespace was served: $refused"
mkdir -m 0755 $tmp/other && cp /usr/lib/lumitrove/LumitroveBroker $tmp/other/LumitroveBroker
refused=$(ask_disconnect $tmp/other/LumitroveBroker)
grep -q "\"code\":\"access_denied\"" <<<"$refused" || fail "another executable was served: $refused"
[ "$(grep -c "session opened uid=$uid" $tmp/helper.log)" = 1 ] ||
  { cat $tmp/helper.log; fail "the helper did not open exactly one session"; }
kill -TERM $helper
wait $helper || { cat $tmp/helper.log; fail "the helper ended with $?"; }
[ ! -e /run/lumitrove/helper.sock ] || fail "the socket outlived the helper"
rm /usr/local/sbin/lumitrove-unit-confinement

# An upgrade leaves the helper running while the new files go in and restarts it once the new
# version is configured.
: >$tmp/systemctl.log
dpkg -i "$next" >$tmp/dpkg.log 2>&1 || { cat $tmp/dpkg.log; fail "upgrade"; }
next_version=$(dpkg-query -W -f="\${Version}" lumitrove)
[ "$next_version" != "$version" ] || fail "the upgrade kept version $version"
says=$(ask_broker lumitrove/update currentVersion /usr/lib/lumitrove/lumitrove-broker)
grep -qF "\"versionName\":\"$next_version\"" <<<"$says" ||
  fail "the package was upgraded to $next_version, its broker says $says"
[ "$(asked " stop ")" = 0 ] || { cat $tmp/systemctl.log; fail "the upgrade stopped the helper"; }
[ "$(asked "restart lumitrove-helper.service $next_version")" = 1 ] ||
  { cat $tmp/systemctl.log; fail "the upgrade did not restart the helper from the new version"; }
[ -x /usr/lib/lumitrove/lumitrove-helper ] || fail "the helper is gone after the upgrade"
[ -L /etc/systemd/system/multi-user.target.wants/lumitrove-helper.service ] ||
  fail "the upgrade disabled the helper service"

# Removal stops the helper and keeps its state; purging removes it and leaves the system as it
# was.
install -d -m 0700 /var/lib/lumitrove/users/$uid && touch /var/lib/lumitrove/users/$uid/tunnel.lock
: >$tmp/systemctl.log
dpkg -r lumitrove >$tmp/dpkg.log 2>&1 || { cat $tmp/dpkg.log; fail "dpkg -r"; }
[ "$(asked "stop lumitrove-helper.service")" = 1 ] || { cat $tmp/systemctl.log; fail "removal did not stop the helper"; }
[ ! -e /usr/lib/lumitrove/lumitrove-helper ] || fail "dpkg -r left the helper"
[ ! -e /etc/systemd/system/multi-user.target.wants/lumitrove-helper.service ] ||
  fail "dpkg -r left the service enabled"
[ -e /var/lib/lumitrove/users/$uid/tunnel.lock ] || fail "dpkg -r removed the helper state"
dpkg -P lumitrove >$tmp/dpkg.log 2>&1 || { cat $tmp/dpkg.log; fail "dpkg -P"; }
dpkg-query -W -f="\${Status}" lumitrove 2>/dev/null | grep -q installed &&
  fail "the package is still known to dpkg"
rm -rf /run/systemd/system
mv /usr/bin/systemctl.real /usr/bin/systemctl
# The group stays: files and memberships may still name it (with the group database, its
# backups and its lock file).
group_files="^/etc/\(group\|gshadow\|\.pwd\.lock\)"
snapshot | grep -v "$group_files" >$tmp/after
grep -v "$group_files" $tmp/before | diff - $tmp/after ||
  fail "the purge left the system changed"
echo "package rig test passed"
'
