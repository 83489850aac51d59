# Shell side of a conversation with a broker on its standard streams (4-byte little-endian
# length, then one JSON request or response), for rig and demonstration scripts:
#   . tests/rigs/broker_frames.sh
#   broker_open DIR setpriv ... /usr/lib/lumitrove/lumitrove-broker --stdio
#   broker_send '{"id":1,"channel":"lumitrove/vpn","method":"status"}'
#   reply=$(broker_reply 1 20)     # the response with id 1, waiting at most 20 seconds
#   broker_close
# One conversation at a time per shell.

broker_dir=
broker_pid=

# broker_open DIR COMMAND...: starts the broker with its input on a pipe this shell holds open
# (descriptor 8) and its replies collected in DIR/replies.
broker_open() {
  broker_dir=$1
  shift
  rm -f "$broker_dir/requests" "$broker_dir/replies"
  mkfifo "$broker_dir/requests"
  : >"$broker_dir/replies"
  "$@" <"$broker_dir/requests" >"$broker_dir/replies" 2>/dev/null &
  broker_pid=$!
  exec 8>"$broker_dir/requests"
}

# broker_send JSON: one request frame.
broker_send() {
  local n
  n=$(printf %s "$1" | wc -c)
  printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((n & 255)) $((n >> 8 & 255)) \
    $((n >> 16 & 255)) $((n >> 24 & 255)))" >&8
  printf %s "$1" >&8
}

# broker_frames: every reply received so far, one JSON text a line.
broker_frames() {
  python3 -c '
import struct, sys
data = open(sys.argv[1], "rb").read()
while len(data) >= 4:
    n = struct.unpack("<I", data[:4])[0]
    if len(data) < 4 + n:
        break
    print(data[4:4 + n].decode())
    data = data[4 + n:]
' "$broker_dir/replies"
}

# broker_reply ID SECONDS: prints the response with that id once it has arrived; fails when it
# has not within SECONDS.
broker_reply() {
  local i
  for ((i = 0; i < $2 * 20; i++)); do
    if broker_frames | grep -m1 "^{\"id\":$1,"; then return 0; fi
    sleep 0.05
  done
  return 1
}

# broker_close: ends the broker's input and waits for it to exit (at most 10 seconds).
broker_close() {
  exec 8>&-
  local i
  for ((i = 0; i < 200; i++)); do
    kill -0 "$broker_pid" 2>/dev/null || break
    sleep 0.05
  done
  kill -KILL "$broker_pid" 2>/dev/null || true
  wait "$broker_pid" 2>/dev/null || true
}
