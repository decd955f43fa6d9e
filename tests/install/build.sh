#!/usr/bin/env bash
# Configures and builds the game for installing under /usr, in a fresh build directory, with
# the flags of a Debian package build.
# Usage: build.sh SOURCE_DIR BUILD_DIR GENERATOR CXX_COMPILER
set -euo pipefail
source_dir=$1 build_dir=$2 generator=$3 cxx=$4

rm -rf "$build_dir"
mkdir -p "$build_dir"
log=$build_dir/build.log
# Debian's hardening flags, as a Debian package build sets them; CMake takes them from the
# environment at the first configure.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
export CXXFLAGS LDFLAGS
if ! { cmake -S "$source_dir" -B "$build_dir" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" \
           -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZGADNIJ_WERROR=ON \
           -DBUILD_TESTING=OFF &&
       cmake --build "$build_dir" --parallel 4; } >"$log" 2>&1; then
    cat "$log"
    exit 1
fi
