#!/usr/bin/env bash
# Stand-ins for the package's dependencies that this machine does not have installed, for the
# rigs that install the package into a private system: an empty package of each name, built in
# DIR, whose path is printed. systemd-resolved is the one: installing it takes over the host's
# /etc/resolv.conf, and no systemd runs in the rigs to start it (they record resolvectl instead).
#   standin_packages.sh DIR PACKAGE...
set -euo pipefail
dir=$1
shift
for p in "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" && continue
  mkdir -p "$dir/standin-$p/DEBIAN"
  printf 'Package: %s\nVersion: 0~standin\nArchitecture: all\nMaintainer: Lumitrove rigs <rigs@lumitrove.test>\nDescription: stand-in of a rig that installs the package\n' \
    "$p" >"$dir/standin-$p/DEBIAN/control"
  dpkg-deb --root-owner-group --build "$dir/standin-$p" "$dir/standin-$p.deb" >/dev/null
  echo "$dir/standin-$p.deb"
done
