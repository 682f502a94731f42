#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the application need.
# Quick when everything is already there: apt is only asked when a package is missing.
#   install-deps.sh          what building and running the application needs
#   install-deps.sh --test   that and what only the test run needs (the fuzzing toolchain)
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libcurl4-openssl-dev nlohmann-json3-dev libspdlog-dev libfmt-dev
  libbrotli-dev libsodium-dev libre2-dev libcpp-httplib-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool lsof procps
  openssl libssl-dev
)
# libFuzzer comes with clang; clang builds the fuzz targets against libc++.
test_packages=(clang-16 libclang-rt-16-dev libc++-16-dev libc++abi-16-dev)
if [ "${1:-}" = "--test" ]; then
  packages+=("${test_packages[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
