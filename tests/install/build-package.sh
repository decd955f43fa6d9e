#!/usr/bin/env bash
# Builds the Debian package as a packager does: dpkg-buildpackage -b -us -uc, the unit tests
# run at build time, in a copy of the source tree (its tracked files and the new ones git does
# not ignore, as they stand) made at COPY under UMASK. The packages, the .changes and the build
# log are left beside the copy, and the copy without its build tree; whatever was there before
# goes.
# Usage: build-package.sh SOURCE_DIR COPY UMASK
set -euo pipefail
source_dir=$1 copy=$2 mask=$3

umask "$mask"
out=$(dirname "$copy")
rm -rf "$out"
mkdir -p "$copy"
# The copy's modes follow the umask, as a clone's do.
if git -C "$source_dir" rev-parse --show-toplevel >/dev/null 2>&1; then
    git -C "$source_dir" ls-files -z --cached --others --exclude-standard |
        tar -C "$source_dir" --null -T - --ignore-failed-read --warning=no-failed-read -cf -
else
    tar -C "$source_dir" --exclude=./build --exclude=./play -cf - .
fi | tar -C "$copy" --no-same-permissions --no-same-owner -xf -

# dpkg-buildflags maps no build path that holds a blank out of the binaries (its flags cannot
# quote one), so a copy at such a path is built in a temporary directory and moved back with
# what the build made, as if it had been built in place.
build=$copy
if [[ $copy == *[[:blank:]]* ]]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    build=$work/$(basename "$copy")
    mv "$copy" "$build"
fi

log=$out/build.log
if ! (cd "$build" && DEB_BUILD_OPTIONS="parallel=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
        dpkg-buildpackage -b -us -uc) >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "FAIL: dpkg-buildpackage in $build (its whole log: $log)" >&2
    exit 1
fi
# The build tree is the bulk of it, and nothing looks at it again.
rm -rf "$build"/obj-*
if [[ $build != "$copy" ]]; then
    mv "$build" "$copy"
    mv "$work"/* "$out"/
fi
ls "$out"/*.deb
