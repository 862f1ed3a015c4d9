#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The window program's own answers, which need no display: --version and
# --help, and the refusal to start without a display.
# Usage: window_command_line_test.sh PATH-TO-tressel VERSION
set -u
bin=$1 version=$2
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
# Runs the program with no display of any kind: "run ARG..." leaves the exit
# status in $status, standard output in $dir/out and standard error in $dir/err.
run() {
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$bin" "$@" >"$dir/out" 2>"$dir/err"
    status=$?
}

for option in -V --version; do
    run "$option"
    [ "$status" -eq 0 ] || fail "$option: exit status $status"
    [ "$(sed -n 1p "$dir/out")" = "tressel (Tressel) $version" ] || fail "$option: first line '$(sed -n 1p "$dir/out")'"
    [ "$(sed -n 2p "$dir/out")" = "License: Apache-2.0 <https://www.apache.org/licenses/LICENSE-2.0>" ] ||
        fail "$option: no licence line: '$(cat "$dir/out")'"
    [ ! -s "$dir/err" ] || fail "$option wrote to standard error: $(cat "$dir/err")"
done

run --help
[ "$status" -eq 0 ] || fail "--help: exit status $status"
grep -q -- '-V, --version' "$dir/out" || fail "--help does not give -V, --version: $(cat "$dir/out")"

# Without a display, a start (also -v, which is not the version here) says so
# and exits 1, rather than Qt aborting; an empty DISPLAY counts as none.
for args in "" "-v" "$dir/some.txt" "-- --version"; do
    # shellcheck disable=SC2086
    run $args
    [ "$status" -eq 1 ] || fail "'$args' without a display: exit status $status"
    grep -q '^tressel: no display to open a window on' "$dir/err" ||
        fail "'$args' without a display says: $(cat "$dir/err")"
    grep -q 'tressel-batch' "$dir/err" || fail "'$args' without a display gives no hint of tressel-batch"
    [ ! -s "$dir/out" ] || fail "'$args' without a display wrote to standard output: $(cat "$dir/out")"
done
env -u QT_QPA_PLATFORM DISPLAY= WAYLAND_DISPLAY= "$bin" >"$dir/out" 2>"$dir/err"
status=$?
[ "$status" -eq 1 ] && grep -q 'no display' "$dir/err" || fail "empty DISPLAY: exit status $status, $(cat "$dir/err")"

[ "$failures" -eq 0 ] && echo "the window program's command line answers as documented"
[ "$failures" -eq 0 ]
