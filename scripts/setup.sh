#!/usr/bin/env bash
# Installs what building and running Ostrel Quillan need on Debian 12; with --tests, also what the
# tests and benchmarks need (scripts/test.sh asks for that). Safe to run again: it installs only what
# is missing.
#   scripts/setup.sh [--tests]
set -euo pipefail
cd "$(dirname "$0")/.."

tests=0
case "${1:-}" in
  '') ;;
  --tests) tests=1 ;;
  *) echo "usage: $0 [--tests]" >&2; exit 2 ;;
esac

# What the build and the program need.
packages=(
  # tool chain
  g++ cmake ninja-build pkg-config
  # libraries
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libgl-dev nlohmann-json3-dev libtsl-ordered-map-dev
  libsqlite3-dev libnetfilter-queue-dev libnetfilter-conntrack-dev libmnl-dev libicu-dev
  # fonts: the icon font and the faces the window falls back to
  fonts-material-design-icons-iconfont fonts-dejavu-core fonts-dejavu-extra
  # the renderer of the window's SVG pictures and of the application icon at build time, and the
  # country codes the map's outlines are made with
  librsvg2-bin iso-codes
  # programs the program and its system service run: the administrator prompt, the desktop's
  # opener, the firewall's tools; and the downloader of tools/data/fetch_ipinfo.sh
  pkexec xdg-utils iptables curl
)
# What the tests and benchmarks need besides.
test_packages=(
  # clang for the fuzz target; test and benchmark frameworks, and the reference library used only
  # by tests and benchmarks
  clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev libmaxminddb-dev
  # OpenSSL, with which the update check's tests make their certificates at run time
  libssl-dev
  # programs the tests run (among them the validators of the desktop entry and the AppStream
  # metainfo, and their own session buses)
  iproute2 procps dbus-daemon desktop-file-utils appstream
  # the desktop run of the window: a virtual screen, a tray, a notification daemon, screenshots,
  # and nethogs, the reference its busy load is measured against
  xvfb trayer dunst imagemagick xdotool python3 nethogs
)
((tests)) && packages+=("${test_packages[@]}")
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
