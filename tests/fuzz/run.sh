#!/usr/bin/env bash
# Builds the fuzz targets and runs each of them for SECONDS (default 60), all at once, from the
# committed seed corpus. Any crash fails the run and leaves its input in the work directory,
# which is removed otherwise.
set -euo pipefail
seconds=${1:-60}
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/zgadnij-fuzz.XXXXXX")
failed=0
trap '((failed)) || rm -rf "$work"' EXIT
trap 'kill $(jobs -p) 2>/dev/null; exit 130' INT
trap 'kill $(jobs -p) 2>/dev/null; exit 143' TERM
declare -A corpus=([FuzzRecordFiles]=record_files [FuzzNumberEntry]=number_entry
                   [FuzzTypedText]=utf8_text [FuzzTuneParser]=tune)
pids=()
for target in "${!corpus[@]}"; do
    binary=build/fuzz/tests/fuzz/$target
    [[ -x $binary ]] || continue
    mkdir -p "$work/$target/corpus"
    (cd "$work/$target" &&
        "$root/$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
            corpus "$root/tests/fuzz/corpus/${corpus[$target]}" >log 2>&1
    ) &
    pids+=("$!:$target")
done
for entry in "${pids[@]}"; do
    pid=${entry%%:*} target=${entry#*:}
    if wait "$pid"; then
        echo "fuzz $target: $(grep -o 'Done [0-9]* runs' "$work/$target/log" | tail -1), no crash"
    else
        echo "fuzz $target: FAILED, see $work/$target/log"; tail -30 "$work/$target/log"; failed=1
    fi
done
exit $failed
