# A private system for rigs that install the package: sourced, then, inside a mount namespace
# of the caller's own,
#   rig_private_system DIR
# puts an empty overlay (kept under DIR) over /etc, /usr and /var and an empty tmpfs on /run, so
# that dpkg, the package's scripts and the helper change only what vanishes with the namespace.
rig_private_system() {
  local layers=$1/layers d
  mkdir -m 0755 "$layers"
  mount -t tmpfs -o mode=0755 tmpfs "$layers"
  for d in etc usr var; do
    mkdir -m 0755 "$layers/$d" "$layers/$d/up" "$layers/$d/work"
    mount -t overlay overlay \
      -o "lowerdir=/$d,upperdir=$layers/$d/up,workdir=$layers/$d/work" "/$d"
  done
  mount -t tmpfs -o mode=0755 tmpfs /run
}

# Inside the private system,
#   rig_install_package DIR DEB
# installs the package DEB after stand-ins of what it needs but this machine does not run (kept
# under DIR, with dpkg's output), and lets polkit's check allow, as no polkit daemon runs here.
rig_install_package() {
  local standin
  for standin in $(packaging/standin_packages.sh "$1" systemd-resolved); do
    dpkg -i "$standin" >/dev/null
  done
  dpkg -i "$2" >"$1/dpkg.log" 2>&1 || { cat "$1/dpkg.log" >&2; return 1; }
  printf '#!/bin/sh\nexit 0\n' >/usr/bin/pkcheck
}
