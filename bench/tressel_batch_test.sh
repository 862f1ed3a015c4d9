#!/bin/sh
# Checks tressel-batch's output and exit codes.
# Usage: tressel_batch_test.sh PATH-TO-tressel-batch
set -u
bin=$1
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# expect CODE DESCRIPTION COMMAND...: runs the command, output into $dir/out and $dir/err.
expect() {
    code=$1
    what=$2
    shift 2
    "$@" >"$dir/out" 2>"$dir/err"
    got=$?
    [ "$got" -eq "$code" ] || fail "$what: exit $got, expected $code; stderr: $(cat "$dir/err")"
}

content() { [ "$(cat "$1")" = "$2" ] || fail "$1 holds '$(cat "$1")', expected '$2'"; }

printf 'cat cat' >"$dir/a"
expect 0 "all ok" "$bin" cat dog "$dir/a"
content "$dir/a" "dog dog"
[ "$(cat "$dir/out")" = "$(printf 'Working on 1 of 1\nFinished')" ] || fail "statuses: $(cat "$dir/out")"
[ ! -s "$dir/err" ] || fail "stderr not empty: $(cat "$dir/err")"

printf 'CAT cat' >"$dir/b"
expect 0 "--ignore-case and --limit" "$bin" --ignore-case --limit 1 cat dog "$dir/b"
content "$dir/b" "dog cat"

printf -- '-x-' >"$dir/c"
expect 0 "find text after --" "$bin" -- -x y "$dir/c"
content "$dir/c" "y-"

printf 'cat' >"$dir/d"
expect 1 "some failed" "$bin" cat dog "$dir/missing" "$dir/d"
content "$dir/d" "dog"
grep -q "^$dir/missing: " "$dir/err" || fail "no 'path: reason' line: $(cat "$dir/err")"
[ "$(tail -n 1 "$dir/out")" = "Finished: 1 of 2 files failed" ] || fail "final status: $(tail -n 1 "$dir/out")"

printf 'cat' >"$dir/e"
expect 2 "limit refused" "$bin" --limit ten cat dog "$dir/e"
content "$dir/e" "cat"
[ -s "$dir/err" ] || fail "refusal without a message"
[ ! -s "$dir/out" ] || fail "status sent for refused settings: $(cat "$dir/out")"

expect 2 "empty find text" "$bin" "" dog "$dir/e"
expect 2 "no file" "$bin" cat dog
expect 2 "unknown option" "$bin" --bogus cat dog "$dir/e"
content "$dir/e" "cat"

[ "$failures" -eq 0 ] && echo "all driver checks passed"
[ "$failures" -eq 0 ]
