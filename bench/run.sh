#!/bin/sh
# bench/run.sh [--quick] [--startup] [--json FILE]: builds the game and the benchmark's programs
# with the default preset, then measures start-up, idle cost, memory and sound timing and prints a
# table (--startup: the start-up and whole-process figures alone).
# See bench/README.md.
set -eu
cd "$(dirname "$0")/.."

log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { cmake --preset default && cmake --build --preset default --target zgadnij bench_baseline \
        bench_baseline_audio bench_sound_timing bench_queue_timing bench_audio_load \
        bench_installed_game bench_pcm_params bench_record_scale; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "bench: the build failed" >&2
    exit 1
fi

# exec runs no trap: the log goes first.
rm -f "$log"
trap - EXIT
PYTHONPATH="$PWD/tests" exec python3 bench/run.py "$@"
