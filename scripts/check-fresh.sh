#!/usr/bin/env bash
# The README's test command on a fresh machine: a minimal Debian 12 (what a
# container image gives), a clean clone of this repository, run as root with
# an empty environment. What this machine has installed or runs cannot make
# it pass. Its exit status is the test command's.
#   scripts/check-fresh.sh [TEST ARGS]    (default: --quick)
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -gt 0 ] || set -- --quick
exec ./scripts/chroot.sh bookworm -- ./scripts/test.sh "$@"
