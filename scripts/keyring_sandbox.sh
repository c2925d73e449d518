#!/usr/bin/env bash
# A private keyring for the tests: gnome-keyring-daemon (its Secret Service only), unlocked with a
# test password, on a D-Bus session bus of its own, every file under a folder the caller names.
# Tests that store keys talk to it and never to the user's own keyring.
#
#   scripts/keyring_sandbox.sh start FOLDER   start a fresh, empty keyring and wait until it answers
#   scripts/keyring_sandbox.sh env   FOLDER   print the exports a client needs (eval "$(… env FOLDER)")
#   scripts/keyring_sandbox.sh stop  FOLDER   end the processes started by `start` (by their pids)
#
# Works headless and as root: no display, no systemd user session, no service activation (a
# client never starts anything on this bus; a missing keyring fails at once).
set -euo pipefail

command="${1:-}"
folder="${2:-${QUOREL_KEYRING_SANDBOX:-}}"
usage() { echo "usage: $0 start|stop|env FOLDER" >&2; exit 2; }
[ -n "$command" ] && [ -n "$folder" ] || usage
mkdir -p "$folder"
folder="$(cd "$folder" && pwd)"

runtime="$folder/runtime"   # XDG_RUNTIME_DIR of the daemon: the bus socket, the keyring's control
logs="$folder/logs"
pids="$folder/pids"         # one pid per line, in start order
bus="unix:path=$runtime/bus"
password="quorel-test-keyring"

say() { echo "[keyring-sandbox] $*" >&2; }

print_env() {
  echo "export DBUS_SESSION_BUS_ADDRESS='$bus'"
  # Tells the tests which bus is the test keyring's (they refuse to store keys on any other).
  echo "export QUOREL_TEST_KEYRING_BUS='$bus'"
}

# The environment of the bus and the daemon: nothing outside the folder.
daemon_env() {
  export HOME="$folder/home" XDG_RUNTIME_DIR="$runtime" XDG_CONFIG_HOME="$folder/config" \
         XDG_DATA_HOME="$folder/data" XDG_CACHE_HOME="$folder/cache" XDG_STATE_HOME="$folder/state"
  export DBUS_SESSION_BUS_ADDRESS="$bus"
  export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$folder/no-system-bus"
  unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL
}

wait_for() {  # wait_for SECONDS COMMAND...: poll until COMMAND succeeds
  local deadline=$((SECONDS + $1)); shift
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

show_logs() { for f in "$logs"/*.log; do echo "--- $f" >&2; tail -n 30 "$f" >&2; done; }

# The keyring answers and has an unlocked default collection to store into.
keyring_ready() {
  local reply
  reply="$(timeout 5 dbus-send --session --print-reply --dest=org.freedesktop.secrets \
    /org/freedesktop/secrets org.freedesktop.Secret.Service.ReadAlias string:default 2>/dev/null)" || return 1
  grep -q 'object path "/org/freedesktop/secrets/collection/' <<<"$reply"
}

cmd_start() {
  daemon_env
  [ ! -s "$pids" ] || cmd_stop
  # A fresh keyring every time: nothing a previous run stored is left.
  rm -rf "$runtime" "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
  mkdir -p "$logs" "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
  mkdir -p -m 700 "$runtime"
  : >"$pids"
  local started=$SECONDS

  cat >"$folder/session-bus.conf" <<EOF2
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>$bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF2
  dbus-daemon --config-file="$folder/session-bus.conf" --nofork --nopidfile \
    >"$logs/dbus.log" 2>&1 </dev/null &
  echo $! >>"$pids"
  wait_for 10 test -S "$runtime/bus" || { show_logs; return 1; }

  # --unlock reads the password from standard input and creates the "login" keyring with it,
  # the default collection, unlocked.
  printf '%s' "$password" | gnome-keyring-daemon --foreground --unlock --components=secrets \
    >"$logs/gnome-keyring.log" 2>&1 &
  echo $! >>"$pids"
  wait_for 15 keyring_ready || { say "the keyring did not come up"; show_logs; return 1; }
  say "ready in $((SECONDS - started)) s on $bus"
}

# Running (an ended process stays a zombie until its new parent reaps it: that counts as ended).
alive() {
  local state
  state="$(sed -e 's/^.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1)" || return 1
  [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}

cmd_stop() {
  [ -f "$pids" ] || return 0
  local pid remaining
  # Reverse start order: the keyring first, the bus last.
  for pid in $(tac "$pids"); do kill -TERM "$pid" 2>/dev/null || true; done
  for _ in $(seq 1 60); do
    remaining=0
    for pid in $(cat "$pids"); do alive "$pid" && remaining=1; done
    [ "$remaining" -eq 0 ] && break
    sleep 0.05
  done
  for pid in $(cat "$pids"); do alive "$pid" && kill -KILL "$pid" 2>/dev/null; done
  rm -f "$pids"
  rm -rf "$runtime"
}

case "$command" in
  start) cmd_start ;;
  stop) cmd_stop ;;
  env) print_env ;;
  *) usage ;;
esac
