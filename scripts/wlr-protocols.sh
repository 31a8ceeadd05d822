#!/usr/bin/env bash
# Fetches the protocol definitions the wlroots backends need and no binary
# package of every supported release ships, into DEST (default
# /var/cache/companion/wlr-protocols), where the build finds them:
# - the wlr protocols (foreign-toplevel-management, screencopy) from Debian's
#   wlroots source package;
# - the ext protocols (foreign-toplevel-list, image-capture-source,
#   image-copy-capture) from the system's wayland-protocols when it has them
#   (1.37 and later), else from the wayland-protocols package of sid on the
#   same mirror (architecture-independent: only its XML is taken).
# The system's apt sources are not touched: private lists are used. The versions fetched are recorded in DEST/VERSION.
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
mkdir -p "$work/parts" "$work/lists/partial" "$work/src" "$dest"
for f in /etc/apt/sources.list.d/*.sources; do
  [ -e "$f" ] || continue
  sed 's/^Types:.*/Types: deb-src/' "$f" > "$work/parts/$(basename "$f")"
done
if [ -s /etc/apt/sources.list ]; then
  sed -n 's/^deb /deb-src /p' /etc/apt/sources.list > "$work/parts/main.list"
fi
opts=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$work/parts"
      -o Dir::State::Lists="$work/lists" -o Debug::NoLocking=1 -o APT::Sandbox::User=root
      -o Acquire::Check-Valid-Until=false)
updated=0
update() { [ $updated -eq 1 ] || apt-get "${opts[@]}" update -qq; updated=1; }

versions=()
if ! have "${wlr[@]}"; then
  update
  (cd "$work/src" && apt-get "${opts[@]}" source --download-only -qq wlroots)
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
    versions+=("wayland-protocols $(pkg-config --modversion wayland-protocols) (system)")
  else
    # The mirror's sid, for its newer wayland-protocols source alone.
    uri=""
    for f in "$work"/parts/*; do
      uri=$(awk '/^URIs:/ { for (i = 2; i <= NF; i++) if ($i !~ /security/) { print $i; exit } }
                 $1 == "deb-src" && $2 !~ /security/ { print $2; exit }' "$f")
      [ -n "$uri" ] && break
    done
    rm -f "$work"/parts/*
    printf 'Types: deb\nURIs: %s\nSuites: sid\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
      "${uri:-http://deb.debian.org/debian}" > "$work/parts/sid.sources"
    updated=0
    update
    (cd "$work/src" && apt-get "${opts[@]}" download -qq wayland-protocols)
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
