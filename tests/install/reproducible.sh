#!/usr/bin/env bash
# Compares the packages of the first build (made under umask 022) with those of the second,
# made from a copy at another path under umask 027 (build-package.sh for each): they must be
# the same, byte for byte.
# Usage: reproducible.sh FIRST_BUILD_DIR SECOND_COPY
set -euo pipefail
first=$1 copy=$2
second=$(dirname "$copy")

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

status=0
for deb in "$first"/*.deb; do
    name=$(basename "$deb")
    if [[ ! -f $second/$name ]]; then
        echo "FAIL: the second build made no $name" >&2
        status=1
    elif ! cmp -s "$deb" "$second/$name"; then
        echo "FAIL: $name differs between the two builds; what differs:" >&2
        for build in first second; do
            mkdir -p "$tmp/$build/$name"
            dpkg-deb -R "${!build}/$name" "$tmp/$build/$name"
            dpkg-deb -c "${!build}/$name" >"$tmp/$build/$name.contents"
        done
        diff "$tmp/first/$name.contents" "$tmp/second/$name.contents" >&2 || true
        diff -r "$tmp/first/$name" "$tmp/second/$name" >&2 || true
        status=1
    fi
done
((status == 0)) && echo "both builds made the same packages:" "$(cd "$first" && echo *.deb)"
exit "$status"
