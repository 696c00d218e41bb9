#!/usr/bin/env bash
# Installs the network filter on this machine: the filter daemon and the system service under
# PREFIX (default /usr/local), and a systemd unit that starts the service now and at every boot.
#   sudo scripts/install-system.sh [PREFIX]
#   sudo scripts/install-system.sh --uninstall [PREFIX]
set -euo pipefail
cd "$(dirname "$0")/.."

uninstall=0
if [ "${1:-}" = --uninstall ]; then
  uninstall=1
  shift
fi
prefix=${1:-/usr/local}
unit=/etc/systemd/system/ostrelquillan-system.service
libraries=(core link flow-ledger filter-logic filter-linux system-service)

if [ "$(id -u)" -ne 0 ]; then
  echo "Run it as root: sudo $0 $*" >&2
  exit 1
fi

if [ "$uninstall" = 1 ]; then
  systemctl disable --now ostrelquillan-system.service 2>/dev/null || true
  rm -f "$unit" "$prefix/bin/ostrelquillan-filter" "$prefix/libexec/ostrelquillan/ostrelquillan-system" \
    "$prefix/share/ostrelquillan/ostrelquillan-filter.json"
  for library in "${libraries[@]}"; do rm -f "$prefix/lib/libostrelquillan-$library.so"; done
  systemctl daemon-reload
  echo "Removed. The filter configuration stays in /var/lib/ostrelquillan."
  exit 0
fi

[ -x build/bin/ostrelquillan-filter ] || scripts/build.sh build
install -D -m 0755 build/bin/ostrelquillan-filter "$prefix/bin/ostrelquillan-filter"
install -D -m 0755 build/libexec/ostrelquillan/ostrelquillan-system "$prefix/libexec/ostrelquillan/ostrelquillan-system"
install -D -m 0644 build/share/ostrelquillan/ostrelquillan-filter.json "$prefix/share/ostrelquillan/ostrelquillan-filter.json"
for library in "${libraries[@]}"; do
  install -D -m 0644 "build/lib/libostrelquillan-$library.so" "$prefix/lib/libostrelquillan-$library.so"
done
sed "s|@PREFIX@|$prefix|g" standins/system/ostrelquillan-system.service.in > "$unit"
chmod 0644 "$unit"
systemctl daemon-reload
systemctl enable --now ostrelquillan-system.service
echo "Installed under $prefix; ostrelquillan-system.service is running."
echo "Each user who may block applications and answer the filter's questions is approved once by an"
echo "administrator: pkexec $prefix/libexec/ostrelquillan/ostrelquillan-system approve (run as that user)."
