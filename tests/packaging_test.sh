#!/bin/sh
# packaging_test.sh SOURCE_DIR BINARY_DIR
# Builds the Debian package from an already built tree, unpacks it into a scratch root
# (installing it for real would change the machine), checks what it would install, and
# starts the unpacked program in an X server of its own to make it write a MIDI file.
set -eu

source_dir="$1"
binary_dir="$2"
app_id=io.github.pirolune.Pirolune

work="$(mktemp -d "${TMPDIR:-/tmp}/pirolune-packaging.XXXXXX")"
xvfb=""
app=""
cleanup() {
    [ -n "$app" ] && kill "$app" 2>/dev/null || true
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
check() {
    echo "ok: $*"
}

# --- The package ------------------------------------------------------------------------
# With Ninja, cpack runs the tree's install script into its own staging folder under -B
# and builds nothing, so it does not race with other tests that use the same tree. The
# install script still rewrites install_manifest.txt in the tree; no test reads that.
cpack -G DEB --config "$binary_dir/CPackConfig.cmake" -B "$work/cpack" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack -G DEB"; }
version="$(sed -n 's/^ *project(pirolune VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")"
arch="$(dpkg --print-architecture)"
deb="$work/cpack/pirolune_${version}_${arch}.deb"
[ -f "$deb" ] || fail "no $(basename "$deb") among: $(ls "$work/cpack")"
check "cpack built $(basename "$deb")"

field() {
    dpkg-deb -f "$deb" "$1"
}
for pair in "Package=pirolune" "Version=$version" "Architecture=$arch" "Section=sound"; do
    name="${pair%%=*}"
    [ "$(field "$name")" = "${pair#*=}" ] || fail "$name is '$(field "$name")', not '${pair#*=}'"
done
check "Package, Version, Architecture and Section"
case "$(field Maintainer)" in
*"<"*@*">") check "Maintainer: $(field Maintainer)" ;;
*) fail "Maintainer '$(field Maintainer)' has no mail address" ;;
esac
[ -n "$(field Description)" ] || fail "no Description"

# The Qt libraries come from dpkg-shlibdeps; the plugins, the font and the sound libraries,
# which the program opens at run time, only from our list.
depends="$(field Depends)"
for dep in libc6 libqt6core6 libqt6gui6 libqt6widgets6 libxkbcommon0 libxkbcommon-x11-0 libwayland-client0 libfluidsynth3 libpulse0 libsndfile1 libexpat1 libzip4 qt6-qpa-plugins libqt6svg6 fonts-ipaexfont-gothic fonts-noto-core; do
    printf '%s\n' "$depends" | tr ',' '\n' | sed 's/^ *//; s/ .*//' | grep -qx "$dep" ||
        fail "Depends lacks $dep: $depends"
done
check "Depends: $depends"
[ "$(field Suggests)" = "fluid-soundfont-gm" ] || fail "Suggests is '$(field Suggests)'"
check "Suggests: fluid-soundfont-gm"
# Without the Wayland plugin the program runs through XWayland, and without Qt's translations
# its dialogs speak English, so they are recommended only.
[ "$(field Recommends)" = "qt6-wayland, qt6-translations-l10n" ] ||
    fail "Recommends is '$(field Recommends)'"
check "Recommends: $(field Recommends)"

# --- What it installs -------------------------------------------------------------------
root="$work/root"
dpkg-deb -x "$deb" "$root"
desktop="$root/usr/share/applications/$app_id.desktop"
icon="$root/usr/share/icons/hicolor/scalable/apps/$app_id.svg"
metainfo="$root/usr/share/metainfo/$app_id.metainfo.xml"
program="$root/usr/bin/pirolune"
for file in "$program" "$desktop" "$icon" "$metainfo" "$root/usr/share/doc/pirolune/copyright"; do
    [ -f "$file" ] || fail "package lacks ${file#"$root"}"
done
[ -x "$program" ] || fail "/usr/bin/pirolune is not executable"
check "files: /usr/bin/pirolune, desktop entry, icon, metainfo, copyright"

desktop-file-validate "$desktop" || fail "desktop-file-validate"
check "desktop-file-validate"
appstreamcli validate --no-net "$metainfo" >"$work/appstream.log" 2>&1 ||
    { cat "$work/appstream.log" >&2; fail "appstreamcli validate --no-net"; }
check "appstreamcli validate --no-net"

# The menu, the software centre and the icon theme find one another only by the one id.
entry() {
    sed -n "s/^$1=//p" "$desktop"
}
[ "$(entry Exec)" = "pirolune %f" ] || fail "Exec is '$(entry Exec)'"
types="audio/midi audio/x-midi application/vnd.recordare.musicxml+xml application/vnd.recordare.musicxml"
[ "$(entry MimeType)" = "$(printf '%s;' $types)" ] || fail "MimeType is '$(entry MimeType)'"
for type in $types; do
    grep -q "<mediatype>$type</mediatype>" "$metainfo" || fail "metainfo does not provide $type"
done
[ "$(entry Icon)" = "$app_id" ] || fail "Icon is '$(entry Icon)'"
[ "$(entry Name)" = Pirolune ] || fail "Name is '$(entry Name)'"
[ -n "$(entry 'Comment\[ja\]')" ] || fail "no Japanese Comment"
for category in AudioVideo Audio Midi; do
    case ";$(entry Categories)" in
    *";$category;"*) ;;
    *) fail "Categories '$(entry Categories)' lack $category" ;;
    esac
done
grep -q "<id>$app_id</id>" "$metainfo" || fail "metainfo id is not $app_id"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
    fail "metainfo launchable is not $app_id.desktop"
grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo has no release $version"
check "Exec, MimeType, Icon, Name, Comment[ja], Categories, metainfo id, media types, launchable and release agree"

# Unpacked away from /usr, the program must still find all it links.
if ldd "$program" | grep 'not found'; then
    fail "unresolved libraries"
fi
check "every library of /usr/bin/pirolune resolves"

# --- The unpacked program, used as a person would ---------------------------------------
run="$work/run"
mkdir -p "$run" "$work/home" "$work/xdg"
chmod 700 "$work/xdg"
# -displayfd lets the server take a free display itself, so tests that start servers of
# their own side by side cannot pick the same one.
Xvfb -displayfd 3 -screen 0 800x700x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
[ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; }
DISPLAY=":$(head -n 1 "$work/display")"
export DISPLAY
check "X server on $DISPLAY"

# No sound server: the test must not reach the machine's own.
(cd "$run" && HOME="$work/home" XDG_RUNTIME_DIR="$work/xdg" QT_QPA_PLATFORM=xcb \
    PULSE_SERVER="unix:$work/no-sound-server" exec "$program") \
    >"$work/program.log" 2>&1 &
app=$!
window=""
for _ in $(seq 100); do
    window="$(xdotool search --onlyvisible --name '^Pirolune$' 2>/dev/null | head -n 1)" || true
    [ -n "$window" ] && break
    kill -0 "$app" 2>/dev/null || { cat "$work/program.log" >&2; fail "the program ended"; }
    sleep 0.1
done
[ -n "$window" ] || { cat "$work/program.log" >&2; fail "no window titled Pirolune"; }
check "window shown"

# The icon built into the program reaches the window.
xprop -id "$window" _NET_WM_ICON | grep -q 'Icon ([0-9]* x [0-9]*)' ||
    fail "the window has no icon"
check "window icon set"

# Nothing manages the window, so it sits at the screen's top left. The client area below
# the menu bar is 500 px high; the first menu bar command, "MIDIファイル作成", starts a
# few pixels from the left edge.
eval "$(xdotool getwindowgeometry --shell "$window")"
menu_height=$((HEIGHT - 500))
[ "$menu_height" -gt 10 ] || fail "window is $WIDTH x $HEIGHT, no room for a menu bar"
# A click that comes while the window is still settling can be lost: click again then.
for _ in 1 2 3; do
    xdotool mousemove --window "$window" 40 $((menu_height / 2)) click 1
    for _ in $(seq 30); do
        [ -s "$run/test.mid" ] && break 2
        sleep 0.1
    done
done
[ -f "$run/test.mid" ] || {
    import -window root "$work/screen.png" 2>/dev/null && echo "screen: see $work/screen.png" >&2
    cat "$work/program.log" >&2
    fail "clicking MIDIファイル作成 wrote no test.mid"
}
kill "$app"
wait "$app" 2>/dev/null || true
app=""

size="$(wc -c <"$run/test.mid")"
[ "$size" -eq 29 ] || fail "test.mid of an empty melody has $size bytes, not 29"
[ "$(head -c 4 "$run/test.mid")" = MThd ] || fail "test.mid does not start with MThd"
check "test.mid: 29 bytes, starts with MThd"

/usr/bin/python3 - "$run/test.mid" <<'PY' || fail "mido rejects test.mid"
import sys
import mido

midi = mido.MidiFile(sys.argv[1])
assert len(midi.tracks) == 1, midi.tracks
notes = [m for m in midi.tracks[0] if m.type in ("note_on", "note_off")]
assert not notes, notes
assert midi.tracks[0][-1].type == "end_of_track", midi.tracks[0]
print("ok: mido reads test.mid: type", midi.type, "one track without notes:", midi.tracks[0])
PY
echo "packaging_test: all checks passed"
