#!/usr/bin/env bash
# labwc benchmark: a private headless labwc (as the test user) with 20 foot
# windows and one fullscreen 1920 x 1080 window, then bench_sway inside that
# session through the generic wlroots backend: "front" round trips, and
# capture of the fullscreen window beside grim piped to ImageMagick.
#   bench/labwc.sh [build-dir=build-bench] [frames=100]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
./scripts/install-deps.sh --bench
command -v labwc >/dev/null || { echo "labwc is not installed (Debian 12 has none)" >&2; exit 2; }
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCOMPANION_TESTS=OFF \
  -DCOMPANION_BENCH=ON >/dev/null
ninja -C "$build" -j2 bench_sway companion >/dev/null

user=companion-test
run=$(mktemp -d /tmp/bench-labwc.XXXXXX)
chown "$user" "$run"
chmod 700 "$run"
runuser -u "$user" -- env -i PATH=/usr/bin:/bin HOME="$run" XDG_RUNTIME_DIR="$run" \
  WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
  labwc >/dev/null 2>&1 &
labwc_pid=$!
trap 'kill $labwc_pid 2>/dev/null; wait $labwc_pid 2>/dev/null; rm -rf "$run"' EXIT
export XDG_RUNTIME_DIR="$run"
for _ in $(seq 100); do
  WAYLAND_DISPLAY=$(cd "$run" && ls wayland-* 2>/dev/null | grep -v lock | head -n1) || true
  [ -n "$WAYLAND_DISPLAY" ] && break
  sleep 0.1
done
export WAYLAND_DISPLAY
as_user() { runuser -u "$user" -- env -i PATH=/usr/bin:/bin HOME="$run" XDG_RUNTIME_DIR="$run" WAYLAND_DISPLAY="$WAYLAND_DISPLAY" "$@"; }
for i in $(seq 20); do as_user setsid foot --window-size-pixels=400x300 -T "w$i" sleep 600 >/dev/null 2>&1 & done
sleep 2
as_user setsid foot -F -a big -T big sh -c 'ls -lR /usr/share | head -3000; sleep 600' >/dev/null 2>&1 &
sleep 4
"$build/bench/bench_sway" "${2:-100}"
