#!/usr/bin/env bash
# Installs the Debian packages that building, testing and screenshots need;
# does nothing when they are all there already.
set -euo pipefail
packages=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev libqt6sql6-sqlite
  libftdi1-dev libudev-dev
  fonts-liberation fonts-dejavu-core
  xvfb xauth imagemagick xdotool
  python3-jsonschema chromium poppler-utils sqlite3
  libqt6sql6-psql postgresql-15
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
