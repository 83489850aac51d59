#!/usr/bin/env bash
# scripts/demo on this build tree's programs, as root, both ways it runs:
#   - headless, walked end to end through the window with xdotool: the demo code typed into the
#     import screen, the locations shown, protection on (traffic through the tunnel), a site
#     exception added and saved while connected (the tunnel rebuilt with it, nothing of the
#     user's past it meanwhile, then the helper answers for the site itself and the site is
#     reached past the tunnel), protection off (traffic past it), a connect to a silent server
#     and its details, a network outage that outlasts the recovery (the window's error and
#     details, traffic past the tunnel afterwards) and the broker killed while connected (the
#     window no longer says the VPN is on); the PNGs it writes are checked to show a picture,
#     not one colour;
#   - on a display (one of the test's own here): the window opens, and Ctrl-C ends the demo;
# and each time it leaves nothing behind (no namespace, no process, no file in /tmp, no X
# display lock).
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

# Other tests may start X servers meanwhile: only the demo's own display counts.
own_display=
leftovers() {
  { ip netns list | grep -e '^lt-cli-' -e '^lt-srv-' || true
    ls -d /tmp/lumitrove-demo.* 2>/dev/null || true
    [ -z "$own_display" ] || ls "/tmp/.X$own_display-lock" "/tmp/.X11-unix/X$own_display" \
      2>/dev/null || true; } | sort
}
before=$(leftovers)
# What appeared since the start: other programs on this machine may remove their own meanwhile.
new_leftovers() { comm -13 <(printf '%s\n' "$before") <(leftovers); }

# -- headless, end to end
png=$build_dir/demo/lumitrove-window.png
sites_png=$build_dir/demo/lumitrove-sites.png
details_png=$build_dir/demo/lumitrove-details.png
rm -f "$png" "$sites_png" "$details_png"
said=$(mktemp)
printed=$("$source_dir/scripts/demo" --headless --check-all --build-dir "$build_dir" \
  2> >(tee "$said" >&2) | tail -n1) || { rm -f "$said"; fail "scripts/demo --headless failed"; }
own_display=$(sed -n "s/^demo: the window's display: ://p" "$said")
rm -f "$said"
[ "$printed" = "$png" ] || fail "the demo printed '$printed'"
# The connected window, the site exceptions with the site on the list and a failed connect's
# details. A drawn window has text, icons and shades; a window that was never painted is one
# colour.
for picture in "$png" "$sites_png" "$details_png"; do
  [ "$(head -c 8 "$picture" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
    fail "$picture is not a PNG"
  colours=$(pngtopnm "$picture" | ppmhist -noheader | wc -l)
  [ "$colours" -ge 64 ] || fail "$picture has only $colours colours"
done
[ -z "$(new_leftovers)" ] || fail "the headless demo left behind: $(new_leftovers)"

# -- on a display: the window opens and Ctrl-C ends everything
display_number=
for n in $(seq 140 180); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display_number=$n; break; }
done
[ -n "$display_number" ] || fail "no free X display number"
log=$(mktemp)
xvfb_pid=
demo_pid=
stop() {
  [ -z "$demo_pid" ] || kill -KILL -- "-$demo_pid" 2>/dev/null || true
  [ -z "$xvfb_pid" ] || { kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; } || true
  rm -f "$log"
}
trap stop EXIT
# Never reset: a reset when the last client leaves cuts off a window still opening the display.
Xvfb ":$display_number" -noreset -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 200); do [ -e "/tmp/.X11-unix/X$display_number" ] && break; sleep 0.05; done
[ -e "/tmp/.X11-unix/X$display_number" ] || fail "Xvfb did not start"
# Started as a job of its own (job control on): Ctrl-C then reaches its whole process group, as
# from a terminal, and it does not ignore it as a plain background command would.
set -m
DISPLAY=":$display_number" "$source_dir/scripts/demo" --build-dir "$build_dir" >"$log" 2>&1 &
demo_pid=$!
set +m
shown=0
for _ in $(seq 1200); do
  if DISPLAY=":$display_number" xdotool search --onlyvisible --name '^Lumitrove$' >/dev/null 2>&1
  then
    shown=1
    break
  fi
  kill -0 "$demo_pid" 2>/dev/null || break
  sleep 0.1
done
[ "$shown" -eq 1 ] || { cat "$log"; fail "the demo's window did not open"; }
kill -INT -- "-$demo_pid"
for _ in $(seq 600); do kill -0 "$demo_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$demo_pid" 2>/dev/null && { cat "$log"; fail "the demo did not end on Ctrl-C"; }
demo_pid=
kill "$xvfb_pid"
wait "$xvfb_pid" 2>/dev/null || true
xvfb_pid=
own_display=$display_number
[ -z "$(new_leftovers)" ] || { cat "$log"; fail "the demo on a display left behind: $(new_leftovers)"; }
echo "demo rig test passed"
