#!/usr/bin/env bash
# Installs the game into a scratch DESTDIR and plays it there: a lost round through the
# installed command, piped, in a fresh directory holding the installed starting files; and the
# game itself started without them, whose report must name where the starting files were
# installed. Also checks that the build of this tree (the one play.sh starts) names data/ in
# the source tree, and that the installed manual pages render without warnings. The command's
# own record directory is test_command.py's.
# Usage: installed-game.sh INSTALL_BUILD_DIR TREE_GAME TREE_DATA_DIR
set -euo pipefail
build=$1 tree_game=$2 tree_data=$3
prefix=/usr

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
root=$tmp/root
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR=$root cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 ||
    { cat "$tmp/install.log"; fail "cmake --install"; }
grep -q 'CMake Warning' "$tmp/install.log" && { cat "$tmp/install.log"; fail "install warned"; }

games=bin
[[ -e /etc/debian_version ]] && games=games
command=$root$prefix/$games/zgadnij
game=$root$prefix/libexec/zgadnij/zgadnij
[[ -x $command ]] || fail "no command at $prefix/$games/zgadnij"
[[ -x $game ]] || fail "no game at $prefix/libexec/zgadnij/zgadnij"

# The directory of starting files that the report of GAME names when started in an empty
# directory; the exit status must be 1.
named_dir() {
    local dir=$tmp/empty-$RANDOM status=0
    mkdir "$dir"
    (cd "$dir" && "$1" </dev/null >/dev/null 2>"$dir.err") || status=$?
    ((status == 1)) || { cat "$dir.err" >&2; fail "$1 without record files: status $status"; }
    # The report's lines, wrapped to the terminal, joined again.
    tr -s ' \n' '  ' <"$dir.err" |
        sed -n 's/.* hi\.dat i points\.dat z \(.*\) do tego katalogu.*/\1/p'
}

starting=$(named_dir "$game")
[[ $starting == "$prefix/"* ]] || fail "installed game names '$starting', not a place under $prefix"
for f in hi.dat points.dat; do
    [[ -f $root$starting/$f ]] || fail "the report names $starting, but $f is not installed there"
done
tree_starting=$(named_dir "$tree_game")
[[ $tree_starting == "$tree_data" ]] || fail "the tree's game names '$tree_starting', not $tree_data"

player=$tmp/player
mkdir "$player"
cp "$root$starting/hi.dat" "$root$starting/points.dat" "$player/"
status=0
(cd "$player" && printf '0\n0\n0\nN\n' | "$command" >"$tmp/out" 2>"$tmp/err") || status=$?
((status == 0)) || { cat "$tmp/out" "$tmp/err"; fail "lost round: status $status"; }
for line in ' Nie zgadłeś! To była liczba' ' Chcesz grać jeszcze raz? (T/N) N' '01 Sty 1999'; do
    grep -qF -- "$line" "$tmp/out" || { cat "$tmp/out"; fail "no '$line' on the screen"; }
done
cmp -s "$player/points.dat" "$root$starting/points.dat" || fail "a lost round with 0 points changed the record"

[[ -f $root$prefix/share/doc/zgadnij/README.md ]] || fail "no README in share/doc/zgadnij"
for page in share/man/man6/zgadnij.6.gz share/man/pl/man6/zgadnij.6.gz; do
    [[ -f $root$prefix/$page ]] || fail "no manual page $page"
    warnings=$(zcat "$root$prefix/$page" | groff -k -Tutf8 -man -ww -z 2>&1)
    [[ -z $warnings ]] || fail "$page: $warnings"
done
echo "installed game plays; report names $starting"
