#!/usr/bin/env bash
# A private sound server for the tests, with virtual devices, every file under a folder the caller
# names. CI_AUDIO_BACKEND chooses the server:
#   pipewire (default)  PipeWire + WirePlumber + pipewire-pulse on a private D-Bus session bus
#   pulseaudio          the PulseAudio daemon alone, with a start-up script of its own (no hardware,
#                       udev, X11 or D-Bus modules); PipeWire clients find no server
#
#   scripts/audio_sandbox.sh start  FOLDER   start it and wait until the devices are ready
#   scripts/audio_sandbox.sh env    FOLDER   print the exports a client needs (eval "$(… env FOLDER)")
#   scripts/audio_sandbox.sh status FOLDER   show the server, its defaults and devices (exit 1 when down)
#   scripts/audio_sandbox.sh stop   FOLDER   end the processes started by `start` (by their pids)
#
# Devices:
#   sink   ci_speakers           "the speakers", default sink; its monitor is the system audio
#   sink   ci_micfeed            play into it to speak into the virtual microphone
#   source ci_mic                the virtual microphone (remap of ci_micfeed.monitor), default source
#
# Nothing is written outside FOLDER: the servers get their own HOME, XDG folders and runtime folder,
# and a D-Bus session bus of their own (without service activation), so libdbus never starts one.
set -euo pipefail

command="${1:-}"
folder="${2:-${QUOREL_AUDIO_SANDBOX:-}}"
usage() { echo "usage: $0 start|stop|env|status FOLDER" >&2; exit 2; }
[ -n "$command" ] && [ -n "$folder" ] || usage
mkdir -p "$folder"
folder="$(cd "$folder" && pwd)"
backend="${CI_AUDIO_BACKEND:-pipewire}"
case "$backend" in pipewire | pulseaudio) ;; *) echo "unknown CI_AUDIO_BACKEND=$backend" >&2; exit 2 ;; esac

runtime="$folder/runtime"   # XDG_RUNTIME_DIR of the servers: pipewire-0, pulse/native, bus
logs="$folder/logs"
pids="$folder/pids"         # one pid per line, in start order
pulse_socket="$runtime/pulse/native"

say() { echo "[audio-sandbox] $*" >&2; }

print_env() {
  echo "export PIPEWIRE_RUNTIME_DIR='$runtime'"
  echo "export PIPEWIRE_REMOTE='pipewire-0'"
  echo "export PULSE_SERVER='unix:$pulse_socket'"
  echo "export PULSE_COOKIE='$folder/pulse-cookie'"
  echo "export PULSE_CLIENTCONFIG='$folder/pulse-client.conf'"
  echo "export QUOREL_TEST_SOUND_BACKEND='$backend'"
}

# The environment of the server processes and of the commands run here.
server_env() {
  export HOME="$folder/home" XDG_RUNTIME_DIR="$runtime" XDG_CONFIG_HOME="$folder/config" \
         XDG_STATE_HOME="$folder/state" XDG_DATA_HOME="$folder/data" XDG_CACHE_HOME="$folder/cache"
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime/bus"
  # No system bus for the servers: they must not reach the machine's services.
  export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$folder/no-system-bus"
  unset DISPLAY WAYLAND_DISPLAY
  eval "$(print_env)"
}

wait_for() {  # wait_for SECONDS COMMAND...: poll until COMMAND succeeds
  local deadline=$((SECONDS + $1)); shift
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

start_background() {  # start_background NAME COMMAND...: remember the pid
  local name=$1; shift
  "$@" >"$logs/$name.log" 2>&1 </dev/null &
  echo $! >>"$pids"
}

show_logs() { for f in "$logs"/*.log; do echo "--- $f" >&2; tail -n 30 "$f" >&2; done; }

server_up() { timeout 5 pactl info >/dev/null 2>&1; }

default_is() {  # default_is Sink|Source NAME
  timeout 5 pactl info 2>/dev/null | grep -qx "Default $1: $2"
}

source_exists() { timeout 5 pactl list short sources 2>/dev/null | awk '{print $2}' | grep -qx "$1"; }

start_pipewire() {
  cat >"$folder/session-bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$runtime/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
  start_background dbus dbus-daemon --config-file="$folder/session-bus.conf" --nofork --nopidfile
  wait_for 10 test -S "$runtime/bus" || { show_logs; return 1; }

  start_background pipewire pipewire
  wait_for 10 test -S "$runtime/pipewire-0" || { show_logs; return 1; }
  start_background wireplumber wireplumber
  start_background pipewire-pulse pipewire-pulse
  wait_for 15 server_up || { show_logs; return 1; }
  wait_for 15 timeout 5 wpctl status || { show_logs; return 1; }

  pactl load-module module-null-sink sink_name=ci_speakers rate=48000 channels=2 \
    sink_properties=device.description=CI-Speakers >/dev/null
  pactl load-module module-null-sink sink_name=ci_micfeed rate=48000 channels=1 \
    sink_properties=device.description=CI-MicFeed >/dev/null
  pactl load-module module-remap-source source_name=ci_mic master=ci_micfeed.monitor channels=1 \
    source_properties=device.description=CI-Microphone >/dev/null
}

# The daemon as a desktop runs it, minus the machine's devices: the same virtual devices as above.
start_pulseaudio() {
  cat >"$folder/sandbox.pa" <<EOF
load-module module-native-protocol-unix auth-anonymous=1 auth-cookie-enabled=0
load-module module-null-sink sink_name=ci_speakers rate=48000 channels=2 sink_properties=device.description=CI-Speakers
load-module module-null-sink sink_name=ci_micfeed rate=48000 channels=1 sink_properties=device.description=CI-MicFeed
load-module module-remap-source source_name=ci_mic master=ci_micfeed.monitor channels=1 source_properties=device.description=CI-Microphone
# A null sink renders up to 2 s ahead while nobody asks for low latency, so a recorder that connects
# to its monitor can get nothing for that long (a sound card's sink does not). A 20 ms consumer on
# both monitors, into a sink of its own, keeps them at low latency; suspending and resuming each
# sink drops what was rendered ahead before.
load-module module-null-sink sink_name=sandbox_drain rate=48000 channels=2 sink_properties=device.description=Sandbox-Drain
load-module module-loopback source=ci_speakers.monitor sink=sandbox_drain latency_msec=20 source_dont_move=true sink_dont_move=true
load-module module-loopback source=ci_micfeed.monitor sink=sandbox_drain latency_msec=20 source_dont_move=true sink_dont_move=true
suspend-sink ci_speakers 1
suspend-sink ci_speakers 0
suspend-sink ci_micfeed 1
suspend-sink ci_micfeed 0
set-default-sink ci_speakers
set-default-source ci_mic
EOF
  # -n: not the system's default.pa; the sandbox's HOME keeps its state files out of the user's.
  start_background pulseaudio pulseaudio -n -F "$folder/sandbox.pa" --daemonize=no \
    --exit-idle-time=-1 --use-pid-file=no --system=no --log-target=stderr --log-level=warning
  wait_for 15 server_up || { show_logs; return 1; }
}

cmd_start() {
  server_env
  if [ -s "$pids" ] && server_up; then say "already running in $folder"; return 0; fi
  [ ! -s "$pids" ] || cmd_stop
  rm -rf "$runtime"
  mkdir -p "$logs" "$HOME" "$XDG_CONFIG_HOME" "$XDG_STATE_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
  mkdir -p -m 700 "$runtime"
  echo "autospawn = no" >"$folder/pulse-client.conf"
  # The session manager must not take the machine's sound cards, cameras or Bluetooth devices
  # (a developer's desktop has them): only the virtual devices below exist.
  mkdir -p "$XDG_CONFIG_HOME/wireplumber/main.lua.d" "$XDG_CONFIG_HOME/wireplumber/bluetooth.lua.d"
  printf '%s\n' "alsa_monitor.enabled = false" "v4l2_monitor.enabled = false" "libcamera_monitor.enabled = false" \
    >"$XDG_CONFIG_HOME/wireplumber/main.lua.d/51-quorel-sandbox.lua"
  echo "bluez_monitor.enabled = false" >"$XDG_CONFIG_HOME/wireplumber/bluetooth.lua.d/51-quorel-sandbox.lua"
  : >"$pids"
  local started=$SECONDS

  if [ "$backend" = pulseaudio ]; then start_pulseaudio || return 1; else start_pipewire || return 1; fi
  wait_for 10 source_exists ci_mic || { show_logs; return 1; }
  pactl set-default-sink ci_speakers
  pactl set-default-source ci_mic
  wait_for 10 default_is Sink ci_speakers || { say "default sink not taken"; show_logs; return 1; }
  wait_for 10 default_is Source ci_mic || { say "default source not taken"; show_logs; return 1; }
  say "ready in $((SECONDS - started)) s: $(pactl info | grep 'Server Name')"
}

# Running (an ended process stays a zombie until its new parent reaps it: that counts as ended).
alive() {
  local state
  state="$(sed -e 's/^.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1)" || return 1
  [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}

# Still one of this folder's servers: every process `start` runs has this runtime folder in its
# environment. A pid whose process ended may already belong to another program (pids wrap around
# at 32768 here, and a test run starts thousands of processes), such as another test's server.
ours() { tr '\0' '\n' <"/proc/$1/environ" 2>/dev/null | grep -qxF "XDG_RUNTIME_DIR=$runtime"; }

cmd_stop() {
  [ -f "$pids" ] || return 0
  local pid remaining
  # Reverse start order: clients of the server first, the bus last.
  for pid in $(tac "$pids"); do ours "$pid" && kill -TERM "$pid" 2>/dev/null || true; done
  for _ in $(seq 1 60); do
    remaining=0
    for pid in $(cat "$pids"); do alive "$pid" && ours "$pid" && remaining=1; done
    [ "$remaining" -eq 0 ] && break
    sleep 0.05
  done
  for pid in $(cat "$pids"); do alive "$pid" && ours "$pid" && kill -KILL "$pid" 2>/dev/null; done
  rm -f "$pids"
  rm -rf "$runtime"
}

cmd_status() {
  server_env
  server_up || { say "not running in $folder"; return 1; }
  pactl info | grep -E 'Server Name|Default Sink|Default Source'
  echo "sinks:"; pactl list short sinks
  echo "sources:"; pactl list short sources
}

case "$command" in
  start) cmd_start ;;
  stop) cmd_stop ;;
  env) print_env ;;
  status) cmd_status ;;
  *) usage ;;
esac
