#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian packages with scripts/package (dpkg-buildpackage from a
# copy of the source) and checks lintian's verdict, then for each binary
# package, tressel (the window program) and tressel-cli (the command line):
# its control fields, contents and hardening; installs it alone into an
# empty root with dpkg, runs its program's --version, checks that its
# libraries resolve (against this machine's), then purges it and checks that
# nothing is left behind. tressel-cli must not bring in Qt, neither through
# its Depends nor anywhere in their closure.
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
[ -f "$dir/out/tressel_$version.dsc" ] || fail "no source package tressel_$version.dsc"
for pkg in tressel tressel-cli; do
    [ -f "$dir/out/${pkg}_${version}_$arch.deb" ] || die "no ${pkg}_${version}_$arch.deb; scripts/package made: $(ls "$dir/out")"
done

# --- lintian: no errors and no warnings; what remains is listed
grep -E '^[EW]: ' "$dir/out/lintian.log" && fail "lintian reports errors or warnings"
echo "lintian's remaining tags:"
grep -E '^[IPX]: ' "$dir/out/lintian.log" | sed 's/^/  /'

# Whether a Depends-style field names a package (alone or as an alternative).
names() { [[ ", ${1//|/,}," =~ ,\ *"$2"[\ ,\(] ]]; }

# The packages this machine's installed PACKAGES depend on, recursively,
# each name once (virtual names, which no installed package is called, end
# the walk there).
closure() {
    local -A seen=()
    local queue=("$@") name deps dep
    while [ ${#queue[@]} -gt 0 ]; do
        name=${queue[0]} queue=("${queue[@]:1}")
        [ -n "${seen[$name]:-}" ] && continue
        seen[$name]=1
        echo "$name"
        deps=$(dpkg-query -W -f='${Depends}, ${Pre-Depends}\n' "$name" 2>/dev/null) || continue
        for dep in $(sed 's/([^)]*)//g; s/[,|]/ /g' <<<"$deps"); do
            queue+=("${dep%%:*}")
        done
    done
}

# check_package PACKAGE "PROGRAMS" "LIBRARIES DEPENDS MUST NAME" EXPECTED_FILES
check_package() {
    local pkg=$1 progs=$2 libs=$3 expected=$4
    local deb=$dir/out/${pkg}_${version}_$arch.deb x=$dir/x-$pkg
    local inst=$dir/root-$pkg admin=$dir/admin-$pkg
    echo "--- $pkg"

    # --- control fields
    field() { dpkg-deb -f "$deb" "$1"; }
    [ "$(field Package)" = "$pkg" ] || fail "$pkg: Package: $(field Package)"
    [ "$(field Version)" = "$version" ] || fail "$pkg: Version: $(field Version), expected $version"
    [ "$(field Section)" = utils ] || fail "$pkg: Section: $(field Section)"
    [ -n "$(field Maintainer)" ] || fail "$pkg: no Maintainer"
    [ -n "$(field Description)" ] || fail "$pkg: no Description"
    local depends lib
    depends=$(field Depends)
    echo "Depends: $depends"
    # Worked out from the binaries: the libraries asked for must be named.
    for lib in $libs; do
        names "$depends" "$lib" || fail "$pkg: Depends does not name $lib"
    done
    # Every dependency must be met by this machine, which built and runs the
    # programs: a name or version that no package provides would make apt refuse.
    local clauses clause alternatives alt name op want have met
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
        [ $met -eq 1 ] || fail "$pkg: dependency '${clause# }' is not met on this machine"
    done

    # --- contents: the programs, their manual pages and what goes with them,
    # the copyright and changelog (no test, benchmark or driver binaries)
    local files
    files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)
    [ "$files" = "$expected" ] || fail "$pkg holds:
$files
expected:
$expected"

    # --- each program stripped and built with the distribution's hardening
    dpkg-deb -x "$deb" "$x"
    local prog bin sections header segments dynamic symbols
    for prog in $progs; do
        bin=$x/usr/bin/$prog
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
    grep -q '^License: Apache-2.0' "$x/usr/share/doc/$pkg/copyright" || fail "$pkg: copyright names no Apache-2.0 licence"

    # --- install alone into an empty root; the root's own package database
    # is empty, so dependencies are checked above against this machine instead
    mkdir -p "$inst" "$admin/info" "$admin/updates" "$admin/triggers"
    : >"$admin/status"
    local dpkg_root=(dpkg "--instdir=$inst" "--admindir=$admin" "--log=$dir/dpkg.log")
    [ "$(id -u)" -eq 0 ] || dpkg_root+=(--force-not-root)
    "${dpkg_root[@]}" --force-depends --force-script-chrootless -i "$deb" >"$dir/dpkg.out" 2>&1 || {
        cat "$dir/dpkg.out" >&2
        die "dpkg -i $pkg into $inst failed"
    }
    local status listed said
    status=$("${dpkg_root[@]}" -s "$pkg" 2>/dev/null | sed -n 's/^Status: //p')
    [ "$status" = "install ok installed" ] || fail "after dpkg -i $pkg, status is '$status'"
    [ "$(find "$inst/usr/bin" -mindepth 1 -printf '%f\n' | sort | xargs)" = "$progs" ] ||
        fail "$pkg installs the programs: $(ls "$inst/usr/bin" | xargs), expected $progs"
    for prog in $progs; do
        [ -x "$inst/usr/bin/$prog" ] || { fail "usr/bin/$prog is not installed"; continue; }
        listed=$("${dpkg_root[@]}" -L "$pkg" 2>/dev/null)
        grep -qx "/usr/bin/$prog" <<<"$listed" || fail "dpkg -L $pkg does not list /usr/bin/$prog"
        if ! ldd "$inst/usr/bin/$prog" >"$dir/ldd-$prog.out" 2>&1; then
            fail "ldd cannot read the installed $prog: $(cat "$dir/ldd-$prog.out")"
        elif grep -q 'not found' "$dir/ldd-$prog.out"; then
            fail "$prog's libraries do not resolve: $(grep 'not found' "$dir/ldd-$prog.out")"
        fi
        # Needs no display: --version is answered before the window system starts.
        said=$(env -u DISPLAY -u WAYLAND_DISPLAY "$inst/usr/bin/$prog" --version 2>&1)
        # The first line names the program and its version; a licence line may follow.
        [ "${said%%$'\n'*}" = "$prog (Tressel) $version" ] || fail "installed $prog --version says '$said'"
    done

    # --- purge: the package, its file list and every installed path are gone
    "${dpkg_root[@]}" --force-script-chrootless --purge "$pkg" >"$dir/dpkg.out" 2>&1 || {
        cat "$dir/dpkg.out" >&2
        die "dpkg --purge $pkg failed"
    }
    if "${dpkg_root[@]}" -L "$pkg" >/dev/null 2>&1; then fail "dpkg -L $pkg still lists files after the purge"; fi
    if "${dpkg_root[@]}" -s "$pkg" >/dev/null 2>&1; then fail "dpkg still knows $pkg after the purge"; fi
    local left
    left=$(find "$inst" -mindepth 1)
    [ -z "$left" ] || fail "left behind after purging $pkg:
$left"
    left=$(find "$admin/info" -name "$pkg.*")
    [ -z "$left" ] || fail "package database keeps: $left"
    [ "$failures" -eq 0 ] && echo "package $(basename "$deb") ($(stat -c %s "$deb") bytes) installs and purges cleanly"
}

# The window program with its desktop files; the toolkit must be named.
check_package tressel tressel "libc6 libqt6widgets6 libqt6core6" "./usr/bin/tressel
./usr/share/applications/org.tressel.Tressel.desktop
./usr/share/doc/tressel/changelog.gz
./usr/share/doc/tressel/copyright
./usr/share/icons/hicolor/128x128/apps/tressel.png
./usr/share/icons/hicolor/16x16/apps/tressel.png
./usr/share/icons/hicolor/24x24/apps/tressel.png
./usr/share/icons/hicolor/256x256/apps/tressel.png
./usr/share/icons/hicolor/32x32/apps/tressel.png
./usr/share/icons/hicolor/48x48/apps/tressel.png
./usr/share/icons/hicolor/64x64/apps/tressel.png
./usr/share/icons/hicolor/scalable/apps/tressel.svg
./usr/share/man/man1/tressel.1.gz
./usr/share/metainfo/org.tressel.Tressel.metainfo.xml"
# The metainfo is under its own licence.
grep -q '^License: CC0-1.0' "$dir/x-tressel/usr/share/doc/tressel/copyright" || fail "tressel: copyright names no CC0-1.0 licence for the metainfo"

# The command line with its completions, and nothing of the window.
check_package tressel-cli tressel-batch "libc6" "./usr/bin/tressel-batch
./usr/share/bash-completion/completions/tressel-batch
./usr/share/doc/tressel-cli/changelog.gz
./usr/share/doc/tressel-cli/copyright
./usr/share/fish/vendor_completions.d/tressel-batch.fish
./usr/share/man/man1/tressel-batch.1.gz
./usr/share/zsh/vendor-completions/_tressel-batch"
depends=$(dpkg-deb -f "$dir/out/tressel-cli_${version}_$arch.deb" Depends)
# Neither the package's own dependencies nor theirs, as installed here, may be Qt.
qt=$(closure $(sed 's/([^)]*)//g; s/[,|]/ /g' <<<"$depends") | grep -E '^libqt6|^qt6' | xargs)
[ -z "$qt" ] || fail "tressel-cli brings in Qt: $qt (Depends: $depends)"
if grep -i 'libQt6' "$dir/ldd-tressel-batch.out"; then fail "tressel-batch loads Qt"; fi

[ "$failures" -eq 0 ] && echo "both packages install, run and purge cleanly, each on its own"
[ "$failures" -eq 0 ]
