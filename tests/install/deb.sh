#!/usr/bin/env bash
# Builds the .deb and checks it as dpkg sees it: the files and where they go, the control
# fields, the changelog's version, that every shared library the game needs comes from a
# package it depends on, that the packaged game names the packaged starting files in a report
# that fits 80 columns, that the desktop entry starts the packaged command and passes
# desktop-file-validate, and that lintian finds no error and no warning.
# Usage: deb.sh INSTALL_BUILD_DIR
set -euo pipefail
build=$1

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1 ||
    { cat "$tmp/cpack.log"; fail "cpack"; }
debs=("$tmp"/pkg/*.deb)
((${#debs[@]} == 1)) && [[ -f ${debs[0]} ]] || fail "cpack made no single .deb: ${debs[*]}"
deb=${debs[0]}

dpkg-deb -c "$deb" >"$tmp/contents"
for f in ./usr/games/zgadnij ./usr/libexec/zgadnij/zgadnij \
    ./usr/share/applications/zgadnij.desktop ./usr/share/icons/hicolor/scalable/apps/zgadnij.svg \
    ./usr/share/zgadnij/hi.dat ./usr/share/zgadnij/points.dat \
    ./usr/share/doc/zgadnij/README.md ./usr/share/doc/zgadnij/copyright \
    ./usr/share/doc/zgadnij/changelog.gz \
    ./usr/share/man/man6/zgadnij.6.gz ./usr/share/man/pl/man6/zgadnij.6.gz; do
    grep -qE " $f\$" "$tmp/contents" || { cat "$tmp/contents"; fail "no $f in the package"; }
done
grep -q ' \./usr/local' "$tmp/contents" && { cat "$tmp/contents"; fail "the package installs into /usr/local"; }
grep -v ' root/root ' "$tmp/contents" && fail "files not owned by root"

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == zgadnij ]] || fail "Package: $(field Package)"
[[ $(field Section) == games ]] || fail "Section: $(field Section)"
[[ $(field Maintainer) =~ ^.+\ \<.+@.+\>$ ]] || fail "Maintainer: $(field Maintainer)"
[[ -n $(field Description) ]] || fail "no Description"
depends=$(field Depends)

dpkg-deb -x "$deb" "$tmp/x"
changelog=$(dpkg-parsechangelog -l "$tmp/x/usr/share/doc/zgadnij/changelog.gz" -S Version)
[[ $changelog == "$(field Version)" ]] ||
    fail "the changelog's last entry is $changelog, the package's version $(field Version)"

# Every library that the packaged game links must belong to a package named in Depends.
game=$tmp/x/usr/libexec/zgadnij/zgadnij
needed=$(readelf -d "$game" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[[ -n $needed ]] || fail "readelf found no libraries"
ldd "$game" >"$tmp/ldd"
for name in $needed; do
    lib=$(sed -n "s/^[[:space:]]*${name//./\\.} => \(\/[^ ]*\) .*/\1/p" "$tmp/ldd")
    [[ -n $lib ]] || { cat "$tmp/ldd"; fail "ldd does not find $name"; }
    lib=$(realpath "$lib")
    owner=
    for path in "$lib" "/usr$lib" "${lib#/usr}"; do
        owner=$(dpkg-query -S "$path" 2>/dev/null | head -1 | cut -d: -f1) && [[ -n $owner ]] && break
    done
    [[ -n $owner ]] || fail "no package owns $lib"
    [[ ",$depends," =~ [,\ ]"$owner"[,\ \(] ]] ||
        fail "Depends ($depends) lacks $owner, which holds $lib"
done

# The sound library is loaded at run time, not linked: Depends must name it all the same.
[[ ",$depends," =~ [,\ ]libasound2[,\ \(] ]] || fail "Depends ($depends) lacks libasound2"

# The packaged game names the packaged starting files, in lines of at most 80 columns.
mkdir "$tmp/empty"
status=0
(cd "$tmp/empty" && "$game" </dev/null >/dev/null 2>"$tmp/err") || status=$?
((status == 1)) || { cat "$tmp/err"; fail "packaged game without record files: status $status"; }
advice="         Skopiuj pliki startowe hi.dat i points.dat z /usr/share/zgadnij do tego
         katalogu i uruchom grę ponownie."
[[ $(tail -n +2 "$tmp/err") == "$advice" ]] || { cat "$tmp/err"; fail "the report's advice"; }

desktop=$tmp/x/usr/share/applications/zgadnij.desktop
desktop-file-validate "$desktop" >"$tmp/desktop" 2>&1 ||
    { cat "$tmp/desktop"; fail "desktop-file-validate"; }
grep -E 'error|warning' "$tmp/desktop" && fail "desktop-file-validate warns"
[[ $(sed -n 's/^Exec=//p' "$desktop") == /usr/games/zgadnij ]] ||
    fail "the desktop entry starts $(sed -n 's/^Exec=//p' "$desktop")"

# TMPDIR: lintian leaves files of its own there.
TMPDIR=$tmp lintian --fail-on error,warning "$deb" >"$tmp/lintian" 2>&1 || { cat "$tmp/lintian"; fail "lintian"; }

echo "Depends: $depends"
