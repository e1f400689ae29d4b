#!/bin/sh
# as_normal_user.sh SETPRIV PROGRAM [ARGUMENTS...]
# Runs a test program as nobody when started as root. Root opens any file whatever its mode,
# which hides the faults of the modes a program gives its files; a normal user's run shows
# them. Anyone else's ordinary run is a normal user's already, so it skips (77).
# The build may lie in a folder closed to nobody (a clone in root's home), so nobody runs a
# copy of the program, in a scratch folder of its own that is also its home and TMPDIR.
set -eu

setpriv="$1"
program="$2"
shift 2
[ "$(id -u)" = 0 ] || { echo "not root: the ordinary run is a normal user's"; exit 77; }

scratch="$(mktemp -d "${TMPDIR:-/tmp}/pirolune-normal-user.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
cp "$program" "$scratch/"
chown -R nobody:nogroup "$scratch"
copy="$scratch/$(basename "$program")"
as_nobody() {
    env -u XDG_RUNTIME_DIR HOME="$scratch" TMPDIR="$scratch" USER=nobody LOGNAME=nobody \
        "$setpriv" --reuid=nobody --regid=nogroup --clear-groups -- "$@"
}
if ! as_nobody test -x "$copy"; then
    echo "nobody cannot reach $scratch: set TMPDIR to a folder open to everyone"
    exit 77
fi
cd "$scratch"
status=0
as_nobody "$copy" "$@" || status=$?
exit "$status"
