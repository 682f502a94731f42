#!/usr/bin/env bash
# Installs the Debian packages the application needs to be built and run; with no argument also
# those the tests and the package check need.
#   scripts/install-deps.sh        everything (what scripts/test.sh needs)
#   scripts/install-deps.sh run    only building and running the application
# Quick when everything is already there: apt is only asked when a package is missing.
set -euo pipefail

build_packages=(
  build-essential g++ cmake ninja-build pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libcurl4-openssl-dev nlohmann-json3-dev libspdlog-dev libfmt-dev
  libbrotli-dev libsodium-dev libre2-dev libcpp-httplib-dev libssl-dev
)
# What the running application calls: xdg-open for shell open, Xvfb when there is no display,
# lsof and kill to free the sidecar's port.
run_packages=(xdg-utils xvfb xauth lsof procps)
test_packages=(
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  xdotool openssl curl dbus-daemon
  dpkg-dev desktop-file-utils appstream
  # libFuzzer comes with clang; clang builds the fuzz targets against libc++.
  clang-16 libclang-rt-16-dev libc++-16-dev libc++abi-16-dev
)

packages=("${build_packages[@]}" "${run_packages[@]}")
case "${1:-all}" in
  run) ;;
  all) packages+=("${test_packages[@]}") ;;
  *) echo "usage: $0 [run]" >&2; exit 2 ;;
esac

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
