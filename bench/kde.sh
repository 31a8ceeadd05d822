#!/usr/bin/env bash
# KDE benchmark on a headless KWin started by the bench itself (as root,
# with the test user of scripts/install-deps.sh).
#   bench/kde.sh [roundtrips] [captures] [gap-ms] [build-dir=build-bench]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${4:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCOMPANION_TESTS=ON \
  -DCOMPANION_BENCH=ON >/dev/null
ninja -C "$build" -j2 bench_kde companion testwin >/dev/null
"$build/bench/bench_kde" "${1:-500}" "${2:-50}" "${3:-50}"
