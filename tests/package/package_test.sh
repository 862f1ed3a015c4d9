#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian packages with scripts/package (dpkg-buildpackage from a
# copy of the source), checks lintian's verdict, the binary package's control
# fields, contents and hardening, installs it into an empty root with dpkg,
# runs both installed programs' --version, checks that their libraries
# resolve (against this machine's), then purges it and checks that nothing
# is left behind.
# Usage: package_test.sh SOURCE_DIR VERSION
# Exits 77 (skipped) when the packaging tools or build dependencies are missing.
set -uo pipefail
source_dir=$1 version=$2
skip() { echo "SKIP: $*"; exit 77; }
for tool in dpkg dpkg-deb dpkg-query dpkg-buildpackage dpkg-checkbuilddeps dh lintian readelf ldd; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (Debian packages dpkg-dev, debhelper, lintian, binutils; scripts/install-deps installs them)"
done
missing=$(cd "$source_dir" && dpkg-checkbuilddeps 2>&1) || skip "build dependencies missing: $missing"

dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
die() {
    echo "FAIL: $*" >&2
    exit 1
}

TRESSEL_NO_INSTALL_DEPS=1 TRESSEL_PACKAGE_JOBS=${TRESSEL_PACKAGE_JOBS:-4} \
    "$source_dir/scripts/package" "$dir/out" >"$dir/package.log" 2>&1 || {
    cat "$dir/package.log" >&2
    die "scripts/package failed"
}
arch=$(dpkg --print-architecture)
deb=$dir/out/tressel_${version}_$arch.deb
[ -f "$deb" ] || die "no $(basename "$deb"); scripts/package made: $(ls "$dir/out")"
[ -f "$dir/out/tressel_$version.dsc" ] || fail "no source package tressel_$version.dsc"

# --- lintian: no errors and no warnings; what remains is listed
grep -E '^[EW]: ' "$dir/out/lintian.log" && fail "lintian reports errors or warnings"
echo "lintian's remaining tags:"
grep -E '^[IPX]: ' "$dir/out/lintian.log" | sed 's/^/  /'

# --- control fields
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tressel ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), expected $version"
[ "$(field Section)" = utils ] || fail "Section: $(field Section)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
depends=$(field Depends)
echo "Depends: $depends"
# Worked out from the binaries: the toolkit and the C library must be named.
for lib in libc6 libqt6widgets6 libqt6core6; do
    [[ ", $depends," == *", $lib "* || ", $depends," == *", $lib,"* ]] || fail "Depends does not name $lib"
done
# Every dependency must be met by this machine, which built and runs the
# programs: a name or version that no package provides would make apt refuse.
IFS=, read -ra clauses <<<"$depends"
for clause in "${clauses[@]}"; do
    met=0
    IFS='|' read -ra alternatives <<<"$clause"
    for alt in "${alternatives[@]}"; do
        read -r name op want <<<"${alt//[()]/ }"
        have=$(dpkg-query -W -f='${Version}' "${name%%:*}" 2>/dev/null) || continue
        [ -n "$have" ] || continue
        if [ -z "${op:-}" ] || dpkg --compare-versions "$have" "$op" "$want"; then met=1; fi
    done
    [ $met -eq 1 ] || fail "dependency '${clause# }' is not met on this machine"
done

# --- contents: the programs, their manual pages, completions and desktop
# files, the copyright and changelog (no test, benchmark or driver binaries)
expected="./usr/bin/tressel
./usr/bin/tressel-batch
./usr/share/applications/tressel.desktop
./usr/share/bash-completion/completions/tressel-batch
./usr/share/doc/tressel/changelog.gz
./usr/share/doc/tressel/copyright
./usr/share/fish/vendor_completions.d/tressel-batch.fish
./usr/share/icons/hicolor/128x128/apps/tressel.png
./usr/share/icons/hicolor/16x16/apps/tressel.png
./usr/share/icons/hicolor/24x24/apps/tressel.png
./usr/share/icons/hicolor/256x256/apps/tressel.png
./usr/share/icons/hicolor/32x32/apps/tressel.png
./usr/share/icons/hicolor/48x48/apps/tressel.png
./usr/share/icons/hicolor/64x64/apps/tressel.png
./usr/share/icons/hicolor/scalable/apps/tressel.svg
./usr/share/man/man1/tressel-batch.1.gz
./usr/share/man/man1/tressel.1.gz
./usr/share/metainfo/org.tressel.Tressel.metainfo.xml
./usr/share/zsh/vendor-completions/_tressel-batch"
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)
[ "$files" = "$expected" ] || fail "package holds:
$files
expected:
$expected"

# --- each program stripped and built with the distribution's hardening
dpkg-deb -x "$deb" "$dir/x"
for prog in tressel tressel-batch; do
    bin=$dir/x/usr/bin/$prog
    [ -f "$bin" ] || continue
    # Read whole first: grep -q quitting early would fail the pipe (pipefail).
    sections=$(readelf -S -W "$bin") header=$(readelf -h "$bin") segments=$(readelf -l -W "$bin")
    dynamic=$(readelf -d -W "$bin") symbols=$(readelf --dyn-syms -W "$bin")
    grep -q '\.debug_info' <<<"$sections" && fail "$prog is not stripped"
    grep -q 'Type:.*DYN' <<<"$header" || fail "$prog is not a position-independent executable"
    grep -q 'GNU_RELRO' <<<"$segments" || fail "$prog has no RELRO segment"
    grep -Eq 'BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic" || fail "$prog is not linked with BIND_NOW"
    grep -q '__stack_chk_fail' <<<"$symbols" || fail "$prog has no stack protector"
    grep -q '__[a-z_]*_chk@' <<<"$symbols" || fail "$prog has no _FORTIFY_SOURCE checks"
done
grep -q '^License: Apache-2.0' "$dir/x/usr/share/doc/tressel/copyright" || fail "copyright names no Apache-2.0 licence"

# --- install into an empty root; the root's own package database is empty,
# so dependencies are checked above against this machine instead
inst=$dir/root admin=$dir/admin
mkdir -p "$inst" "$admin/info" "$admin/updates" "$admin/triggers"
: >"$admin/status"
dpkg_root=(dpkg "--instdir=$inst" "--admindir=$admin" "--log=$dir/dpkg.log")
[ "$(id -u)" -eq 0 ] || dpkg_root+=(--force-not-root)
"${dpkg_root[@]}" --force-depends --force-script-chrootless -i "$deb" >"$dir/dpkg.out" 2>&1 || {
    cat "$dir/dpkg.out" >&2
    die "dpkg -i into $inst failed"
}
status=$("${dpkg_root[@]}" -s tressel 2>/dev/null | sed -n 's/^Status: //p')
[ "$status" = "install ok installed" ] || fail "after dpkg -i, status is '$status'"
for prog in tressel tressel-batch; do
    [ -x "$inst/usr/bin/$prog" ] || { fail "usr/bin/$prog is not installed"; continue; }
    listed=$("${dpkg_root[@]}" -L tressel 2>/dev/null)
    grep -qx "/usr/bin/$prog" <<<"$listed" || fail "dpkg -L tressel does not list /usr/bin/$prog"
    if ! ldd "$inst/usr/bin/$prog" >"$dir/ldd.out" 2>&1; then
        fail "ldd cannot read the installed $prog: $(cat "$dir/ldd.out")"
    elif grep -q 'not found' "$dir/ldd.out"; then
        fail "$prog's libraries do not resolve: $(grep 'not found' "$dir/ldd.out")"
    fi
    # Needs no display: --version is answered before the window system starts.
    said=$(env -u DISPLAY -u WAYLAND_DISPLAY "$inst/usr/bin/$prog" --version 2>&1)
    # The first line names the program and its version; a licence line may follow.
    [ "${said%%$'\n'*}" = "$prog (Tressel) $version" ] || fail "installed $prog --version says '$said'"
done

# --- purge: the package, its file list and every installed path are gone
"${dpkg_root[@]}" --force-script-chrootless --purge tressel >"$dir/dpkg.out" 2>&1 || {
    cat "$dir/dpkg.out" >&2
    die "dpkg --purge failed"
}
if "${dpkg_root[@]}" -L tressel >/dev/null 2>&1; then fail "dpkg -L tressel still lists files after the purge"; fi
if "${dpkg_root[@]}" -s tressel >/dev/null 2>&1; then fail "dpkg still knows tressel after the purge"; fi
left=$(find "$inst" -mindepth 1)
[ -z "$left" ] || fail "left behind after the purge:
$left"
left=$(find "$admin/info" -name 'tressel.*')
[ -z "$left" ] || fail "package database keeps: $left"

[ "$failures" -eq 0 ] && echo "package $(basename "$deb") ($(stat -c %s "$deb") bytes) installs and purges cleanly"
[ "$failures" -eq 0 ]
