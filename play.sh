#!/usr/bin/env bash
# Builds zgadnij and starts it in play/, a directory that keeps the record between builds.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh --play
echo "play.sh: building the game in build/play" >&2
cmake --preset play >/dev/null
cmake --build --preset play --target zgadnij -j "$(nproc)" >/dev/null
mkdir -p play
# Start from the starting record only where there is no record yet (the name file in any case).
compgen -G "play/[hH][iI].[dD][aA][tT]" >/dev/null || cp data/hi.dat play/
[[ -e play/points.dat ]] || cp data/points.dat play/
cd play && exec ../build/play/zgadnij
