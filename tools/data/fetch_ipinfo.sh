#!/usr/bin/env bash
# Downloads the IPinfo Lite database (country and network of every address) with your own free
# IPinfo token and installs it where Ostrel Quillan looks first: its data folder.
#
#   IPINFO_TOKEN=... tools/data/fetch_ipinfo.sh [DESTINATION]
#
# DESTINATION defaults to $XDG_DATA_HOME/OstrelQuillan/ipinfo_lite.mmdb
# (~/.local/share/OstrelQuillan/ipinfo_lite.mmdb). Without this file the program uses the open
# database that the build generates.
set -euo pipefail

if [ -z "${IPINFO_TOKEN:-}" ]; then
  echo "fetch_ipinfo.sh: set IPINFO_TOKEN to your IPinfo access token (free at https://ipinfo.io/signup)" >&2
  exit 2
fi
case "$IPINFO_TOKEN" in
  *[!A-Za-z0-9_-]*) echo "fetch_ipinfo.sh: IPINFO_TOKEN holds unexpected characters" >&2; exit 2 ;;
esac

data_home=${XDG_DATA_HOME:-}
[ "${data_home#/}" != "$data_home" ] || data_home="$HOME/.local/share"
destination=${1:-$data_home/OstrelQuillan/ipinfo_lite.mmdb}
folder=$(dirname "$destination")
mkdir -p "$folder"
[ "$folder" != "$data_home/OstrelQuillan" ] || chmod 700 "$folder"

if ! command -v curl >/dev/null 2>&1; then
  echo "fetch_ipinfo.sh: curl is missing (scripts/setup.sh installs it); nothing was replaced" >&2
  exit 1
fi
partial=$(mktemp "$folder/.ipinfo_lite.XXXXXX")
errors=$(mktemp)
trap 'rm -f "$partial" "$errors"' EXIT

# The token reaches curl on its standard input, so it never shows in the process list. curl's own
# messages (one for every try) are kept; the last one says why the download failed.
if ! printf 'url = "https://ipinfo.io/data/ipinfo_lite.mmdb?token=%s"\n' "$IPINFO_TOKEN" |
  curl --config - --fail --silent --show-error --location --proto '=https' --tlsv1.2 \
    --retry 3 --max-time 600 --output "$partial" 2>"$errors"; then
  reason=$(grep -v '^Warning' "$errors" | tail -n 1)
  echo "fetch_ipinfo.sh: the download from ipinfo.io failed (${reason:-curl failed}); nothing was replaced" >&2
  exit 1
fi

# A file that is not a database (an error page, a cut-off download) must not replace a good one.
tool="$(cd "$(dirname "$0")/../.." && pwd)/build/bin/ostrelquillan-mmdb"
if [ -x "$tool" ]; then
  if ! "$tool" lookup "$partial" 8.8.8.8 >/dev/null; then
    echo "fetch_ipinfo.sh: the download is not a readable IP database; nothing was replaced" >&2
    exit 1
  fi
elif [ "$(tail -c 131072 "$partial" | grep -ac 'MaxMind.com' || true)" = 0 ]; then
  echo "fetch_ipinfo.sh: the download is not an IP database; nothing was replaced" >&2
  exit 1
fi

chmod 644 "$partial"
mv -f "$partial" "$destination"
trap - EXIT
echo "Installed $destination ($(du -h "$destination" | cut -f1))"
