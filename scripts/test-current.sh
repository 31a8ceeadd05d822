#!/usr/bin/env bash
# The current-desktops tier of the test command: a fresh Debian sid tree (the
# newest GNOME Shell, KWin, sway and labwc), a clean clone of this repository
# built there with that tree's toolchain and -Werror, and the unit tests, the
# X11 suites and the desktop suites below run inside it. Needs root (chroot).
#   scripts/test-current.sh              the tier
#   scripts/test-current.sh --pending    also the pending suites, reported only
set -euo pipefail
cd "$(dirname "$0")/.."

# The desktop suites that must pass in the current tree.
desktop=(
  sway_session_test
  wlroots_labwc_test
  gnome_test
  gnome_extension_test
  kde_test
)
# Suites that do not pass there yet: the backend they test is still being
# brought up to the current desktops. Each moves to the list above once it
# passes; its failures do not fail the tier.
pending=()
# Unit cases that do not pass there yet, for the same reason.
pending_cases=()

if [ "${1:-}" != --inside ]; then
  pending_too=0
  [ "${1:-}" = --pending ] && pending_too=1
  SUDO=
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  start=$(date +%s)
  status=0
  # The packages are baked into the kept tarball (remade weekly, or when the
  # list changes): each run unpacks them instead of installing them anew.
  $SUDO ./scripts/chroot.sh sid --packages "$(./scripts/install-deps.sh --print sid)" \
    -- ./scripts/test-current.sh --inside "$pending_too" || status=$?
  echo "== current tree: $([ $status -eq 0 ] && echo passed || echo FAILED) in $(($(date +%s) - start)) s"
  exit $status
fi

# Inside the tree, as root, from the clone at /src.
pending_too=${2:-0}
SECONDS=0
./scripts/install-deps.sh >/dev/null
umask 022
echo "== current tree: $(. /etc/os-release && echo "$PRETTY_NAME"), $(g++ --version | head -n1)"
cmake -S . -B build-current -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCOMPANION_WERROR=ON \
  >/dev/null
ninja -C build-current
echo "== built in $SECONDS s"
jobs=$(nproc)
anchored() { local IFS='|'; echo "^($*)\$"; }
excluded() { local IFS=':'; [ $# -gt 0 ] && echo "-$*" || echo "*"; }
status=0
GTEST_FILTER=$(excluded "${pending_cases[@]}") SOAK_SECONDS=${SOAK_SECONDS:-25} \
  ctest --test-dir build-current --output-on-failure -j"$jobs" -LE desktop || status=1
# One desktop at a time: four compositors at once on two cores starve each
# other's first frames.
ctest --test-dir build-current --output-on-failure -R "$(anchored "${desktop[@]}")" || status=1
if [ "$pending_too" = 1 ] && [ $((${#pending[@]} + ${#pending_cases[@]})) -gt 0 ]; then
  echo "== pending suites and cases (their failures do not count)"
  if [ ${#pending[@]} -gt 0 ]; then
    ctest --test-dir build-current --output-on-failure -R "$(anchored "${pending[@]}")" || true
  fi
  if [ ${#pending_cases[@]} -gt 0 ]; then
    GTEST_FILTER=$(IFS=':'; echo "${pending_cases[*]}") ctest --test-dir build-current \
      --output-on-failure -R '^unit$' || true
  fi
else
  echo "== pending, not run: ${pending[*]} ${pending_cases[*]}"
fi
echo "== tests done at $SECONDS s"
exit $status
