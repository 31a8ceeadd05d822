#!/usr/bin/env bash
# GNOME benchmark on a headless GNOME Shell started by the bench itself, with
# the companion's extension (as root, with the test user of
# scripts/install-deps.sh).
#   bench/gnome.sh [roundtrips] [captures] [gap-ms] [build-dir=build-bench]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${4:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCOMPANION_TESTS=ON \
  -DCOMPANION_BENCH=ON >/dev/null
ninja -C "$build" -j2 bench_gnome companion gnome_extension testwin >/dev/null
"$build/bench/bench_gnome" "${1:-500}" "${2:-50}" "${3:-50}"
