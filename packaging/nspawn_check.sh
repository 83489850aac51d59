#!/usr/bin/env bash
# The package in a fresh Debian 12 tree, as an administrator would install it, with systemd as
# PID 1 applying the helper's whole unit. Run by hand, as root: it downloads the tree's packages
# from the Debian mirror and takes some minutes, so CI runs the package rig test instead.
#
#   packaging/nspawn_check.sh [PACKAGE.deb]     (default: scripts/package's output)
#
# 1. mmdebstrap makes a minimal bookworm tree and apt installs the package into it, resolving
#    every dependency from the mirror (Depends must name everything the programs need).
# 2. systemd-nspawn boots the tree; the helper's unit starts at boot.
# 3. Checks, from outside the container: the unit is active under its confinement (capability
#    bounding set, system-call filter, no new privileges, a mount namespace of its own), the
#    socket and its directory have their owners and modes, systemd-analyze rates the unit, the
#    helper's mount namespace lets a private network namespace set its own sysctls while the
#    system's stay read-only, and the installed broker of a user of the group, run in the
#    system's mount namespace, is admitted by the confined helper through the real polkit.
# Everything lives in a temporary directory that is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "nspawn_check: run as root" >&2; exit 2; }
scripts/install-deps
deb=${1:-}
if [ -z "$deb" ]; then deb=$(scripts/package); fi
deb=$(realpath "$deb")

work=$(mktemp -d /var/tmp/lumitrove-nspawn.XXXXXX)
container=
cleanup() {
  if [ -n "$container" ]; then kill "$container" 2>/dev/null || true; wait "$container" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
root=$work/root
fail() { echo "FAIL: $*"; exit 1; }

echo "== tree (mmdebstrap, apt installs the package and its dependencies)"
# The package goes in by apt inside the tree, as an administrator would install a downloaded
# .deb (apt needs the file inside the tree's own file system).
mmdebstrap --variant=apt --include=systemd-sysv,dbus,procps,util-linux,python3 \
  --customize-hook="copy-in $deb /tmp" \
  --customize-hook="chroot \"\$1\" apt-get install --yes /tmp/$(basename "$deb")" \
  --customize-hook="rm \"\$1/tmp/$(basename "$deb")\"" \
  bookworm "$root" http://deb.debian.org/debian >"$work/mmdebstrap.log" 2>&1 ||
  { tail -30 "$work/mmdebstrap.log"; fail "mmdebstrap"; }
chroot "$root" dpkg-query -W -f='${Status} ${Version}\n' lumitrove | grep -q "install ok installed" ||
  fail "apt did not install the package"

# A user of the group, and a polkit rule that lets that user through although no desktop
# session of theirs is active (the package's own policy allows active local sessions only).
chroot "$root" useradd -m -U -G lumitrove tester
cat >"$root/etc/polkit-1/rules.d/50-lumitrove-check.rules" <<'EOF'
polkit.addRule(function(action, subject) {
  if (action.id == "net.lumitrove.vpn" && subject.user == "tester") return polkit.Result.YES;
});
EOF

echo "== boot (systemd-nspawn)"
systemd-nspawn --boot -D "$root" --register=no --keep-unit --private-network \
  </dev/null >"$work/boot.log" 2>&1 &
container=$!
# The container's PID 1: a child of nspawn in a process namespace of its own.
leader=
for _ in $(seq 100); do
  for p in $(pgrep -P "$container" || true); do
    [ "$(readlink /proc/$p/ns/pid)" != "$(readlink /proc/self/ns/pid)" ] && leader=$p
  done
  [ -n "$leader" ] && break
  sleep 0.2
done
[ -n "$leader" ] || { cat "$work/boot.log"; fail "the container did not start systemd"; }
inside() { nsenter -t "$leader" -a "$@"; }
inside systemctl is-system-running --wait >/dev/null || true

echo "== the helper's unit"
inside systemctl is-active --quiet lumitrove-helper.service ||
  { inside systemctl status lumitrove-helper.service; fail "the helper is not active"; }
pid=$(inside systemctl show -p MainPID --value lumitrove-helper.service)
status=$(inside cat /proc/$pid/status)
grep -q "^NoNewPrivs:.*1$" <<<"$status" || fail "no_new_privs is not set"
grep -q "^Seccomp:.*2$" <<<"$status" || fail "no system-call filter"
bounding=$(capsh --decode="$(sed -n 's/^CapBnd:\t//p' <<<"$status")" | sed 's/.*=//' | tr , '\n' | sort)
declared=$(sed -n 's/^CapabilityBoundingSet=//p' "$root/lib/systemd/system/lumitrove-helper.service" |
  tr ' ' '\n' | tr A-Z a-z | sort)
[ "$bounding" = "$declared" ] || fail "bounding set $bounding, the unit names $declared"
[ "$(inside readlink /proc/$pid/ns/mnt)" != "$(inside readlink /proc/1/ns/mnt)" ] ||
  fail "the helper shares the system's mount namespace"
[ "$(inside stat -c %U:%G:%a /run/lumitrove/helper.sock)" = root:lumitrove:660 ] ||
  fail "socket owner or mode"
[ "$(inside stat -c %U:%a /run/lumitrove)" = root:755 ] || fail "socket directory"
inside systemd-analyze security lumitrove-helper.service | tail -1

echo "== sysctls in the helper's mount namespace"
nsenter -t "$pid" -m -- unshare --net sh -c \
  'echo 0 > /proc/sys/net/ipv4/conf/all/rp_filter' ||
  fail "a private network namespace cannot set its own sysctls"
if nsenter -t "$pid" -m -- sh -c 'echo 1 > /proc/sys/kernel/sysrq' 2>/dev/null; then
  fail "the system's sysctls are writable from the helper's namespace"
fi

echo "== the installed broker, admitted"
reply=$(inside setpriv --reuid=tester --regid=tester --init-groups env HOME=/home/tester \
  python3 - 2>&1 <<'EOF' || true
import json, os, socket, struct, subprocess, sys
p = subprocess.Popen(["/usr/lib/lumitrove/lumitrove-broker", "--stdio"],
                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
body = json.dumps({"id": 7, "channel": "lumitrove/vpn", "method": "disconnect"}).encode()
p.stdin.write(struct.pack("<I", len(body)) + body)
p.stdin.flush()
n = struct.unpack("<I", p.stdout.read(4))[0]
print(p.stdout.read(n).decode())
p.stdin.close()
p.wait(timeout=20)
EOF
)
echo "$reply"
grep -q '"stage":"disconnected"' <<<"$reply" || fail "the installed broker was not served"
echo "nspawn check passed"
