#!/usr/bin/env bash
# Builds zgadnij and runs its whole test suite: unit, sound, end-to-end, hardening and install
# tests (the last with lintian on the .deb); the same again under AddressSanitizer +
# UndefinedBehaviorSanitizer; the sound and a game with sound under ThreadSanitizer; each fuzz
# target for a minute; the benchmark once in its quick mode. Any failure or sanitizer report
# fails the run, and so does an object it leaves in /dev/shm or anything it leaves in its own
# temporary directory. At its end it names every case that was skipped, and why (some need root).
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh

step() { printf '\n=== %s\n' "$*"; }

# Every case that a test skipped, from the CTest logs of the three builds, by its test name: a
# Python test's Class.method (with its subtest's parameters) and a GoogleTest's Suite.Name, each
# with its build, its CTest test and why.
skip_logs() {
    local preset log
    for preset in default asan tsan; do
        log=build/$preset/Testing/Temporary/LastTest.log
        [[ -f $log ]] && echo "$preset $log"
    done
}
skipped_cases() {
    local preset log
    while read -r preset log; do
        awk -v preset="$preset" '
            /^[0-9]+\/[0-9]+ Testing: / { test = $3 }
            # unittest shows the reason in double quotes when it holds a single one.
            match($0, / \.\.\. skipped (\047.*\047|".*")$/) {
                why = substr($0, RSTART + 14, RLENGTH - 15)
                what = substr($0, 1, RSTART - 1)
                sub(/^ +/, "", what)
                # "method (__main__.Class.method) (subtest)" or "setUpClass (__main__.Class)"
                if (match(what, /^[^ ]+ \(__main__\.[^)]*\)/)) {
                    method = substr(what, 1, index(what, " ") - 1)
                    name = substr(what, index(what, "(__main__.") + 10)
                    rest = substr(name, index(name, ")") + 1)
                    name = substr(name, 1, index(name, ")") - 1)
                    if (name !~ ("\\." method "$")) name = name "." method
                    what = name rest
                }
                print "  " preset ", " test ", " what ": " why
            }
            /^\[  SKIPPED \] .* \([0-9]+ ms\)$/ {
                sub(/ \([0-9]+ ms\)$/, "")
                print "  " preset ", " test ", " substr($0, 14)
            }
        ' "$log"
    done < <(skip_logs)
}
# How many cases the runners themselves say they skipped: unittest's "OK (skipped=N)" and
# GoogleTest's "[  SKIPPED ] N tests, listed below:".
skipped_by_the_runners() {
    local preset log
    while read -r preset log; do cat "$log"; done < <(skip_logs) | awk '
        /^(OK|FAILED) \(.*skipped=[0-9]+/ { match($0, /skipped=[0-9]+/); n += substr($0, RSTART + 8, RLENGTH - 8) }
        /^\[  SKIPPED \] [0-9]+ tests?, listed below:$/ { n += $4 }
        END { print n + 0 }'
}

# At the end of every run, green or not: the cases that did not run, and the same count as the
# runners'. A stage that fails stops the run, so the list names what ran until then.
report_skipped() {
    local status=$? skipped listed counted
    trap - EXIT
    [[ -n ${run_tmp:-} ]] && rm -rf "$run_tmp"
    step "Skipped cases"
    skipped=$(skipped_cases)
    listed=$(count "$skipped")
    counted=$(skipped_by_the_runners)
    if [[ -z $skipped ]]; then
        echo "none: every case ran"
    else
        echo "$listed cases did not run (the tests that ran passed without them):"
        echo "$skipped"
    fi
    if ((listed != counted)); then
        echo "FAIL: the runners skipped $counted cases, the list above names $listed" >&2
        status=1
    fi
    exit "$status"
}
rm -f build/{default,asan,tsan}/Testing/Temporary/LastTest.log
trap report_skipped EXIT

# The run must leave nothing in /dev/shm: what a game leaves there can stop a later game that
# gets the same process id. Every object the tests make there carries this run's tag, so that
# the check at the end sees this run's alone, whatever else runs on the machine.
ZGADNIJ_RUN_TAG="zgadnij-run-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
export ZGADNIJ_RUN_TAG
count() { [[ -z $1 ]] && echo 0 || wc -l <<<"$1"; }

# The run's temporary files go in a directory of its own, which must be empty at the end and
# goes then, however the run ends: a test killed at its timeout cannot clean up after itself.
# Every user may pass through it to the copies of the game that the tests give other players.
run_tmp=$(mktemp -d "${TMPDIR:-/tmp}/$ZGADNIJ_RUN_TAG.XXXXXX")
chmod 755 "$run_tmp"
export TMPDIR=$run_tmp

# Every core for the builds and the tests (a preset names no number of its own).
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}

step "Build and test"
cmake --preset default
cmake --build --preset default
ctest --preset default

step "AddressSanitizer + UndefinedBehaviorSanitizer"
# faketime and the tests' rename shim are preloaded ahead of the sanitizer's runtime.
export ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cmake --preset asan
cmake --build --preset asan
ctest --preset asan -L 'unit|sound|e2e|hardening'

step "ThreadSanitizer"
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
cmake --preset tsan
cmake --build --preset tsan --target zgadnij zgadnij_sound_tests play_tune
ctest --preset tsan -L sound

step "Fuzzing"
tests/fuzz/run.sh "${ZGADNIJ_FUZZ_SECONDS:-60}"

step "Benchmark (quick mode: shows that it runs, no thresholds)"
bench/run.sh --quick

step "Nothing left in /dev/shm"
python3 -B tests/harness/shared_clock.py left-behind

step "Nothing left in the temporary directory"
left=$(ls -A "$run_tmp")
if [[ -n $left ]]; then
    echo "FAILED: the run left $(count "$left") entries in its temporary directory:" >&2
    head -n 20 <<<"$left" >&2
    exit 1
fi
echo "Nothing of this run's in $run_tmp."

