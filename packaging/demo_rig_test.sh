#!/usr/bin/env bash
# scripts/demo --headless on this build tree's programs, as root: it switches protection on
# through the installed package, writes a PNG of the window and leaves nothing behind (no
# namespace, no process, no file in /tmp, no X display lock).
#   demo_rig_test.sh BUILD_DIR
# Exit code 77 means the machine cannot run it (reported as skipped).
set -euo pipefail
build_dir=$(realpath "$1")
source_dir=$(realpath "$(dirname "$0")/..")

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }
[ "$(id -u)" -eq 0 ] || skip "needs root"
unshare --mount --net --propagation private true 2>/dev/null || skip "no private namespaces"
grep -q $'\toverlay$' /proc/filesystems || skip "no overlay file system"
[ -c /dev/net/tun ] || skip "no TUN device"
command -v Xvfb >/dev/null || skip "no Xvfb"

leftovers() {
  ip netns list | grep -e '^lt-cli-' -e '^lt-srv-' || true
  ls -d /tmp/lumitrove-demo.* 2>/dev/null || true
  ls /tmp/.X*-lock 2>/dev/null || true
}
before=$(leftovers)
rm -f "$build_dir/demo/lumitrove-window.png"
png=$("$source_dir/scripts/demo" --headless --build-dir "$build_dir" | tail -n1) ||
  fail "scripts/demo --headless failed"
[ "$png" = "$build_dir/demo/lumitrove-window.png" ] || fail "the demo printed '$png'"
[ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
  fail "$png is not a PNG"
[ "$(leftovers)" = "$before" ] || fail "the demo left behind: $(leftovers)"
echo "demo rig test passed"
