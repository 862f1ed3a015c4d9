#!/usr/bin/env bash
# Builds the Debian package from a configured build tree, checks its control
# fields and contents, installs it into an empty root with dpkg, checks that
# the program is there and its libraries resolve (against this machine's
# libraries), then purges it and checks that nothing is left behind.
# Usage: package_test.sh CPACK BUILD_DIR VERSION
# Exits 77 (skipped) when dpkg's tools are missing.
set -uo pipefail
cpack=$1 build=$2 version=$3
skip() { echo "SKIP: $*"; exit 77; }
for tool in dpkg dpkg-deb dpkg-query dpkg-shlibdeps ldd; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (Debian packages dpkg, dpkg-dev, libc-bin; scripts/install-deps installs them)"
done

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

"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$dir/out" >"$dir/cpack.log" 2>&1 || {
    cat "$dir/cpack.log" >&2
    die "cpack could not build the package"
}
arch=$(dpkg --print-architecture)
deb=$dir/out/tressel_$version-1_$arch.deb
[ -f "$deb" ] || die "no $(basename "$deb"); cpack made: $(ls "$dir/out")"

# --- control fields
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tressel ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version-1" ] || fail "Version: $(field Version), expected $version-1"
[ "$(field Section)" = utils ] || fail "Section: $(field Section)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
depends=$(field Depends)
echo "Depends: $depends"
# Worked out from the binary: the toolkit and the C library must be named.
for lib in libc6 libqt6widgets6 libqt6core6; do
    [[ ", $depends," == *", $lib "* || ", $depends," == *", $lib,"* ]] || fail "Depends does not name $lib"
done
# Every dependency must be met by this machine, which built and runs the
# program: a name or version that no package provides would make apt refuse.
IFS=, read -ra clauses <<<"$depends"
for clause in "${clauses[@]}"; do
    met=0
    IFS='|' read -ra alternatives <<<"$clause"
    for alt in "${alternatives[@]}"; do
        read -r name op want <<<"${alt//[()]/ }"
        have=$(dpkg-query -W -f='${Version}' "$name" 2>/dev/null) || continue
        [ -n "$have" ] || continue
        if [ -z "${op:-}" ] || dpkg --compare-versions "$have" "$op" "$want"; then met=1; fi
    done
    [ $met -eq 1 ] || fail "dependency '${clause# }' is not met on this machine"
done

# --- contents: the program and its desktop files only (no test, benchmark
# or driver binaries)
expected="./usr/bin/tressel
./usr/share/applications/tressel.desktop
./usr/share/icons/hicolor/16x16/apps/tressel.png
./usr/share/icons/hicolor/32x32/apps/tressel.png
./usr/share/icons/hicolor/64x64/apps/tressel.png
./usr/share/metainfo/org.example.Tressel.metainfo.xml"
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)
[ "$files" = "$expected" ] || fail "package holds:
$files
expected:
$expected"
if command -v readelf >/dev/null 2>&1; then
    dpkg-deb -x "$deb" "$dir/x"
    if readelf -S "$dir/x/usr/bin/tressel" | grep -q '\.debug_info'; then fail "usr/bin/tressel is not stripped"; fi
fi

# --- install into an empty root; the root's own package database is empty,
# so dependencies are checked above against this machine instead
inst=$dir/root admin=$dir/admin
mkdir -p "$inst" "$admin/info" "$admin/updates" "$admin/triggers"
: >"$admin/status"
dpkg_root=(dpkg "--instdir=$inst" "--admindir=$admin" "--log=$dir/dpkg.log")
[ "$(id -u)" -eq 0 ] || dpkg_root+=(--force-not-root)
"${dpkg_root[@]}" --force-depends -i "$deb" >"$dir/dpkg.out" 2>&1 || {
    cat "$dir/dpkg.out" >&2
    die "dpkg -i into $inst failed"
}
status=$("${dpkg_root[@]}" -s tressel 2>/dev/null | sed -n 's/^Status: //p')
[ "$status" = "install ok installed" ] || fail "after dpkg -i, status is '$status'"
[ -x "$inst/usr/bin/tressel" ] || fail "usr/bin/tressel is not installed"
"${dpkg_root[@]}" -L tressel 2>/dev/null | grep -qx /usr/bin/tressel || fail "dpkg -L tressel does not list /usr/bin/tressel"
if ! ldd "$inst/usr/bin/tressel" >"$dir/ldd.out" 2>&1; then
    fail "ldd cannot read the installed program: $(cat "$dir/ldd.out")"
elif grep -q 'not found' "$dir/ldd.out"; then
    fail "libraries do not resolve: $(grep 'not found' "$dir/ldd.out")"
fi

# --- purge: the package, its file list and every installed path are gone
"${dpkg_root[@]}" --purge tressel >"$dir/dpkg.out" 2>&1 || {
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
