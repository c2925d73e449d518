#!/usr/bin/env bash
# Builds the Debian package from a finished build folder and checks it as a desktop would see it
# once installed: lintian finds no error, and the unpacked package holds the program, the speech
# recogniser's libraries and CPU code (which the program finds), a valid desktop entry whose Exec
# and Icon name what is installed, the application icon at every size in the hicolor theme, a
# manual page that renders cleanly and documents every mode of --help, and the Debian copyright
# and changelog files.
#
#   debian_package_test.sh CPACK BUILD_FOLDER VERSION
set -uo pipefail
cpack="$1"
build="$2"
version="$3"

for tool in dpkg-deb lintian desktop-file-validate man file readelf; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "FAIL: $tool is missing (scripts/install-deps.sh installs it)"
    exit 1
  fi
done

scratch="$(mktemp -d /tmp/quorel-package.XXXXXX)"
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

echo "== cpack"
if ! "$cpack" --config "$build/CPackConfig.cmake" -B "$scratch/cpack" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log"
  echo "FAIL: cpack failed"
  exit 1
fi
deb="$scratch/cpack/quorel_${version}-1_amd64.deb"
if [ ! -f "$deb" ]; then
  ls -l "$scratch/cpack"
  echo "FAIL: cpack made no $(basename "$deb")"
  exit 1
fi

echo "== control fields"
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = quorel ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "${version}-1" ] || fail "Version is '$(field Version)'"
[ "$(field Section)" = sound ] || fail "Section is '$(field Section)'"
depends="$(field Depends)"
echo "Depends: $depends"
# The runtime-only packages, and what dpkg-shlibdeps found for the linked libraries; one entry a
# line, versions dropped.
entries="$(sed 's/, /\n/g; s/ ([^)]*)//g' <<<"$depends")"
for package in "pipewire | pulseaudio" "wireplumber | pipewire-media-session | pulseaudio" \
  libqt6svg6 qt6-qpa-plugins pocketsphinx-en-us libc6 libqt6core6 libpipewire-0.3-0 libpulse0 \
  libpocketsphinx3 libwebrtc-audio-processing1 libavcodec59 libsecret-1-0 libcurl4; do
  grep -qxF "$package" <<<"$entries" || fail "Depends lacks $package"
done
recommends="$(field Recommends)"
grep -q "gnome-session-canberra" <<<"$recommends" || fail "Recommends lacks gnome-session-canberra"
# Installing the package never changes the desktop's sound server: every Depends or Recommends
# clause that names a sound server (or the packages that switch to one) is met by either server.
for clause in $(sed 's/ ([^)]*)//g; s/, /\n/g; s/ | /|/g' <<<"$depends, $recommends"); do
  case "|$clause|" in
    *"|pulseaudio|"* | *"|pipewire|"* | *"|pipewire-pulse|"* | *"|wireplumber|"* | *"|pipewire-audio|"*)
      [[ "|$clause|" == *"|pulseaudio|"* && ( "|$clause|" == *"|pipewire"* || "|$clause|" == *"|wireplumber|"* ) ]] ||
        fail "the clause '$clause' does not leave the choice of sound server" ;;
  esac
done

echo "== lintian"
# Errors fail the test; warnings are shown.
lintian --allow-root --fail-on error "$deb" | tee "$scratch/lintian.log"
[ "${PIPESTATUS[0]}" -eq 0 ] || fail "lintian reports errors"

echo "== contents"
root="$scratch/root"
dpkg-deb -x "$deb" "$root"
binary="$root/usr/bin/quorel"
if [ ! -x "$binary" ]; then
  fail "usr/bin/quorel is missing or not executable"
else
  readelf -S "$binary" | grep -q '\.symtab' && fail "usr/bin/quorel is not stripped"
  [ "$("$binary" --version)" = "quorel $version" ] || fail "quorel --version says '$("$binary" --version)'"
fi
# The speech recogniser's libraries and its CPU code for every x86-64 level, in the private
# library folder the program's run path names; the unpacked program loads the best for this
# processor from there (--probe says which; no sound server answers at the addresses given).
private="$root/usr/lib/quorel"
for library in libwhisper.so.1 libggml.so.0 libggml-base.so.0 libggml-cpu-x64.so \
  libggml-cpu-haswell.so libggml-cpu-skylakex.so; do
  [ -f "$private/$library" ] || fail "usr/lib/quorel/$library is missing"
done
readelf -d "$binary" | grep -qF '[$ORIGIN/../lib/quorel]' || fail "usr/bin/quorel's run path is not \$ORIGIN/../lib/quorel"
if [ -x "$binary" ]; then
  cpu="$(PIPEWIRE_REMOTE=none PIPEWIRE_RUNTIME_DIR="$scratch" PULSE_SERVER="unix:$scratch/none" \
    "$binary" --probe 2>&1 >/dev/null | sed -n 's/^probe: speech recogniser CPU code //p')"
  echo "CPU code: $cpu"
  [[ "$cpu" =~ ^[a-z0-9_]+\ \( ]] || fail "the unpacked program loads no CPU code: '$cpu'"
fi
if find "$root" -name 'quorel-archive-server*' | grep -q .; then
  fail "the package holds the archive server"
fi

entry="$root/usr/share/applications/quorel.desktop"
if [ ! -f "$entry" ]; then
  fail "usr/share/applications/quorel.desktop is missing"
else
  # Its "errors that will be fatal in the future" and hints leave the exit status 0: any output
  # counts.
  complaints="$(desktop-file-validate "$entry" 2>&1)" || fail "desktop-file-validate rejects quorel.desktop"
  [ -z "$complaints" ] || fail "desktop-file-validate: $complaints"
  value() { sed -n "s/^$1=//p" "$entry"; }
  [ -x "$root/usr/bin/$(value Exec)" ] || fail "Exec=$(value Exec) names no installed program"
  [ "$(value Icon)" = quorel ] || fail "Icon is '$(value Icon)'"
  # The window's class is the desktop file name the program sets, "quorel".
  [ "$(value StartupWMClass)" = quorel ] || fail "StartupWMClass is '$(value StartupWMClass)'"
fi

icons="$root/usr/share/icons/hicolor"
grep -q '<svg' "$icons/scalable/apps/quorel.svg" 2>/dev/null || fail "no scalable/apps/quorel.svg"
for size in 16 22 24 32 48 64 128 256; do
  png="$icons/${size}x${size}/apps/quorel.png"
  description="$(file -b "$png" 2>&1)"
  grep -q "^PNG image data, $size x $size," <<<"$description" ||
    fail "${size}x${size}/apps/quorel.png: $description"
done

page="$root/usr/share/man/man1/quorel.1.gz"
if ! gzip -t "$page" 2>/dev/null; then
  fail "usr/share/man/man1/quorel.1.gz is missing or not gzip"
else
  warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)"
  [ -z "$warnings" ] || fail "the manual page has troff warnings: $warnings"
  text="$(LC_ALL=C MANWIDTH=200 man -l "$page" 2>/dev/null)"
  grep -q "quorel - record meetings" <<<"$text" || fail "the manual page has no NAME line"
  # Every mode --help lists is documented.
  if [ -x "$binary" ]; then
    modes="$("$binary" --help | grep -oE '^  --[a-z-]+')"
    [ -n "$modes" ] || fail "quorel --help lists no modes"
    for mode in $modes; do
      grep -qE "^ +$mode( |$)" <<<"$text" || fail "the manual page lacks the mode $mode"
    done
  fi
fi

for file in copyright changelog.Debian.gz; do
  [ -f "$root/usr/share/doc/quorel/$file" ] || fail "usr/share/doc/quorel/$file is missing"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "the package is complete"
