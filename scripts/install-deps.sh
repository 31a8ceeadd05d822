#!/usr/bin/env bash
# Installs every Debian package that building, testing and the demo need, in
# either tree the companion is tested in: Debian 12 (bookworm) or the current
# one (trixie, forky, sid). Idempotent: refreshes the package lists only when
# something is missing.
#   scripts/install-deps.sh [--bench]
#   scripts/install-deps.sh --print CODENAME   the names only, for that tree
set -euo pipefail

codename=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
print=0
if [ "${1:-}" = --print ]; then
  print=1
  codename=${2:?--print needs the tree\'s codename}
  shift 2
fi

packages=(
  build-essential cmake pkg-config ninja-build
  libxcb1-dev libxcb-ewmh-dev libxcb-icccm4-dev libxcb-composite0-dev
  libxcb-shm0-dev libxcb-res0-dev libxcb-render0-dev libxcb-xfixes0-dev
  libturbojpeg0-dev libspng-dev libpixman-1-dev
  libsystemd-dev
  googletest libgtest-dev
  librsvg2-dev libxpm-dev libyuv-dev libwayland-dev wayland-protocols dpkg-dev file xz-utils
  xvfb openbox x11-apps x11-utils xterm dbus-daemon python3
  xfwm4 i3-wm picom zenity
  sway foot xwayland grim fonts-dejavu-core
  gnome-shell gjs libglib2.0-bin gtk-3-examples
  kwin-wayland
)
if [ "$codename" = bookworm ]; then
  # The sanitizer and fuzz builds run in this tree only.
  packages+=(libboost1.81-dev libboost-json1.81-dev clang-14 libclang-rt-14-dev qdbus-qt5)
else
  # The current tree: the unversioned Boost, and the desktops Debian 12 lacks.
  packages+=(libboost-dev libboost-json-dev labwc wlrctl)
fi
if [ "${1:-}" = "--bench" ]; then
  packages+=(ffmpeg imagemagick xdotool hyperfine)
fi
if [ $print -eq 1 ]; then
  echo "${packages[*]}"
  exit 0
fi

# Desktops that refuse root (sway, GNOME Shell, KWin) run in the tests as
# this system user.
if [ "$(id -u)" -eq 0 ] && ! id companion-test >/dev/null 2>&1; then
  useradd -r -M -d /nonexistent -s /usr/sbin/nologin companion-test
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The wlr protocol definitions, from Debian's wlroots source package (after
# the packages: unpacking it needs xz-utils).
if [ "$(id -u)" -eq 0 ]; then
  "$(dirname "$0")/wlr-protocols.sh"
fi
