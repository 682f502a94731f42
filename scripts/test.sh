#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs every test; then runs the tests that need
# no window again in a build with AddressSanitizer and UndefinedBehaviorSanitizer, and each fuzz
# target for a short bounded time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
jobs=$(nproc)
# The lifecycle tests mostly wait in real time, so run more of them than there are cores.
test_jobs=$(( jobs * 4 ))
[ "$test_jobs" -lt 8 ] && test_jobs=8

build="$root/build/ci"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVANTA_WERROR=ON
cmake --build "$build" -j "$jobs"
(cd "$build" && ctest --output-on-failure -j "$test_jobs" --timeout 300 -LE window)
# Window tests each start WebKit's processes; two at a time keeps a small machine responsive.
(cd "$build" && xvfb-run -a -s "-screen 0 1920x1080x24" \
   ctest --output-on-failure -j 2 --timeout 300 -L window)
# The Debian package and `cmake --install` give a program that starts its own sidecar.
xvfb-run -a -s "-screen 0 1920x1080x24" "$root/scripts/check-package.sh" "$build"

asan="$root/build/asan"
cmake -S "$root" -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVANTA_WERROR=ON -DORVANTA_SANITIZE=ON \
  -DORVANTA_WINDOW_TESTS=OFF
cmake --build "$asan" -j "$jobs"
# halt_on_error makes any sanitizer report fail its test.
(cd "$asan" && \
  ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=1 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --output-on-failure -j "$test_jobs" --timeout 300 -LE window)

# Replays every kept crash input, then fuzzes each target briefly (clang-16, its own build).
"$root/scripts/fuzz.sh" --ci
