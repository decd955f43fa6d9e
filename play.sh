#!/usr/bin/env bash
# Builds zgadnij and starts it in play/, a directory that keeps the record between builds.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh --play
echo "play.sh: building the game in build/play" >&2
cmake --preset play >/dev/null
cmake --build --preset play --target zgadnij -j "$(nproc)" >/dev/null
mkdir -p play
# Start from the starting record only where neither record file is there yet (the name file in
# any letter case): half a record is the game's to report, not to be made whole with another's.
if ! compgen -G "play/[hH][iI].[dD][aA][tT]" >/dev/null && [[ ! -e play/points.dat ]]; then
    cp data/hi.dat data/points.dat play/
fi
cd play && exec ../build/play/zgadnij
