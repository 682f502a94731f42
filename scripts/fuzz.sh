#!/usr/bin/env bash
# Builds the fuzz targets with clang-16 (fuzz/ is a project of its own, apart from the g++
# build), replays every crash input kept under fuzz/regressions/, then runs each target for a
# bounded time from its seed corpus in fuzz/corpus/.
#   scripts/fuzz.sh [SECONDS] [TARGET...]   SECONDS per target, 600 unless given
#   scripts/fuzz.sh --ci                    15 s per target, as scripts/test.sh runs it
# A crash, leak, time-out or memory blow-up found is copied to fuzz/regressions/<target>/, to
# be committed with its fix, and the script fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

seconds=600
if [ "${1:-}" = "--ci" ]; then
  seconds=15
  shift
elif [[ "${1:-}" =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(records page_message path_guard asset_path minisign)

build="$root/build/fuzz"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
CXX=clang++-16 cmake -S "$root/fuzz" -B "$build" -G Ninja "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
failed=0
for target in "${targets[@]}"; do
  kept="$root/fuzz/regressions/$target"
  artifacts="$build/artifacts/$target"
  corpus="$build/corpus/$target"  # what the runs add; the seeds in the tree stay as they are
  mkdir -p "$artifacts" "$corpus"
  rm -f "$artifacts"/*

  if compgen -G "$kept/*" >/dev/null; then
    echo "== $target: replaying $(ls "$kept" | wc -l) kept inputs"
    if ! "$build/$target" -runs=1 "$kept"/* >"$build/$target.replay.log" 2>&1; then
      echo "!! $target: a kept input fails again"; tail -n 40 "$build/$target.replay.log"
      failed=1
      continue
    fi
  fi

  echo "== $target: fuzzing for ${seconds} s"
  if ! "$build/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$artifacts/" -print_final_stats=1 \
      "$corpus" "$root/fuzz/corpus/$target" >"$build/$target.log" 2>&1; then
    failed=1
    echo "!! $target failed:"; tail -n 40 "$build/$target.log"
  fi
  if compgen -G "$artifacts/*" >/dev/null; then
    mkdir -p "$kept"
    cp "$artifacts"/* "$kept"/
    echo "!! $target: inputs kept in fuzz/regressions/$target/: $(ls "$artifacts" | tr '\n' ' ')"
    failed=1
  fi
  grep -E '^(stat::number_of_executed_units|#[0-9]+ +DONE)' "$build/$target.log" | tail -n 1 || true
done
exit $failed
