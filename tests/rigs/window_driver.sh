# Drives the product's real window from outside, as a person would: widgets are found in the
# layout report that the window rewrites after every frame (LUMITROVE_UI_LAYOUT_REPORT: lines of
# kind, value and "left top width height" in window pixels), and clicked and typed at with
# xdotool. The report holds only what is shown, and a key only while a tap at its middle reaches
# it: a hidden tab, a page under another, or a key under a page still on its way out is not
# there to be clicked. Sourced with:
#   window_report  the report's path
#   window_x       a command that runs its arguments on the window's display (as its user)
#   window_id      the X window, once known
# Values are given as the report writes them: a line break in a text is "\n".

# window_rect KIND VALUE: prints the first reported rectangle of that key or text.
window_rect() {
  [ -r "$window_report" ] || return 1
  kind=$1 value=$2 awk -F'\t' '$1 == ENVIRON["kind"] && $2 == ENVIRON["value"] {
      print $3; found = 1; exit }
    END { exit !found }' "$window_report"
}

# window_wait KIND VALUE [SECONDS]: waits (30 s unless told) until the window shows it.
window_wait() {
  local deadline=$((SECONDS + ${3:-30}))
  until window_rect "$1" "$2" >/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# window_wait_gone KIND VALUE [SECONDS]: waits until the window no longer shows it.
window_wait_gone() {
  local deadline=$((SECONDS + ${3:-30}))
  while window_rect "$1" "$2" >/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# window_click KIND VALUE: one click at the centre of it, once it is shown and has come to rest
# (a page that slides in is reported on every frame of its way).
window_click() {
  local left top width height rect= previous= deadline=$((SECONDS + 30))
  window_wait "$1" "$2" || return 1
  while :; do
    rect=$(window_rect "$1" "$2") || rect=
    [ -n "$rect" ] && [ "$rect" = "$previous" ] && break
    [ "$SECONDS" -lt "$deadline" ] || return 1
    previous=$rect
    sleep 0.3
  done
  read -r left top width height <<<"$rect"
  "${window_x[@]}" xdotool mousemove --window "$window_id" $((left + width / 2)) \
    $((top + height / 2)) click 1
}

# window_type TEXT: types into the window's focused field.
window_type() {
  "${window_x[@]}" xdotool windowfocus --sync "$window_id" type --delay 5 -- "$1"
}

# window_texts: every text the window shows, one a line.
window_texts() { awk -F'\t' '$1 == "text" { print $2 }' "$window_report"; }
