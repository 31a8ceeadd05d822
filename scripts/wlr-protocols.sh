#!/usr/bin/env bash
# Fetches the protocol definitions the wlroots backends need and no binary
# package of every supported release ships, into DEST (default
# /var/cache/companion/wlr-protocols), where the build finds them:
# - the wlr protocols (foreign-toplevel-management, screencopy) from Debian's
#   wlroots source package: the system's release's, else (a mirror without
#   that release's sources) trixie's or bookworm's on the same mirror;
# - the ext protocols (foreign-toplevel-list, image-capture-source,
#   image-copy-capture) from the system's wayland-protocols when it has them
#   (1.37 and later), else from the wayland-protocols package of sid on the
#   same mirror (architecture-independent: only its XML is taken).
# The system's apt sources are not touched: private lists are used. The
# versions fetched are recorded in DEST/VERSION.
set -euo pipefail

dest=${1:-/var/cache/companion/wlr-protocols}
wlr=(wlr-foreign-toplevel-management-unstable-v1.xml wlr-screencopy-unstable-v1.xml)
# name in DEST and its path in wayland-protocols
ext=(ext-foreign-toplevel-list-v1.xml:staging/ext-foreign-toplevel-list/ext-foreign-toplevel-list-v1.xml
     ext-image-capture-source-v1.xml:staging/ext-image-capture-source/ext-image-capture-source-v1.xml
     ext-image-copy-capture-v1.xml:staging/ext-image-copy-capture/ext-image-copy-capture-v1.xml)

have() { for f in "$@"; do [ -s "$dest/${f%%:*}" ] || return 1; done; }
have "${wlr[@]}" "${ext[@]}" && exit 0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src" "$dest"

# The mirror of the system's apt sources.
mirror=""
for f in /etc/apt/sources.list.d/*.sources; do
  [ -e "$f" ] || continue
  mirror=$(awk '/^URIs:/ { for (i = 2; i <= NF; i++) if ($i !~ /security/) { print $i; exit } }' "$f")
  [ -n "$mirror" ] && break
done
if [ -z "$mirror" ] && [ -s /etc/apt/sources.list ]; then
  mirror=$(awk '$1 == "deb" && $2 !~ /security/ { print $2; exit }' /etc/apt/sources.list)
fi
mirror=${mirror:-http://deb.debian.org/debian}

# A private apt state in $work/NAME over the source list in $work/NAME/parts.
apt_in() {
  local name=$1; shift
  apt-get -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$work/$name/parts" \
    -o Dir::State::Lists="$work/$name/lists" -o Debug::NoLocking=1 -o APT::Sandbox::User=root \
    -o Acquire::Check-Valid-Until=false "$@"
}
# A list NAME holding the system's own suites as TYPE entries.
system_list() {
  local name=$1 type=$2
  mkdir -p "$work/$name/parts" "$work/$name/lists/partial"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    sed "s/^Types:.*/Types: $type/" "$f" > "$work/$name/parts/$(basename "$f")"
  done
  if [ -s /etc/apt/sources.list ]; then
    sed -n "s/^deb /$type /p" /etc/apt/sources.list > "$work/$name/parts/main.list"
  fi
}
# A list NAME holding SUITE of the mirror as TYPE entries.
suite_list() {
  local name=$1 type=$2 suite=$3
  mkdir -p "$work/$name/parts" "$work/$name/lists/partial"
  printf 'Types: %s\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$type" "$mirror" "$suite" > "$work/$name/parts/$suite.sources"
}

versions=()
if ! have "${wlr[@]}"; then
  system_list system deb-src
  suite_list trixie deb-src trixie
  suite_list bookworm deb-src bookworm
  got=0
  for list in system trixie bookworm; do
    rm -f "$work"/src/*
    if apt_in "$list" update -qq 2>/dev/null &&
       (cd "$work/src" && apt_in "$list" source --download-only -qq wlroots 2>/dev/null); then
      got=1
      break
    fi
  done
  [ $got -eq 1 ] || { echo "$0: no wlroots source package on $mirror" >&2; exit 1; }
  tarball=$(ls "$work"/src/wlroots_*.orig.tar.* | head -n1)
  for f in "${wlr[@]}"; do
    tar -xOf "$tarball" --wildcards "*/protocol/$f" > "$dest/$f"
  done
  versions+=("$(basename "$(ls "$work"/src/wlroots_*.dsc)" .dsc)")
fi

if ! have "${ext[@]}"; then
  system=$(pkg-config --variable=pkgdatadir wayland-protocols 2>/dev/null || true)
  complete=1
  for e in "${ext[@]}"; do [ -s "$system/${e#*:}" ] || complete=0; done
  if [ -n "$system" ] && [ $complete -eq 1 ]; then
    for e in "${ext[@]}"; do cp "$system/${e#*:}" "$dest/${e%%:*}"; done
    versions+=("wayland-protocols_$(pkg-config --modversion wayland-protocols) (system)")
  else
    suite_list sid deb sid
    apt_in sid update -qq
    rm -f "$work"/src/*
    (cd "$work/src" && apt_in sid download -qq wayland-protocols)
    deb=$(ls "$work"/src/wayland-protocols_*.deb | head -n1)
    dpkg-deb --fsys-tarfile "$deb" > "$work/protocols.tar"
    for e in "${ext[@]}"; do
      # An older wayland-scanner does not know the "frozen" marker.
      tar -xOf "$work/protocols.tar" "./usr/share/wayland-protocols/${e#*:}" |
        sed 's/ frozen="true"//' > "$dest/${e%%:*}"
    done
    versions+=("$(basename "$deb" .deb) (sid)")
  fi
fi

# One line per package: a package fetched again replaces its line.
{
  for v in "${versions[@]}"; do echo "$v"; done
  [ -s "$dest/VERSION" ] && for v in "${versions[@]}"; do echo "${v%%_*}_"; done |
    grep -v -F -f - "$dest/VERSION" || true
} > "$dest/VERSION.new"
mv "$dest/VERSION.new" "$dest/VERSION"
echo "protocols in $dest: $(tr '\n' ' ' < "$dest/VERSION")"
