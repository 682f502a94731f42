#!/usr/bin/env bash
# Installs the dependencies, builds the application and runs it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target tolvi_desktop tolvi-sidecar
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: running the application under Xvfb."
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$build/tolvi_desktop"
fi
exec "$build/tolvi_desktop"
