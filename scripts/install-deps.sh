#!/usr/bin/env bash
# Installs the Debian packages that building, playing and testing zgadnij need, only those
# that are missing; with --play, only what building and playing need. Runs apt-get as root, or
# through sudo; a user who may not use sudo is told in one line what to run as root, for both
# commands at once, and sees nothing of sudo's own. Shows one line a step; apt's own output
# goes to a log, named only when a step fails. Waits for another apt or dpkg to finish (up to
# 15 minutes) rather than failing on its lock.
set -euo pipefail
cd "$(dirname "$0")/.."

play_packages=(build-essential cmake pkg-config libasound2-dev)
test_packages=(
    git libgtest-dev python3 tmux faketime pv
    dpkg-dev debhelper file groff-base lintian desktop-file-utils appstream locales util-linux
    mount
    clang
    pipewire pipewire-bin pipewire-alsa wireplumber dbus-daemon
)
play_only=false
[[ "${1:-}" == "--play" ]] && play_only=true

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "ok installed"; }

# The sanitizer and libFuzzer runtime of the clang that the `clang` package brings, found from
# its dependency on clang-N (the installed package's, or the archive's).
clang_runtime() {
    local depends
    if installed clang; then
        depends=$(dpkg-query -W -f='${Depends}' clang)
    else
        depends=$(apt-cache depends clang 2>/dev/null | sed -n 's/^ *Depends: //p')
    fi
    [[ $depends =~ (^|[ ,])clang-([0-9]+) ]] && echo "libclang-rt-${BASH_REMATCH[2]}-dev"
}

missing_of() {
    local p
    for p in "$@"; do installed "$p" || echo "$p"; done
}
mapfile -t missing_to_play < <(missing_of "${play_packages[@]}")
mapfile -t missing_to_test < <(missing_of "${test_packages[@]}")
# The clang runtime that the tests need: empty when it is there, "unknown" until the package
# lists tell which one the archive's clang needs.
test_runtime=$(clang_runtime) || test_runtime=unknown
[[ $test_runtime != unknown ]] && installed "$test_runtime" && test_runtime=

missing=("${missing_to_play[@]}")
runtime=
if ! $play_only; then
    missing+=("${missing_to_test[@]}")
    runtime=$test_runtime
fi
((${#missing[@]} == 0)) && [[ -z $runtime ]] && exit 0

# sudo without a password, or with one asked for on a terminal. sudo's own refusal ("may not
# run sudo") gives way to this script's line below, which says what to do instead.
may_sudo() {
    command -v sudo >/dev/null || return 1
    sudo -n true 2>/dev/null && return 0
    [[ -t 0 ]] || return 1
    { sudo -v 2>&1 >&3 3>&- | grep -v ' may not run sudo' >&2; } 3>&1
    return "${PIPESTATUS[0]}"
}

sudo=()
if ((EUID != 0)); then
    sudo=(sudo)
    if ! may_sudo; then
        # Every package that either play.sh or test.sh will need, so that root is asked once.
        # libclang-rt-dev: the runtime of the archive's default clang, for want of its name.
        list=("${missing_to_play[@]}" "${missing_to_test[@]}")
        [[ -n $test_runtime ]] && list+=("${test_runtime/#unknown/libclang-rt-dev}")
        echo "zgadnij needs packages that are missing; as root, run: apt-get update &&" \
            "apt-get install -y --no-install-recommends ${list[*]}" >&2
        exit 1
    fi
fi

log=$PWD/build/install-deps.log
attempt=$log.attempt
mkdir -p build
: >"$log"
lock_wait=900

# apt-get ARGS..., its output appended to the log. Waiting for the dpkg lock is apt's own
# (DPkg::Lock::Timeout); the package lists' lock it does not wait for, so a run that found it
# taken is tried again.
apt_get() {
    local deadline=$((SECONDS + lock_wait))
    while true; do
        if "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
            apt-get -o DPkg::Lock::Timeout="$lock_wait" "$@" </dev/null >"$attempt" 2>&1; then
            cat "$attempt" >>"$log"
            return 0
        fi
        cat "$attempt" >>"$log"
        if ! grep -q 'Could not get lock' "$attempt" || ((SECONDS >= deadline)); then
            rm -f "$attempt"
            echo "install-deps.sh: apt-get $1 failed; its output is in $log" >&2
            exit 1
        fi
        sleep 5
    done
}

echo "install-deps.sh: updating the package lists" >&2
apt_get update
if [[ $runtime == unknown ]]; then
    runtime=$(clang_runtime) || { echo "install-deps.sh: no clang-N package behind clang" >&2; exit 1; }
fi
[[ -n $runtime ]] && missing+=("$runtime")
echo "install-deps.sh: installing ${missing[*]}" >&2
apt_get install -y --no-install-recommends "${missing[@]}"
rm -f "$log" "$attempt"
