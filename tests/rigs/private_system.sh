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
