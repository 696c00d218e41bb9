#!/usr/bin/env bash
# Installs what is missing, builds, and starts Ostrel Quillan.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
if [ -x build/bin/ostrelquillan ]; then
  exec build/bin/ostrelquillan "$@"
fi
echo "The window is not built yet. Built so far:"
ls -1 build/bin build/libexec/ostrelquillan build/share/ostrelquillan 2>/dev/null | sed 's/^/  /'
