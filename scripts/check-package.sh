#!/usr/bin/env bash
# Builds the Debian package from a configured build tree, then checks what a user gets: the
# package's dependencies, its desktop entry and metadata, and that the unpacked program (and the
# same program installed by `cmake --install` into an empty prefix) starts its packaged stand-in
# sidecar, which answers health.
#   scripts/check-package.sh <build folder>
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/orvanta-package-XXXXXX")
app_pid=""
cleanup() {
  if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "check-package: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$scratch/package" >/dev/null)
deb=$(ls "$scratch"/package/*.deb)
depends=$(dpkg-deb --field "$deb" Depends)
for library in libgtk-3-0 libwebkit2gtk-4.1-0 libcurl4 libsodium23 libre2-9 libbrotli1 xdg-utils; do
  [[ ",$depends," == *"$library"* ]] || fail "the package does not depend on $library: $depends"
done
dpkg-deb --info "$deb" | grep -q "Version: $(dpkg-deb --field "$deb" Version)"
dpkg-deb -x "$deb" "$scratch/root"
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null

# A port in the dynamic range that nothing listens on.
free_port() {
  local port
  while :; do
    port=$((49152 + RANDOM % 16000))
    lsof -iTCP:"$port" -sTCP:LISTEN >/dev/null 2>&1 || { echo "$port"; return; }
  done
}

# Runs <prefix>/bin/tolvi_desktop and waits for the sidecar it starts from <prefix> to answer.
check_prefix() {
  local prefix=$1 program=$1/bin/tolvi_desktop
  local desktop=$prefix/share/applications/com.orvanta.desktop.desktop
  desktop-file-validate "$desktop"
  appstreamcli validate --no-net "$prefix/share/metainfo/com.orvanta.desktop.metainfo.xml" >/dev/null
  for size in 32x32 128x128 256x256; do
    [ -s "$prefix/share/icons/hicolor/$size/apps/com.orvanta.desktop.png" ] || fail "no $size icon"
  done
  local config=$scratch/config-$RANDOM port
  port=$(free_port)
  mkdir -p "$config"
  TOLVI_CONFIG_DIR=$config TOLVI_SIDECAR_PORT=$port "$program" >"$config/host.log" 2>&1 &
  app_pid=$!
  local answer="" sidecar="" deadline=$((SECONDS + 30))
  while [ $SECONDS -lt $deadline ]; do
    if [ -s "$config/sidecar-token" ]; then
      answer=$(curl -s --noproxy '*' -m 2 -H "Authorization: Bearer $(cat "$config/sidecar-token")" \
                 "http://127.0.0.1:$port/api/health" || true)
      [[ "$answer" == *'"status":"ok"'* ]] && break
    fi
    kill -0 "$app_pid" 2>/dev/null || fail "the program in $prefix ended: $(cat "$config/host.log")"
    sleep 0.2
  done
  [[ "$answer" == *'"status":"ok"'* ]] || fail "no sidecar answered health for $prefix: $(cat "$config/host.log")"
  sidecar=$(lsof -t -a -iTCP:"$port" -sTCP:LISTEN | head -1)
  [ "$(readlink "/proc/$sidecar/exe")" = "$(readlink -f "$prefix")/lib/tolvi-desktop/sidecar/dist/tolvi-sidecar" ] ||
    fail "the sidecar that answered is $(readlink "/proc/$sidecar/exe"), not the one in $prefix"
  # Desktops match the window to its entry by the window's class.
  local class
  class=$(sed -n 's/^StartupWMClass=//p' "$desktop")
  xdotool search --sync --limit 1 --pid "$app_pid" --class "^$class\$" >/dev/null ||
    fail "no window of class $class"
  kill "$app_pid"
  wait "$app_pid" || true
  app_pid=""
  if kill -0 "$sidecar" 2>/dev/null; then fail "the sidecar outlived the program in $prefix"; fi
  echo "check-package: $prefix runs its own sidecar"
}

check_prefix "$scratch/root/usr"
check_prefix "$scratch/prefix"
echo "check-package: $(basename "$deb") is fine"
