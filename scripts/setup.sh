#!/usr/bin/env bash
# Installs everything the build, the tests and the program need on Debian 12. Safe to run again:
# it installs only what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # tool chain
  g++ cmake ninja-build pkg-config clang libclang-rt-14-dev
  # libraries
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libgl-dev nlohmann-json3-dev libtsl-ordered-map-dev
  libsqlite3-dev libnetfilter-queue-dev libnetfilter-conntrack-dev libmnl-dev libicu-dev
  # test and benchmark frameworks, and reference libraries used only by tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libmaxminddb-dev
  # fonts: the icon font and the faces the window falls back to
  fonts-material-design-icons-iconfont fonts-dejavu-core fonts-dejavu-extra
  # OpenSSL, with which the update check's tests make their certificates at run time
  libssl-dev
  # the renderer of the window's SVG pictures and of the application icon at build time
  librsvg2-bin
  # programs the tests and the data scripts run (among them the validators of the desktop entry
  # and the AppStream metainfo, and the downloader of tools/data/fetch_ipinfo.sh)
  iproute2 iptables iso-codes procps dbus-daemon desktop-file-utils appstream curl
  # programs the program runs: the administrator prompt and the desktop's opener
  pkexec xdg-utils
  # the desktop run of the window: a virtual screen, a tray, a notification daemon, screenshots,
  # and nethogs, the reference its busy load is measured against
  xvfb trayer dunst imagemagick xdotool python3 nethogs
)
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if ((${#missing[@]})); then
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "These packages are missing; install them as root: apt-get install ${missing[*]}" >&2
      exit 1
    fi
    sudo=(sudo)
  fi
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Open data for the generated assets, at the versions package-lock.json pins.
if [ -f tools/data/package-lock.json ]; then
  stamp=tools/data/node_modules/.installed-lock
  if ! cmp -s tools/data/package-lock.json "$stamp" 2>/dev/null; then
    (cd tools/data && npm ci --no-audit --no-fund --ignore-scripts --loglevel=error)
    cp tools/data/package-lock.json "$stamp"
  fi
fi
