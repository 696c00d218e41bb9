#!/usr/bin/env bash
# Installs a built tree to a temporary prefix, as a package would, and checks what lands there: the
# installed programs run from it, no installed binary looks for libraries outside it or keeps its
# debug information (unless the tree was configured with OQ_INSTALL_STRIP=OFF), share/ holds what
# the build's share/ holds, and the desktop entry and the AppStream metainfo are valid.
#   scripts/check-install.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
fail() {
  echo "check-install: $*" >&2
  exit 1
}

prefix=$(mktemp -d /tmp/oq-install.XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

# The installed programs run from the prefix alone: no build tree on any path, a bare environment
# (with no screen: the programs with windows answer --version without one), and a runtime folder in
# the prefix, so that Qt makes none of its own in /tmp.
install -d -m 0700 "$prefix/runtime"
run() { (cd / && env -i PATH=/usr/bin:/bin XDG_RUNTIME_DIR="$prefix/runtime" QT_QPA_PLATFORM=offscreen "$@"); }
snapshot=$(run "$prefix/libexec/ostrelquillan/nettop" -x -n -L 1 -J bytes_in,bytes_out) || fail "installed nettop failed"
[ "${snapshot%%$'\n'*}" = ",bytes_in,bytes_out," ] || fail "installed nettop printed: ${snapshot%%$'\n'*}"
found=$(run "$prefix/bin/ostrelquillan-mmdb" lookup "$prefix/share/ostrelquillan/ipinfo_lite.mmdb" 192.0.2.1 1.1.1.1) ||
  fail "installed ostrelquillan-mmdb failed"
grep -q '^1\.1\.1\.1/[0-9]* {.*"country_code"' <<<"$found" || fail "installed ostrelquillan-mmdb found: $found"
for program in "$prefix"/bin/* "$prefix"/libexec/ostrelquillan/*; do
  run "$program" --version >/dev/null 2>&1 || fail "$program --version failed"
done

# The program reads its data from share/, which the build fills for a run from the build tree: the
# install has every file of it, byte for byte, and nothing else.
diff -rq "$build/share" "$prefix/share" >&2 || fail "the installed share/ differs from $build/share"

# Every RUNPATH (or RPATH) entry of every installed binary is relative to the binary and stays
# inside the prefix; no binary keeps its debug information when the install strips.
strip=$(sed -n 's/^OQ_INSTALL_STRIP:BOOL=//p' "$build/CMakeCache.txt")
binaries=0
while IFS= read -r -d '' file; do
  [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
  binaries=$((binaries + 1))
  paths=$(readelf -d "$file" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]$/\2/p')
  IFS=: read -r -a entries <<<"$paths"
  for entry in "${entries[@]}"; do
    case "$entry" in
      '$ORIGIN' | '$ORIGIN'/*) ;;
      *) fail "$file looks for libraries in $entry" ;;
    esac
    resolved=$(realpath -m "$(dirname "$file")${entry#\$ORIGIN}")
    case "$resolved/" in
      "$prefix"/*) ;;
      *) fail "$file looks for libraries in $resolved, outside $prefix" ;;
    esac
  done
  if [ "$strip" = ON ] && readelf -S "$file" | grep -q ' \.debug_info '; then
    fail "$file was installed with its debug information"
  fi
done < <(find "$prefix" -type f -print0)
[ "$binaries" -gt 0 ] || fail "no binaries were installed"

# The desktop knows the program: a valid entry, valid metainfo, and its icon at every size.
desktop-file-validate "$prefix/share/applications/ostrelquillan.desktop" || fail "the desktop entry is not valid"
appstreamcli validate --no-net --strict "$prefix/share/metainfo/com.corvane.ostrelquillan.metainfo.xml" >/dev/null ||
  fail "the metainfo is not valid: appstreamcli validate --no-net $prefix/share/metainfo/com.corvane.ostrelquillan.metainfo.xml"
icon=$(sed -n 's/^Icon=//p' "$prefix/share/applications/ostrelquillan.desktop")
for size in 16x16 22x22 24x24 32x32 48x48 64x64 128x128 256x256; do
  [ -s "$prefix/share/icons/hicolor/$size/apps/$icon.png" ] || fail "no $size icon named $icon"
done
[ -s "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no scalable icon named $icon"
echo "Install check: $binaries binaries in $prefix run from there and find their libraries there; share/ is the build's; desktop entry and metainfo are valid."
