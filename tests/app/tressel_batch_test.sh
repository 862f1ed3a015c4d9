#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Checks tressel-batch's output and exit codes.
# Usage: tressel_batch_test.sh PATH-TO-tressel-batch
set -u
bin=$1
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
failures=0
# The runs' undo journal goes to the scratch directory, not the user's.
export XDG_STATE_HOME="$dir/state"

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
# Per-entry lines, then the summary; progress goes to a terminal only.
[ "$(cat "$dir/out")" = "$(printf '%s: 2 replacements\nFinished' "$dir/a")" ] || fail "output: $(cat "$dir/out")"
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
grep -qx "Finished: 1 of 2 files failed" "$dir/out" || fail "final status: $(cat "$dir/out")"
grep -qx "$dir/d: 1 replacement" "$dir/out" || fail "no line for the rewritten entry: $(cat "$dir/out")"
grep -q "^$dir/missing: " "$dir/out" && fail "a failure on standard output: $(cat "$dir/out")"

printf 'cat' >"$dir/e"
expect 2 "limit refused" "$bin" --limit ten cat dog "$dir/e"
content "$dir/e" "cat"
[ -s "$dir/err" ] || fail "refusal without a message"
[ ! -s "$dir/out" ] || fail "status sent for refused settings: $(cat "$dir/out")"

expect 2 "empty find text" "$bin" "" dog "$dir/e"
expect 2 "no file" "$bin" cat dog
expect 2 "unknown option" "$bin" --bogus cat dog "$dir/e"
content "$dir/e" "cat"

# One line per entry, the undo journal, --undo-last and --no-journal.
rm -rf "$XDG_STATE_HOME"
printf 'cat\n' >"$dir/u1"
printf 'no match\n' >"$dir/u2"
chmod 640 "$dir/u1"
ln -s u1 "$dir/u3"
expect 0 "run with journal" "$bin" cat dog "$dir/u1" "$dir/u2" "$dir/u3"
content "$dir/u1" "dog"
head -n 3 "$dir/out" >"$dir/lines"
printf '%s: 1 replacement\n%s: no match\n%s: same file as entry 1\n' "$dir/u1" "$dir/u2" "$dir/u3" >"$dir/want"
cmp -s "$dir/lines" "$dir/want" || fail "entry lines: $(cat "$dir/lines")"
[ "$(stat -c %a "$XDG_STATE_HOME/tressel")" = 700 ] || fail "journal directory not mode 700"
printf 'cat\n' >"$dir/u4"
expect 0 "run without journal" "$bin" --no-journal cat dog "$dir/u4"
expect 0 "undo last" "$bin" --undo-last
content "$dir/u1" "cat"
content "$dir/u4" "dog"
[ "$(stat -c %a "$dir/u1")" = 640 ] || fail "undo lost the mode: $(stat -c %a "$dir/u1")"
[ -L "$dir/u3" ] || fail "the link is no longer a link"
grep -qx "$dir/u1: restored" "$dir/out" || fail "undo lines: $(cat "$dir/out")"
expect 2 "nothing left to undo" "$bin" --undo-last
grep -q "no run to undo" "$dir/err" || fail "no reason for nothing to undo: $(cat "$dir/err")"

# A file edited after the run is left, with its reason, and exit 1.
printf 'cat\n' >"$dir/v1"
printf 'cat\n' >"$dir/v2"
expect 0 "run before an edit" "$bin" cat dog "$dir/v1" "$dir/v2"
printf 'edited\n' >"$dir/v2"
expect 1 "undo with an edited file" "$bin" --undo-last
content "$dir/v1" "cat"
content "$dir/v2" "edited"
grep -qx "$dir/v2: changed since the run, left as it is" "$dir/err" || fail "edited file's line: $(cat "$dir/err")"
expect 2 "undo-last with more arguments" "$bin" --undo-last cat

# --preview: per-entry lines and excerpt lines, nothing written, the run's exit codes.
printf 'a cat\nno\ncat\tcat' >"$dir/p1"
printf 'nothing here' >"$dir/p2"
cp "$dir/p1" "$dir/p1.orig"
expect 1 "preview with a failing entry" "$bin" --preview cat dog "$dir/p1" "$dir/p2" "$dir/missing"
cmp -s "$dir/p1" "$dir/p1.orig" || fail "--preview wrote to $dir/p1"
want=$(printf '%s\n' \
    "$dir/p1: 3 replacements" \
    "$dir/p1:1:3: a cat → a dog" \
    "$dir/p1:3:1: cat\\tcat → dog\\tdog" \
    "$dir/p1:3:5: cat\\tcat → dog\\tdog" \
    "$dir/p2: no match")
[ "$(head -n 5 "$dir/out")" = "$want" ] || fail "preview output: $(cat "$dir/out")"
grep -q "^$dir/missing: " "$dir/err" || fail "no 'path: reason' line for the preview's failure: $(cat "$dir/err")"

expect 0 "preview, all ok" "$bin" --preview --limit 1 --ignore-case CAT dog "$dir/p1"
[ "$(head -n 2 "$dir/out")" = "$(printf '%s\n' "$dir/p1: 1 replacement; the limit stopped 2 more" "$dir/p1:1:3: a cat → a dog")" ] ||
    fail "preview with a limit: $(cat "$dir/out")"
cmp -s "$dir/p1" "$dir/p1.orig" || fail "--preview wrote to $dir/p1"

expect 2 "preview, limit refused" "$bin" --preview --limit ten cat dog "$dir/p1"
[ ! -s "$dir/out" ] || fail "preview of refused settings printed: $(cat "$dir/out")"
[ -s "$dir/err" ] || fail "preview refusal without a message"

[ "$failures" -eq 0 ] && echo "all driver checks passed"
[ "$failures" -eq 0 ]
