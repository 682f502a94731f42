#!/usr/bin/env bash
# Installs the dependencies, builds the application and runs it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" run
build="$root/build/release"
# Only what running needs: no tests, no benchmarks.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORVANTA_BUILD_TESTS=OFF -DORVANTA_BUILD_BENCH=OFF -DORVANTA_WINDOW_TESTS=OFF >/dev/null
cmake --build "$build" --target tolvi_desktop tolvi-sidecar
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: running the application under Xvfb."
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$build/tolvi_desktop"
fi
exec "$build/tolvi_desktop"
