#!/usr/bin/env bash
# "front" on GNOME and on KDE in one run, by the same client: 20 windows of
# one X client, back to back and requests 50 ms apart as a host polls, p50
# and p99 of each with the companion's own share and the desktop's processor
# time; a few captures too. Run as root, like bench/gnome.sh and bench/kde.sh.
#   bench/desktops.sh [roundtrips=400] [captures=5] [gap-ms=50] [build-dir=build-bench]
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:-400}
shots=${2:-5}
gap=${3:-50}
build=${4:-build-bench}
echo "== GNOME Shell $(gnome-shell --version 2>/dev/null | grep -o '[0-9][0-9.]*' | head -n1)"
bench/gnome.sh "$n" "$shots" "$gap" "$build"
echo "== KWin $(kwin_wayland --version 2>/dev/null | grep -o '[0-9][0-9.]*' | head -n1)"
bench/kde.sh "$n" "$shots" "$gap" "$build"
