#!/usr/bin/env bash
# Installs Ostrel Quillan on this machine under PREFIX (default /usr/local) with the build's install
# rules (programs, libraries, data, desktop entry and icons), and a systemd unit that starts the
# system service (filter configuration and network filter) now and at every boot.
#   sudo scripts/install-system.sh [PREFIX]
#   sudo scripts/install-system.sh --uninstall [PREFIX]
# The list of installed files is kept as PREFIX/share/ostrelquillan/installed-files, so that
# --uninstall removes exactly those, with the folders that are Ostrel Quillan's own.
set -euo pipefail
cd "$(dirname "$0")/.."

uninstall=0
if [ "${1:-}" = --uninstall ]; then
  uninstall=1
  shift
fi
[ $# -le 1 ] || { echo "usage: $0 [--uninstall] [PREFIX]" >&2; exit 2; }
prefix=${1:-/usr/local}
prefix=${prefix%/}
unit=/etc/systemd/system/ostrelquillan-system.service
manifest=$prefix/share/ostrelquillan/installed-files
# The folders only Ostrel Quillan uses; shared ones (bin, lib, share/applications, ...) stay.
own_folders=("$prefix/libexec/ostrelquillan" "$prefix/share/ostrelquillan" /var/lib/ostrelquillan /run/ostrelquillan)

case "$prefix" in
  /?*) ;;
  *) echo "The prefix must be an absolute path other than /, not '$prefix'." >&2; exit 2 ;;
esac
if [ "$(id -u)" -ne 0 ]; then
  echo "Run it as root: sudo $0 $*" >&2
  exit 1
fi
# Before anything is written: the service needs systemd as the running init.
if [ ! -d /run/systemd/system ] || ! command -v systemctl >/dev/null 2>&1; then
  echo "This machine does not run systemd, which starts the system service; nothing was changed." >&2
  exit 1
fi

if [ "$uninstall" = 1 ]; then
  systemctl disable --now ostrelquillan-system.service 2>/dev/null || true
  rm -f "$unit"
  systemctl daemon-reload
  if [ -f "$manifest" ]; then
    while IFS= read -r file; do
      case "$file" in
        "$prefix"/*) rm -f -- "$file" ;;  # only what was installed under this prefix
      esac
    done <"$manifest"
  fi
  rm -rf -- "${own_folders[@]}"
  echo "Removed Ostrel Quillan from $prefix, with its unit and its filter configuration (approvals included)."
  exit 0
fi

# Build as yourself first (scripts/build.sh); a tree that is not there yet is built here.
[ -f build/CMakeCache.txt ] || scripts/build.sh build -DOQ_BUILD_TESTS=OFF -DOQ_BUILD_BENCH=OFF
cmake --install build --prefix "$prefix"
# cmake leaves its list of installed files in the build tree; it goes with the installation, so that
# nothing of root's is left in your build folder.
{
  cat build/install_manifest.txt
  printf '\n%s\n' "$manifest"
} | grep -v '^$' >"$manifest"
chmod 0644 "$manifest"
rm -f build/install_manifest.txt
sed "s|@PREFIX@|$prefix|g" standins/system/ostrelquillan-system.service.in >"$unit"
chmod 0644 "$unit"
systemctl daemon-reload
systemctl enable --now ostrelquillan-system.service
echo "Installed under $prefix; ostrelquillan-system.service is running."
echo "Each user who may block applications and answer the filter's questions is approved once by an"
echo "administrator: pkexec $prefix/libexec/ostrelquillan/ostrelquillan-system approve (run as that user)."
