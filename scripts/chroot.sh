#!/usr/bin/env bash
# A fresh minimal Debian tree for one run: made with debootstrap from the
# mirror this machine's apt uses, kept as a pristine tarball between runs and
# unpacked anew each time, with a clean clone of this repository in /src.
# COMMAND runs inside as root with an empty environment (PATH, HOME and LANG
# only), from /src; its exit status is this script's. Every mount is taken
# away and the tree removed however the run ends.
#
#   scripts/chroot.sh SUITE [--packages "P1 P2 ..."] [--dev DIR] -- COMMAND...
#
# SUITE: bookworm (Debian 12) or sid (the current tree). --packages names
# packages baked into the tarball (its name records them), so that a tier
# that needs the same large set every run does not download it every run.
# Tarballs live in $COMPANION_CHROOT_CACHE (default
# /var/cache/companion/chroot); a sid tarball older than a week is remade.
# --dev DIR is for working on the tree's failures by hand: the tree at DIR is
# unpacked once and kept, and this work tree (not a clone) is mounted at /src.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: $0 SUITE [--packages LIST] -- COMMAND..." >&2; exit 2; }
[ $# -ge 1 ] || usage
suite=$1; shift
packages=""
dev=""
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  case "$1" in
    --packages) packages=$2; shift 2 ;;
    --dev) dev=$(realpath -m "$2"); shift 2 ;;
    *) usage ;;
  esac
done
[ "${1:-}" = "--" ] || usage
shift
[ $# -ge 1 ] || usage
[ "$(id -u)" -eq 0 ] || { echo "$0: must run as root (debootstrap, chroot, mounts)" >&2; exit 2; }

cache=${COMPANION_CHROOT_CACHE:-/var/cache/companion/chroot}
mkdir -p "$cache"

# The mirror of the machine's own apt sources (deb822 or one-line form).
mirror() {
  local uri=""
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    uri=$(awk '/^URIs:/ { for (i = 2; i <= NF; i++) if ($i !~ /security/) { print $i; exit } }' "$f")
    [ -n "$uri" ] && break
  done
  if [ -z "$uri" ] && [ -s /etc/apt/sources.list ]; then
    uri=$(awk '$1 == "deb" && $2 !~ /security/ { print $2; exit }' /etc/apt/sources.list)
  fi
  echo "${uri:-http://deb.debian.org/debian}"
}

ensure_host_tools() {
  local missing=()
  for p in debootstrap debian-archive-keyring xz-utils git; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return
  DEBIAN_FRONTEND=noninteractive apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# Mounts of a tree in the order they are made; taken away in reverse.
mounts=()
tree=""
unmount_all() {
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    umount -l "${mounts[$i]}" 2>/dev/null || true
  done
  mounts=()
}
cleanup() {
  unmount_all
  if [ -n "$tree" ]; then
    # Nothing may still be mounted below the tree before it is removed.
    if grep -q " $tree/" /proc/mounts; then
      echo "$0: mounts left below $tree; not removing it" >&2
    else
      rm -rf --one-file-system "$tree"
    fi
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# /dev/pts and /dev/shm are mounts of their own: without them terminals get
# no pty and wlroots compositors cannot make their keymap. Each bind is made
# a slave first, so nothing mounted in the tree shows on the host.
mount_into() {
  local root=$1
  mount -t proc proc "$root/proc"; mounts+=("$root/proc")
  mount --rbind /sys "$root/sys"; mounts+=("$root/sys"); mount --make-rslave "$root/sys"
  mount --bind /dev "$root/dev"; mounts+=("$root/dev"); mount --make-rslave "$root/dev"
  mount --bind /dev/pts "$root/dev/pts"; mounts+=("$root/dev/pts")
  mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"; mounts+=("$root/dev/shm")
  # Downloaded packages are kept between runs (they are installed afresh).
  mkdir -p "$cache/archives-$suite/partial" "$root/var/cache/apt/archives"
  mount --bind "$cache/archives-$suite" "$root/var/cache/apt/archives"
  mounts+=("$root/var/cache/apt/archives")
}

# Runs COMMAND in ROOT with an empty environment.
in_tree() {
  local root=$1; shift
  chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 "$@"
}

tarball="$cache/$suite-minbase${packages:+-$(echo "$packages" | tr ' ' '\n' | sort -u | md5sum | cut -c1-12)}.tar"
stale=0
if [ -f "$tarball" ] && [ "$suite" != bookworm ] && [ -n "$(find "$tarball" -mtime +7)" ]; then
  stale=1
fi
if [ ! -s "$tarball" ] || [ $stale -eq 1 ]; then
  ensure_host_tools
  tree=$(mktemp -d "$cache/make-$suite.XXXXXX")
  chmod 0755 "$tree"  # the tree's / : its users other than root must enter it
  echo "== debootstrap --variant=minbase $suite from $(mirror)"
  debootstrap --variant=minbase "$suite" "$tree" "$(mirror)" >"$tree.log" 2>&1 \
    || { tail -n 20 "$tree.log" >&2; rm -f "$tree.log"; exit 1; }
  rm -f "$tree.log"
  # The mirror may serve a Release file past its Valid-Until (sid here).
  echo 'Acquire::Check-Valid-Until "false";' > "$tree/etc/apt/apt.conf.d/99companion-valid-until"
  if [ -n "$packages" ]; then
    mount_into "$tree"
    # shellcheck disable=SC2086
    in_tree "$tree" sh -c "DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $packages >/dev/null"
    unmount_all
  fi
  tar -C "$tree" -cf "$tarball.new" . && mv "$tarball.new" "$tarball"
  # Tarballs baked with an older package list are of no further use.
  if [ -n "$packages" ]; then
    find "$cache" -maxdepth 1 -name "$suite-minbase-*.tar" ! -name "$(basename "$tarball")" -delete
  fi
  rm -rf --one-file-system "$tree"
  tree=""
fi

ensure_host_tools
if [ -n "$dev" ]; then
  root=$dev
  if [ ! -d "$root/etc" ]; then
    mkdir -p "$root"
    tar -C "$root" -xf "$tarball"
    chmod 0755 "$root"
  fi
  mkdir -p "$root/src"
  mount_into "$root"
  mount --bind "$PWD" "$root/src"; mounts+=("$root/src")
else
  tree=$(mktemp -d "$cache/run-$suite.XXXXXX")
  root=$tree
  tar -C "$root" -xf "$tarball"
  chmod 0755 "$root"
  # A clean clone: what is committed, nothing of this work tree's build output.
  git clone -q --no-hardlinks "$PWD" "$root/src"
  mount_into "$root"
fi
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
set +e
in_tree "$root" sh -c 'cd /src && exec "$@"' sh "$@"
status=$?
set -e
exit $status
