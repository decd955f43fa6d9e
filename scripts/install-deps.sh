#!/usr/bin/env bash
# Installs the Debian packages that building, playing and testing zgadnij need, only those
# that are missing. Runs apt-get as root, or through sudo.
set -euo pipefail

packages=(
    build-essential cmake pkg-config git
    libgtest-dev libasound2-dev
    python3 tmux faketime pv
    dpkg-dev file groff-base
    clang libclang-rt-14-dev
)
[[ "${1:-}" == "--play" ]] && packages=(build-essential cmake pkg-config libasound2-dev libgtest-dev python3)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
((${#missing[@]} == 0)) && exit 0

sudo=()
((EUID == 0)) || sudo=(sudo)
echo "Installing: ${missing[*]}" >&2
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
