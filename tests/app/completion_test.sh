#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# tressel-batch's shell completions: bash's, called as bash calls it, and
# zsh's and fish's where those shells are installed (skipped otherwise); and
# where `cmake --install` puts the zsh one for each prefix.
# Usage: completion_test.sh PATH-TO-tressel-batch COMPLETIONS-DIR CMAKE BUILD-DIR
set -u
bin=$1 completions=$2 cmake=$3 build=$4
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
# Two runs in a journal of its own: their ids are what --undo completes.
export XDG_STATE_HOME=$dir/state
mkdir "$dir/work" && cd "$dir/work" || exit 1
printf 'one\n' >a.txt
"$bin" one two a.txt >/dev/null && "$bin" two three a.txt >/dev/null || { echo "FAIL: the runs to undo" >&2; exit 1; }
ids=$("$bin" --history | cut -d' ' -f1 | sort)
[ "$(printf '%s\n' "$ids" | wc -l)" -eq 2 ] || { echo "FAIL: expected two runs, got: $ids" >&2; exit 1; }
first_id=${ids%%$'\n'*}
# Two presets, one with a space in its name: what --preset completes.
export XDG_CONFIG_HOME=$dir/config
"$bin" --save-preset=cats cat dog >/dev/null && "$bin" --save-preset="dogs big" dog cat >/dev/null ||
    { echo "FAIL: the presets to complete" >&2; exit 1; }

# --- bash ---------------------------------------------------------------------
# shellcheck source=/dev/null
source "$completions/tressel-batch"
nospace=
compopt() { [[ $* == *nospace* ]] && nospace=1; }  # outside completion, compopt refuses
# "complete WORD..." completes the last word; COMP_WORDS as bash splits the
# line, "=" being a word of its own as the default COMP_WORDBREAKS makes it.
complete_bash() {
    COMP_WORDS=("$bin" "$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    nospace=
    _tressel_batch "$bin" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
}
expect_bash() {  # WANTED WORD...: the sorted replies, space-separated
    local wanted=$1
    shift
    complete_bash "$@"
    [ "$got" = "$wanted" ] || fail "bash, '$*': '$got', expected '$wanted'"
}
expect_bash "always auto never " --color = ""
expect_bash "always " --color = al
expect_bash "--color=never " --color=n  # without "=" in COMP_WORDBREAKS
expect_bash "1 10 100 1000 99 all " --limit = ""
expect_bash "1 10 100 1000 99 all " -l ""
expect_bash "all " --limit = a
expect_bash "$(printf '%s ' $ids)" --undo ""
expect_bash "$(printf '%s ' $ids)" --undo = ""
expect_bash "$first_id " --undo = "${first_id%?}"
expect_bash "$(printf -- '--undo=%s ' $ids)" --undo=2
expect_bash "cats dogs big " --preset ""
expect_bash "dogs big " --preset = "d"
expect_bash "--preset=cats " --preset=c
expect_bash "cats dogs big " --save-preset ""
# --color's value is only attached: after "--color " comes FIND.
expect_bash "a.txt " --color ""
# An option that takes a value is completed up to its "=", with no space.
for option in --limit --color --undo --preset; do
    complete_bash "${option%?}"
    case $got in *"$option= "*) ;; *) fail "bash, '${option%?}' does not offer $option=: '$got'" ;; esac
done
complete_bash --lim
[ "$got" = "--limit= " ] && [ -n "$nospace" ] || fail "bash, '--lim': '$got', nospace '${nospace}'"

# --- zsh ----------------------------------------------------------------------
if command -v zsh >/dev/null 2>&1; then
    # The completion system loads it; its specs give the values, and its run
    # function the ids with their history lines (the completion widgets need a
    # terminal, so _arguments and _describe report what they are handed).
    said=$(zsh -f -c '
        fpath=($1 $fpath)
        autoload -Uz compinit && compinit -u -D -d $2/zcompdump || exit 1
        print -r -- "registered: $_comps[tressel-batch]"
        _call_program() { shift; eval "$@" }
        _describe() { local run; for run in "${(@P)${@[-1]}}"; do print -r -- "run: $run"; done }
        _arguments() { print -rl -- "spec: "$^@ }
        words=($3 --undo=)
        _tressel-batch && _tressel-batch_runs && _tressel-batch_presets' zsh "$completions" "$dir" "$bin" 2>&1)
    grep -qx 'registered: _tressel-batch' <<<"$said" || fail "zsh does not load the completion: $said"
    grep -qF 'spec: --color=-[colour the output]::when:(auto always never)' <<<"$said" || fail "zsh: no --color values: $said"
    grep -qF 'spec: (-l --limit)--limit=[most replacements in each file]:number:(all 1 10 99 100 1000)' <<<"$said" ||
        fail "zsh: no --limit values: $said"
    for id in $ids; do
        grep -q "^run: $id:.*→" <<<"$said" || fail "zsh: run $id not offered: $said"
    done
    grep -qx 'run: dogs big' <<<"$said" || fail "zsh: preset 'dogs big' not offered: $said"
    grep -qF 'spec: --preset=[search as this saved preset says]:preset:_tressel-batch_presets' <<<"$said" ||
        fail "zsh: no --preset values: $said"
else
    echo "zsh is not installed: its completion is not checked"
fi

# --- fish ---------------------------------------------------------------------
if command -v fish >/dev/null 2>&1; then
    complete_fish() {
        got=$(PATH=$(dirname "$bin"):$PATH fish --no-config -c 'source $argv[1]; complete -C $argv[2]' \
            "$completions/tressel-batch.fish" "$1" 2>&1 | cut -f1 | sort | tr '\n' ' ')
    }
    expect_fish() {
        complete_fish "$2"
        [ "$got" = "$1" ] || fail "fish, '$2': '$got', expected '$1'"
    }
    expect_fish "--color=always --color=auto --color=never " "tressel-batch --color="
    expect_fish "--limit=1 --limit=10 --limit=100 --limit=1000 --limit=99 --limit=all " "tressel-batch --limit="
    expect_fish "1 10 100 1000 99 all " "tressel-batch -l "
    expect_fish "$(printf '%s ' $ids)" "tressel-batch --undo "
    expect_fish "$(printf -- '--undo=%s ' $ids)" "tressel-batch --undo="
    expect_fish "a.txt " "tressel-batch --color "
    expect_fish "cats dogs big " "tressel-batch --preset "
    expect_fish "--preset=cats " "tressel-batch --preset=c"
else
    echo "fish is not installed: its completion is not checked"
fi

# --- where the zsh completion is installed ------------------------------------
# Debian's zsh looks in /usr/share/zsh/vendor-completions for packages and in
# /usr/local/share/zsh/site-functions for the rest.
for case in /usr:share/zsh/vendor-completions /usr/local:share/zsh/site-functions; do
    prefix=${case%%:*} want=${case#*:}
    rm -rf "$dir/root"
    DESTDIR=$dir/root "$cmake" --install "$build" --component program --prefix "$prefix" >"$dir/install.log" 2>&1 ||
        { cat "$dir/install.log" >&2; fail "cmake --install --prefix $prefix"; continue; }
    found=$(cd "$dir/root" && find . -name _tressel-batch)
    [ "$found" = "./${prefix#/}/$want/_tressel-batch" ] || fail "--prefix $prefix installs the zsh completion as '$found'"
done

[ "$failures" -eq 0 ] && echo "the completions offer what the options take"
[ "$failures" -eq 0 ]
