#!/usr/bin/env bash
# Installs the Debian packages that building, playing and testing zgadnij need, only those
# that are missing; with --play, only what building and playing need. Runs apt-get as root, or
# through sudo; a user who may not use sudo is told in one line what to run as root.
set -euo pipefail

play_packages=(build-essential cmake pkg-config libasound2-dev)
test_packages=(
    git libgtest-dev python3 tmux faketime pv
    dpkg-dev file groff-base lintian desktop-file-utils locales util-linux mount
    clang
    pipewire pipewire-bin pipewire-alsa wireplumber dbus-daemon
)
play_only=false
[[ "${1:-}" == "--play" ]] && play_only=true
packages=("${play_packages[@]}")
$play_only || packages+=("${test_packages[@]}")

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

missing=()
for p in "${packages[@]}"; do
    installed "$p" || missing+=("$p")
done
# The clang runtime to install: empty when none is missing, "unknown" until the package lists
# tell which one the archive's clang needs.
runtime=
if ! $play_only; then
    runtime=$(clang_runtime) || runtime=unknown
    [[ $runtime != unknown ]] && installed "$runtime" && runtime=
fi
((${#missing[@]} == 0)) && [[ -z $runtime ]] && exit 0

# sudo without a password, or with one asked for on a terminal.
may_sudo() {
    command -v sudo >/dev/null || return 1
    sudo -n true 2>/dev/null && return 0
    [[ -t 0 ]] && sudo -v
}

sudo=()
if ((EUID != 0)); then
    sudo=(sudo)
    if ! may_sudo; then
        # libclang-rt-dev: the runtime of the archive's default clang, for want of its name.
        list=("${missing[@]}")
        [[ -n $runtime ]] && list+=("${runtime/#unknown/libclang-rt-dev}")
        echo "zgadnij needs packages that are missing; as root, run: apt-get update &&" \
            "apt-get install -y --no-install-recommends ${list[*]}" >&2
        exit 1
    fi
fi

"${sudo[@]}" apt-get update -qq
if [[ $runtime == unknown ]]; then
    runtime=$(clang_runtime) || { echo "install-deps.sh: no clang-N package behind clang" >&2; exit 1; }
fi
[[ -n $runtime ]] && missing+=("$runtime")
echo "Installing: ${missing[*]}" >&2
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
