#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the front ends need.
# Idempotent and non-interactive: packages already present are not touched, and
# nothing is asked. Works as root or through sudo.
#   scripts/setup.sh           everything (build, tests, man page, Qt, Windows cross-build, browser oracle)
#   scripts/setup.sh --minimal only what building and running the command line needs
set -euo pipefail

minimal=0
[ "${1:-}" = "--minimal" ] && minimal=1

packages=(build-essential cmake ninja-build pkg-config zlib1g-dev libcli11-dev libgif-dev libwebp-dev
          libdeflate-dev libzopfli-dev libstb-dev)
if [ "$minimal" = 0 ]; then
  packages+=(libgtest-dev libgmock-dev googletest libbenchmark-dev
             clang libclang-rt-14-dev clang-format
             python3 python3-pil
             python3-dev python3-venv python3-pip python3-setuptools python3-wheel pybind11-dev python3-pybind11
             python3-pytest python3-dask python3-distributed python3-fsspec
             help2man zsh fish
             qt6-base-dev
             g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 libz-mingw-w64-dev
             wine wine64 fonts-wine xvfb xauth xdotool x11-utils x11-apps imagemagick libx11-dev
             chromium)
  # Node.js drives the browser oracle; a machine that already has node and npm
  # (possibly from another source whose nodejs bundles npm) keeps them.
  if ! command -v npm >/dev/null 2>&1; then packages+=(nodejs npm); fi
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  sudo=""
  if [ "$(id -u)" != 0 ]; then sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  echo "setup: installing ${missing[*]}" >&2
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
