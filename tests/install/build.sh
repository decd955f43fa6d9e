#!/usr/bin/env bash
# Configures and builds the game for installing under /usr, in a fresh build directory.
# Usage: build.sh SOURCE_DIR BUILD_DIR GENERATOR CXX_COMPILER
set -euo pipefail
source_dir=$1 build_dir=$2 generator=$3 cxx=$4

rm -rf "$build_dir"
mkdir -p "$build_dir"
log=$build_dir/build.log
if ! { cmake -S "$source_dir" -B "$build_dir" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" \
           -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZGADNIJ_WERROR=ON \
           -DBUILD_TESTING=OFF &&
       cmake --build "$build_dir" --parallel 4; } >"$log" 2>&1; then
    cat "$log"
    exit 1
fi
