# The session of a rig's user, for rigs that run the broker as that user: sourced, then, once
# the caller has defined as_user (which runs a command as the user with
# DBUS_SESSION_BUS_ADDRESS=unix:path=HOME/run/bus),
#   rig_user_session HOME PASSWORD
# starts the user's session bus and a keyring unlocked with PASSWORD, adds both to rig_pids and
# returns once the keyring answers on the bus: the broker opens the user's state, which it keeps
# under a key in the keyring, as it starts.
rig_user_session() {
  local home=$1 password=$2 _
  rig_pids+=("$(as_user dbus-daemon --session --address="unix:path=$home/run/bus" --fork \
    --print-pid=1)")
  as_user sh -c 'printf %s "$1" | gnome-keyring-daemon --foreground --unlock --components=secrets \
    >/dev/null 2>&1 & echo $!' sh "$password" >"$home/run/keyring.pid"
  rig_pids+=("$(cat "$home/run/keyring.pid")")
  for _ in $(seq 200); do
    as_user dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
      grep -q 'boolean true' && return 0
    sleep 0.05
  done
}
