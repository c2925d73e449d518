#!/usr/bin/env bash
# The kill trial: the real application, started headless with `quorel --autostart`, records tones
# played into the virtual microphone and speakers of a private sound server and uploads to a real
# HTTPS archive server; it is killed with SIGKILL at a random moment of each recording and
# started again, which repairs the recording it left and starts the next one. After the last kill
# it is started once more without recording until every recording has been uploaded.
#
# Per kill it measures how close the repaired recording's audio comes to the moment of the kill
# (on CLOCK_MONOTONIC, against the manifest's first-frame anchor; the track that ends first
# counts), that every salvaged segment decodes cleanly with the ffmpeg tool, and that the archive
# server holds every listed segment with the manifest's SHA-256. Exits 1 when a kill lost more
# than the limit or a check failed.
#
#   scripts/kill_trial.sh [BUILD_FOLDER] [KILLS]     (default build/tests, 20 kills)
#
# Takes about KILLS x 30 s. Needs the programs built in BUILD_FOLDER (`quorel`,
# `quorel-archive-server`), the sound servers the test command uses, pacat, openssl and ffmpeg.
# QUOREL_KILL_MIN/QUOREL_KILL_MAX bound the seconds of recording before a kill (default 3 and 45,
# which spans the 30 s segment boundary); QUOREL_KILL_SEED makes the moments repeatable.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$here/build/tests}" && pwd)"
kills="${2:-20}"
for tool in pacat openssl ffmpeg python3; do
  command -v "$tool" >/dev/null || { echo "kill trial: $tool is missing" >&2; exit 2; }
done

sandbox="$(mktemp -d /tmp/quorel-kill-trial.XXXXXX)"
audio="$sandbox/audio"
trap '"$here/scripts/audio_sandbox.sh" stop "$audio" >/dev/null 2>&1 || true; rm -rf "$sandbox"' EXIT
"$here/scripts/audio_sandbox.sh" start "$audio"
eval "$("$here/scripts/audio_sandbox.sh" env "$audio")"

QUOREL_BINARY="$build/src/app/quorel" \
QUOREL_ARCHIVE_SERVER="$build/tools/archive_server/quorel-archive-server" \
QUOREL_SANDBOX="$sandbox" QUOREL_KILLS="$kills" \
  python3 - <<'PYTHON'
import hashlib, json, math, os, random, re, signal, statistics, struct, subprocess, sys, threading, time

quorel = os.environ["QUOREL_BINARY"]
server_binary = os.environ["QUOREL_ARCHIVE_SERVER"]
sandbox = os.environ["QUOREL_SANDBOX"]
kills = int(os.environ["QUOREL_KILLS"])
earliest = float(os.environ.get("QUOREL_KILL_MIN", "3"))
latest = float(os.environ.get("QUOREL_KILL_MAX", "45"))
limit_seconds = 1.5
chooser = random.Random(os.environ.get("QUOREL_KILL_SEED"))

def path(*parts):
    return os.path.join(sandbox, *parts)

def now():
    return time.clock_gettime_ns(time.CLOCK_MONOTONIC)

# The archive server over HTTPS with a self-signed certificate.
subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                "-keyout", path("tls-key.pem"), "-out", path("tls-cert.pem")],
               check=True, capture_output=True)
key = "kill-trial-key"
with open(path("server.key"), "w") as f:
    f.write(key + "\n")
server = subprocess.Popen([server_binary, "--listen", "127.0.0.1:0", "--storage", path("server"),
                           "--key-file", path("server.key"), "--log", path("server.log"),
                           "--cert", path("tls-cert.pem"), "--cert-key", path("tls-key.pem")],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
url = None
for line in server.stdout:
    match = re.search(r"listening on (https://127\.0\.0\.1:\d+)", line)
    if match:
        url = match.group(1)
        break
if not url:
    sys.exit("kill trial: the archive server did not start")
threading.Thread(target=lambda: [None for _ in server.stdout], daemon=True).start()

# Tones into the virtual microphone (440 Hz) and the speakers (1 kHz) for the whole trial.
def play(sink, channels, hz):
    player = subprocess.Popen(["pacat", "--raw", "--format=float32le", "--rate=48000",
                               "--channels=" + str(channels), "-d", sink],
                              stdin=subprocess.PIPE)
    # One second holds a whole number of periods: it repeats without a jump.
    second = b"".join(struct.pack("<f", 0.2 * math.sin(2 * math.pi * hz * i / 48000)) * channels
                      for i in range(48000))
    def feed():
        try:
            while True:
                player.stdin.write(second)
        except (BrokenPipeError, ValueError, OSError):
            pass
    threading.Thread(target=feed, daemon=True).start()
    return player

players = [play("ci_micfeed", 1, 440), play("ci_speakers", 2, 1000)]

home = path("home")
for folder in ("home", "config/Quorel", "data", "state", "cache", "runtime"):
    os.makedirs(path(folder), exist_ok=True)
os.chmod(path("runtime"), 0o700)
with open(path("config", "Quorel", "settings.json"), "w") as f:
    json.dump({"serverURL": url, "meetingDetectionMode": "off", "setupCompleted": True}, f)
environment = dict(os.environ, HOME=home, XDG_CONFIG_HOME=path("config"),
                   XDG_DATA_HOME=path("data"), XDG_STATE_HOME=path("state"),
                   XDG_CACHE_HOME=path("cache"), XDG_RUNTIME_DIR=path("runtime"),
                   QUOREL_API_KEY=key, QUOREL_CA_FILE=path("tls-cert.pem"))
environment.pop("DISPLAY", None)
environment.pop("WAYLAND_DISPLAY", None)
recordings = path("data", "Quorel", "Recordings")

class Run:
    """One quorel process; its standard output is collected line by line."""
    def __init__(self, arguments, name):
        self.lines = []
        self.log = open(path(name + ".out"), "w")
        self.process = subprocess.Popen([quorel] + arguments, env=environment,
                                        stdout=subprocess.PIPE, stderr=self.log, text=True)
        threading.Thread(target=self.collect, daemon=True).start()

    def collect(self):
        for line in self.process.stdout:
            self.lines.append(line.rstrip("\n"))
            self.log.write(line)
            self.log.flush()

    def await_line(self, prefix, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            for line in list(self.lines):
                if line.startswith(prefix):
                    return line[len(prefix):].split(" ")[0]
            if self.process.poll() is not None:
                time.sleep(0.2)
                for line in list(self.lines):
                    if line.startswith(prefix):
                        return line[len(prefix):].split(" ")[0]
                return None
            time.sleep(0.05)
        return None

killed = []  # (recording id, CLOCK_MONOTONIC nanoseconds of the kill, seconds recorded)
for number in range(1, kills + 1):
    run = Run(["--autostart", "3600"], "run%02d" % number)
    started = run.await_line("Recording started: ", 60)
    if not started:
        run.process.kill()
        sys.exit("kill trial: run %d started no recording (see %s)" % (number, path("run%02d.out" % number)))
    started_at = time.monotonic()
    time.sleep(chooser.uniform(earliest, latest))
    moment = now()
    run.process.send_signal(signal.SIGKILL)
    run.process.wait()
    killed.append((started, moment, time.monotonic() - started_at))
    print("kill %2d: %s after %.1f s" % (number, started, killed[-1][2]), flush=True)

# The last start repairs the last recording; it records nothing and uploads what is left.
final = Run([], "final")
ids = {id for id, _, _ in killed}
deadline = time.monotonic() + 300
confirmed = set()

def archived(id):
    try:
        manifest = json.load(open(os.path.join(recordings, id, "manifest.json")))
    except (OSError, ValueError):
        return False
    for track in manifest["tracks"]:
        for segment in track["segments"]:
            stored = path("server", id, segment["file"])
            try:
                digest = hashlib.sha256(open(stored, "rb").read()).hexdigest()
            except OSError:
                return False
            if digest != segment["sha256"]:
                return False
    return manifest["capture_status"] == "partial"

while time.monotonic() < deadline and confirmed != ids:
    confirmed = {id for id in ids if archived(id)}
    time.sleep(1)
final.process.send_signal(signal.SIGTERM)
final.process.wait(timeout=30)

def decodes(file):
    result = subprocess.run(["ffmpeg", "-v", "error", "-xerror", "-i", file, "-f", "null", "-"],
                            capture_output=True, text=True)
    return result.returncode == 0 and result.stderr.strip() == ""

losses = []
failures = []
salvaged_count = 0
kept = 0
print()
print("kill  recorded_s  audio_end_s  lost_s  salvaged (track: s)            decodes  archived")
for number, (id, moment, recorded) in enumerate(killed, 1):
    folder = os.path.join(recordings, id)
    manifest = json.load(open(os.path.join(folder, "manifest.json")))
    anchor = manifest["monotonic_start"]
    # Before the first frame's time is saved the anchor is the session's creation, a little
    # earlier: the loss then comes out a little larger than it was.
    early = "" if anchor["first_frame_confirmed"] else " (anchor: session created)"
    at_kill = (moment - anchor["host_time_nanos"]) / 1e9
    ends = []
    for track in manifest["tracks"]:
        last = track["segments"][-1] if track["segments"] else None
        ends.append((last["start_ms"] + last["duration_ms"]) / 1000 if last else 0.0)
    audio_end = min(ends)
    lost = at_kill - audio_end
    losses.append(lost)
    salvaged = [e for e in manifest["events"] if e["type"] == "salvaged"]
    salvaged_count += len(salvaged)
    clean = all(decodes(os.path.join(folder, e["details"]["file"])) for e in salvaged)
    leftovers = [name for track in manifest["tracks"]
                 for name in os.listdir(os.path.join(folder, track["file"])) if name.endswith(".part")]
    described = ", ".join("%s: %.1f" % (e["details"]["file"].split("/")[0],
                                       int(e["details"]["duration_ms"]) / 1000) for e in salvaged)
    print("%4d  %10.1f  %11.2f  %6.2f  %-30s  %-7s  %s%s" % (
        number, at_kill, audio_end, lost, described or "-", "yes" if clean else "NO",
        "yes" if id in confirmed else "NO", early))
    if lost > limit_seconds:
        failures.append("kill %d lost %.2f s" % (number, lost))
    if not clean:
        failures.append("kill %d: a salvaged segment does not decode cleanly" % number)
    if id not in confirmed:
        failures.append("kill %d: the archive server does not hold every segment" % number)
    kept += len(leftovers)  # journals without a complete fragment, kept and reported

for player in players:
    player.kill()
server.send_signal(signal.SIGTERM)
server.wait(timeout=30)

print()
print("kills %d, salvaged segments %d, unfinished files kept %d" % (len(losses), salvaged_count, kept))
print("lost per kill: median %.2f s, max %.2f s (limit %.1f s)" % (
    statistics.median(losses), max(losses), limit_seconds))
if failures:
    print("FAILED:\n  " + "\n  ".join(failures))
    sys.exit(1)
print("passed")
PYTHON
