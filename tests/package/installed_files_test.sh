#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Installs the program's component into a temporary prefix and checks what a
# desktop sees of it: the menu entry (desktop-file-validate, and that its
# program and icon are installed) or the AppStream metainfo (appstreamcli).
# Usage: installed_files_test.sh CMAKE BUILD_DIR desktop|metainfo
# Exits 77 (skipped) when the validator is not installed.
set -u
cmake=$1 build=$2 what=$3
skip() { echo "SKIP: $*"; exit 77; }
case $what in
desktop) tool=desktop-file-validate pkg=desktop-file-utils ;;
metainfo) tool=appstreamcli pkg=appstream ;;
*) echo "unknown check '$what'" >&2; exit 2 ;;
esac
command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (Debian package $pkg; scripts/install-deps installs it)"

dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

"$cmake" --install "$build" --component program --prefix "$dir/usr" >"$dir/install.log" 2>&1 || {
    cat "$dir/install.log" >&2
    echo "FAIL: cmake --install of the program component" >&2
    exit 1
}
share=$dir/usr/share

if [ "$what" = desktop ]; then
    entry=$share/applications/org.tressel.Tressel.desktop
    [ -f "$entry" ] || { echo "FAIL: no $entry" >&2; exit 1; }
    desktop-file-validate "$entry" || fail "desktop-file-validate rejects $(basename "$entry")"
    # The entry must start the installed program and show an installed icon.
    exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
    icon=$(sed -n 's/^Icon=//p' "$entry")
    [ -x "$dir/usr/bin/$exec_name" ] || fail "Exec=$exec_name is not an installed program"
    found=$(find "$share/icons/hicolor" -path "*/apps/$icon.png" | wc -l)
    [ "$found" -ge 1 ] || fail "Icon=$icon has no installed icon under hicolor"
else
    set -- "$share"/metainfo/*.metainfo.xml
    [ $# -eq 1 ] && [ -f "$1" ] || { echo "FAIL: expected one metainfo file, found: $*" >&2; exit 1; }
    appstreamcli validate --no-net "$1" || fail "appstreamcli validate rejects $(basename "$1")"
    # The tree check also finds the file name not matching the id, or the
    # launchable naming a desktop entry that is not installed.
    appstreamcli validate-tree --no-net "$dir" || fail "appstreamcli validate-tree rejects the installed tree"
fi

[ "$failures" -eq 0 ] && echo "installed $what files are valid"
[ "$failures" -eq 0 ]
